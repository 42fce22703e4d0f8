// Starting xdg-open without a shell: a recording stand-in on PATH receives the argument list.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "platform/system/Launcher.h"
#include "support/ScratchHome.h"

namespace reelwink {
namespace {

using test::ReadTextFile;
using test::ScratchHome;
using test::WriteTextFile;

// Installs an "xdg-open" that writes its argument count, its arguments (NUL-separated) and
// its open descriptors into $RECORD, then renames the record into place.
class RecordingOpener : public ::testing::Test {
protected:
    void SetUp() override {
        std::string bin = home.Path("bin");
        mkdir(bin.c_str(), 0755);
        std::string script = bin + "/xdg-open";
        // The record is first written to a .part file and then renamed, so Recorded never reads a
        // half-written file.
        ASSERT_TRUE(WriteTextFile(script,
                                  "#!/bin/sh\n"
                                  "{ printf '%s\\0' \"$#\" \"$@\"; printf 'FDS'; for f in /proc/$$/fd/*; do "
                                  "printf ' %s' \"${f##*/}\"; done; } > \"$RECORD.part\"\n"
                                  "mv \"$RECORD.part\" \"$RECORD\"\n"));
        chmod(script.c_str(), 0755);
        const char* path = getenv("PATH");
        // A fallback path keeps the shell's own tools reachable when PATH is unset.
        home.SetEnv("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
        home.SetEnv("RECORD", record);
    }

    // The recorded arguments, or nothing when the stand-in did not run within a few seconds.
    std::optional<std::vector<std::string>> Recorded(std::string* fds = nullptr) {
        // Polls 250 times at 20 ms, about five seconds in all. The text is cut at each NUL into
        // the count and the arguments, and the rest after the last NUL is the FDS list.
        for (int i = 0; i < 250; ++i) {
            if (auto text = ReadTextFile(record)) {
                std::vector<std::string> parts;
                size_t start = 0;
                for (size_t nul; (nul = text->find('\0', start)) != std::string::npos; start = nul + 1)
                    parts.push_back(text->substr(start, nul - start));
                if (fds) *fds = text->substr(start);
                unlink(record.c_str());
                return parts;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    ScratchHome home;
    std::string record = home.Path("record");
};

TEST_F(RecordingOpener, HostileNamesArriveAsOneUntouchedArgument) {
    const std::string names[] = {
        home.Path("a \"quoted\" name.mp4"),
        home.Path("$HOME and $(id) and `id`.mp4"),
        home.Path("x; touch " + home.Path("pwned") + "; y.flv"),
        home.Path("two  spaces\tand tab.mkv"),
        "https://example.com/watch?v=1&list=2;$x",
        "it's here.avi",
    };
    for (const std::string& name : names) {
        ASSERT_TRUE(OpenWithDefaultApplication(name)) << name;
        auto args = Recorded();
        ASSERT_TRUE(args.has_value()) << "stand-in never ran for " << name;
        ASSERT_EQ(args->size(), 2u) << name;
        EXPECT_EQ((*args)[0], "1") << name;
        EXPECT_EQ((*args)[1], name);
    }
    struct stat st {};
    EXPECT_NE(stat(home.Path("pwned").c_str(), &st), 0) << "a shell interpreted the name";
}

TEST_F(RecordingOpener, LeadingDashAndEmptyTextAreRefused) {
    // Text starting with a dash could be read by the opener as an option, and empty text names
    // nothing, so all four are refused.
    for (const std::string name : {"-", "--help", "-x file.mp4", ""}) {
        EXPECT_FALSE(OpenWithDefaultApplication(name)) << name;
    }
    // Give a wrongly started opener time to leave its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    struct stat st {};
    // A record left behind would mean the opener was started despite the refusal.
    EXPECT_NE(stat(record.c_str(), &st), 0) << "the opener was started for a refused name";
}

// Only http and https addresses are accepted, with the scheme matched in any case, as the
// uppercase HTTPS shows. Files, scripts, ftp and a dash-prefixed address are refused.
TEST_F(RecordingOpener, BrowserTakesOnlyWebAddresses) {
    for (const std::string address : {"file:///etc/passwd", "javascript:alert(1)", "/tmp/x.html", "ftp://h/x", "-https://h"})
        EXPECT_FALSE(OpenInBrowser(address)) << address;
    for (const std::string address : {"http://127.0.0.1/a b", "HTTPS://example.com/?q=\"x\""}) {
        ASSERT_TRUE(OpenInBrowser(address)) << address;
        auto args = Recorded();
        ASSERT_TRUE(args.has_value());
        ASSERT_EQ(args->size(), 2u);
        EXPECT_EQ((*args)[1], address);
    }
}

TEST_F(RecordingOpener, ChildInheritsNoDescriptorsOfOurs) {
    // Deliberately without close-on-exec, and high enough not to meet the shell's own.
    int null_fd = open("/dev/null", O_RDONLY);
    // dup2 to a fixed number, without close-on-exec, gives a known descriptor to look for in the
    // child's list.
    int leaked = dup2(null_fd, 57);
    close(null_fd);
    ASSERT_EQ(leaked, 57);
    ASSERT_TRUE(OpenWithDefaultApplication(home.Path("x.mp4")));
    std::string fds;
    ASSERT_TRUE(Recorded(&fds).has_value());
    close(leaked);
    std::istringstream list(fds);
    std::string word;
    list >> word;
    EXPECT_EQ(word, "FDS");
    std::set<int> open_fds;
    while (list >> word) open_fds.insert(std::stoi(word));
    // The child listed its own descriptors from /proc, so descriptor 57 must be missing from that
    // list.
    EXPECT_EQ(open_fds.count(leaked), 0u) << fds;
}

TEST(Launcher, MissingProgramIsReportedAsNotStarted) {
    // Both a program that cannot be found and an empty argument list must come back as not
    // started.
    EXPECT_FALSE(StartDetached({"reelwink-no-such-program-here"}));
    EXPECT_FALSE(StartDetached({}));
}

}  // namespace
}  // namespace reelwink
