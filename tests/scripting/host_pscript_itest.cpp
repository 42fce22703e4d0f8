// The pscript maintainer tool, run as a child process the way catalogue authors run it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/HostScripts.h"
#include "support/ScratchHome.h"

extern char** environ;

namespace reelwink {
namespace {

using test::ReadTextFile;
using test::ScratchHome;
using test::WriteTextFile;

// exitCode stays -1 when the tool could not be started or did not exit normally, for example when
// a signal ended it; out and err hold the whole captured streams.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class PscriptTool : public testing::Test {
 protected:
  // Starts the built tool with args after its path, waits for it, and gives its exit code and both
  // streams. Each run truncates out.txt and err.txt in the scratch home, so no call sees the
  // previous call's text. The child gets this process's environment, including the HOME and XDG
  // folders that the fixture's ScratchHome points at.
  ToolRun Run(const std::vector<std::string>& args) {
    const std::string tool = RW_BINARY_DIR "/bin/pscript";
    const std::string outPath = home.Path("out.txt");
    const std::string errPath = home.Path("err.txt");
    std::vector<std::string> all{tool};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv needs char*, so the pointers come from the mutable copies in all, which must outlive
    // the spawn.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ToolRun r;
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, tool.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    EXPECT_EQ(rc, 0) << "cannot start " << tool;
    if (rc != 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // "?" marks a stream file that could not be read, so it never matches an expected "" by
    // accident.
    r.out = ReadTextFile(outPath).value_or("?");
    r.err = ReadTextFile(errPath).value_or("?");
    return r;
  }

  ScratchHome home;
};

TEST_F(PscriptTool, CallsSiteFunctionsWithTextArgumentsAndPrintsTheResult) {
  const std::string script = hosttest::FixturePath("host_site_lib.pas");
  for (const hosttest::SiteCall& c : hosttest::SiteCalls()) {
    SCOPED_TRACE(c.function);
    std::vector<std::string> args{script, c.function};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = Run(args);
    // A successful call prints the result and one newline, with nothing on stderr. A failed one
    // exits 1 with "<function> failed: " on stderr.
    if (c.ok) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out, std::string(c.result) + "\n");
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(std::string(c.function) + " failed: "), std::string::npos) << r.err;
    }
  }
}

TEST_F(PscriptTool, ACompileErrorPrintsTheCompilersFirstMessage) {
  const std::string bad = home.Path("bad.pas");
  ASSERT_TRUE(WriteTextFile(bad, "function F: string;\nbegin\n  Result := Undeclared;\nend;\nbegin end.\n"));
  const ToolRun r = Run({bad, "F"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "");
  // The undeclared name sits on the third line of the script. Only the first compiler message is
  // printed, as one line.
  EXPECT_NE(r.err.find("[Error] (3:"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;

  const std::string uses = home.Path("uses.pas");
  ASSERT_TRUE(WriteTextFile(uses, "uses SysUtils;\nbegin end.\n"));
  // A script that asks for a unit is refused at compile time with the same exit code.
  EXPECT_EQ(Run({uses, "F"}).exitCode, 3);
}

TEST_F(PscriptTool, RefusesMissingFilesAndMissingArguments) {
  // No arguments, a script without a routine name, a missing file, and a folder in place of a file
  // all exit 2 before anything runs.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {hosttest::FixturePath("host_site_lib.pas")}, {home.Path("absent.pas"), "F"}, {home.Root(), "F"}}) {
    const ToolRun r = Run(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
}

TEST_F(PscriptTool, AcceptsAFileThatStartsWithAUtf8Mark) {
  const std::string marked = home.Path("marked.pas");
  ASSERT_TRUE(WriteTextFile(marked, "\xEF\xBB\xBF" "function F(S: string): string; begin Result := S + S; end;\nbegin end.\n"));
  // The routine is asked for as "f", so the mark must not disturb the name lookup, which ignores
  // letter case. The two-byte UTF-8 argument must come back doubled, byte for byte.
  const ToolRun r = Run({marked, "f", "\xC3\xA9"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "\xC3\xA9\xC3\xA9\n");
}

}  // namespace
}  // namespace reelwink
