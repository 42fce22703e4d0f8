// The program without a graphical session: one clear line, a non-zero status, no GNUstep abort.
#include "support/ScratchHome.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

struct TRun {
    std::string Output;
    int Status = -1;
};

TRun RunProgram(const std::string& environment)
{
    std::string cmd = "env " + environment + " " + RW_BINARY_DIR + "/bin/reelwink -debug 2>&1";
    TRun run;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 256> buf{};
    while (fgets(buf.data(), buf.size(), pipe))
        run.Output += buf.data();
    run.Status = pclose(pipe);
    return run;
}

TEST(Startup, WithoutADisplayPrintsOneLineAndFails)
{
    reelwink::test::ScratchHome home;
    const char* cases[] = {
        "-u DISPLAY",           // no display named
        "DISPLAY=:987654",      // a display that does not answer
    };
    for (const char* environment : cases) {
        TRun run = RunProgram(environment);
        EXPECT_TRUE(WIFEXITED(run.Status)) << environment;
        EXPECT_EQ(WEXITSTATUS(run.Status), 2) << environment;
        EXPECT_EQ(run.Output,
                  "Reelwink needs a graphical session: no X display could be opened (is DISPLAY set?).\n")
            << environment;
    }
}

}  // namespace
