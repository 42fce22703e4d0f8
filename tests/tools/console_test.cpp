// The console tools carry their own C++ runtime in release builds: no shared library they load
// may bring a second one, and their exceptions still travel and are caught.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kBin = std::string(RW_BINARY_DIR) + "/bin/";

struct Output {
    int Status = -1;  // exit status; -1 when the tool did not exit on its own
    std::string Text;
};

// Runs a shell command line; its standard output and error together.
Output RunCommand(const std::string& command)
{
    Output out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.Text.append(buffer, n);
    const int status = pclose(pipe);
    if (WIFEXITED(status)) out.Status = WEXITSTATUS(status);
    return out;
}

const char* const kTools[] = {"fetch", "resolve", "pscript", "envelope"};

TEST(ConsoleTools, OneCppRuntime)
{
    if (!RW_CONSOLE_TOOL_OWN_RUNTIME) GTEST_SKIP() << "this build links the shared C++ runtime";
    for (const char* tool : kTools) {
        SCOPED_TRACE(tool);
        // What the dynamic loader maps for the tool, without running it.
        const Output mapped = RunCommand("LD_TRACE_LOADED_OBJECTS=1 '" + kBin + tool + "'");
        ASSERT_EQ(mapped.Status, 0) << mapped.Text;
        EXPECT_NE(mapped.Text.find("libc.so"), std::string::npos) << mapped.Text;
        EXPECT_EQ(mapped.Text.find("libstdc++"), std::string::npos) << mapped.Text;
        EXPECT_EQ(mapped.Text.find("libgcc_s"), std::string::npos) << mapped.Text;
    }
}

// Each case goes through an exception thrown and caught inside the tool: a runtime the tool
// carries that could not unwind would end it with an abort instead of its own error.
TEST(ConsoleTools, ErrorsThrownInsideAreCaught)
{
    char folder[] = "/tmp/rw-console-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    std::ofstream(dir + "/bad.pas") << "function F: string; begin Result := ; end;\nbegin end.\n";
    std::ofstream(dir + "/bad.xml") << "<services><webservice></services>";
    struct Case {
        std::string Command;
        int Status;
        std::string Says;
    };
    const std::vector<Case> cases = {
        {"fetch --catalogue " + dir + "/missing --output " + dir + " http://127.0.0.1:9/a.mp4", 2,
         "fetch: Cannot open file"},
        {"fetch --catalogue " + dir + "/bad.xml --output " + dir + " http://127.0.0.1:9/a.mp4", 2,
         "not well-formed XML"},
        {"resolve --catalogue " + dir + "/bad.xml http://127.0.0.1:9/a.mp4", 1, "not well-formed XML"},
        {"pscript " + dir + "/bad.pas F", 3, "Expression expected"},
        {"envelope unpack " + dir + "/missing " + dir + "/out", 1, "Cannot open file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command);
        const Output out = RunCommand(kBin + c.Command);
        EXPECT_EQ(out.Status, c.Status) << out.Text;
        EXPECT_NE(out.Text.find(c.Says), std::string::npos) << out.Text;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
