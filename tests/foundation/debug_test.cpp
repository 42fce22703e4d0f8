// Debug lines, their formatting, and the millisecond clock.

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/CrossPlatform.h"
#include "foundation/Debug.h"

namespace reelwink {
namespace {

struct DebugModeGuard {
    explicit DebugModeGuard(bool on) : old(DebugMode.exchange(on)) {}
    ~DebugModeGuard() { DebugMode = old; }
    bool old;
};

TEST(Debug, WritesNothingWhileOff) {
    DebugModeGuard off(false);
    testing::internal::CaptureStdout();
    DebugStr("begin TMainForm.FormShow");
    DebugStr("value %d", {42});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Debug, WritesWholeLinesWithoutPrefix) {
    DebugModeGuard on(true);
    testing::internal::CaptureStdout();
    DebugStr("begin TMainForm.FormShow");
    DebugStr("inside %s: %d", {"TMainForm.FormShow", 1});
    DebugStr("100% literal");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "begin TMainForm.FormShow\ninside TMainForm.FormShow: 1\n100% literal\n");
}

// A script's message or a job's error may quote the address the user typed, name and password
// included: the line is written without them, plain or formatted.
TEST(Debug, LinesShowAddressesWithoutUserInformation) {
    DebugModeGuard on(true);
    testing::internal::CaptureStdout();
    DebugStr("PScript: fetching http://eve:secret@host/page failed");
    DebugStr("failed: %s", {"tcp://eve:secret@127.0.0.1:1/x: refused"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "PScript: fetching http://host/page failed\nfailed: tcp://127.0.0.1:1/x: refused\n");
}

TEST(Debug, SwitchOnTheCommandLine) {
    struct Case {
        std::vector<const char*> argv;
        bool on;
    };
    const Case cases[] = {
        {{"reelwink"}, false},
        {{"reelwink", "-debug"}, true},
        {{"reelwink", "x", "-DeBuG", "y"}, true},
        {{"reelwink", "--debug"}, false},
        {{"reelwink", "-debugx", "debug"}, false},
        {{"-debug"}, false},  // the program's own name is no switch
    };
    for (const Case& c : cases) {
        DebugModeGuard off(false);
        EXPECT_EQ(ApplyDebugSwitch(static_cast<int>(c.argv.size()), c.argv.data()), c.on) << c.argv.back();
        EXPECT_EQ(DebugMode.load(), c.on);
    }
}

TEST(Debug, FormatTable) {
    struct Case {
        const char* fmt;
        std::initializer_list<TFormatArg> args;
        const char* out;
    };
    const std::string text = "abc";
    const Case cases[] = {
        {"%s and %s", {"a", text}, "a and abc"},
        {"%d|%5d|%-5d|%.3d", {-7, 42, 42, 5}, "-7|   42|42   |005"},
        {"%u %x %X", {uint64_t{4000000000u}, 255, 255}, "4000000000 FF FF"},
        {"%x", {int64_t{-1}}, "FFFFFFFFFFFFFFFF"},
        {"%f %.1f %.0f", {2.5, 1.26, 3.7}, "2.50 1.3 4"},
        {"%g %e", {0.5, 1500.0}, "0.5 1.500000000000000E+03"},
        {"%.2s", {"abcdef"}, "ab"},
        {"%1:s %0:s %s", {"x", "y"}, "y x y"},
        {"%d%%", {50}, "50%"},
        {"%d %u %x %.0d", {0, uint64_t{0}, 0, 0}, "0 0 0 0"},
        {"%s", {true}, "True"},
        {"%d", {"text where a number was asked"}, "text where a number was asked"},
        {"%s %s", {"only one"}, "only one %s"},
        {"%q stays", {1}, "%q stays"},
        {"trailing %", {}, "trailing %"},
        {"%5", {}, "%5"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDebugText(c.fmt, c.args), c.out) << c.fmt;
}

TEST(Debug, LinesOfSeveralThreadsStayWhole) {
    DebugModeGuard on(true);
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) DebugStr("thread %d line %d of a fairly long debug text", {t, i});
        });
    for (auto& th : threads) th.join();
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::string line;
    int count = 0;
    while (std::getline(out, line)) {
        ++count;
        EXPECT_TRUE(line.rfind("thread ", 0) == 0 && line.find("of a fairly long debug text") != std::string::npos)
            << line;
    }
    EXPECT_EQ(count, 1600);
}

TEST(CrossPlatform, TickCountIsMonotonicMilliseconds) {
    uint32_t start = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    uint32_t elapsed = GetTickCount() - start;  // unsigned difference survives the wrap
    EXPECT_GE(elapsed, 29u);
    EXPECT_LT(elapsed, 60000u);
}

}  // namespace
}  // namespace reelwink
