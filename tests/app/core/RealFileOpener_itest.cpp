// The core's commands that open things, over the real opener (xdg-open, no shell): what it
// refuses starts nothing. A recording "xdg-open" on PATH stands in for the desktop's.
#include "app/core/RealServices.h"

#include "foundation/Types.h"
#include "support/CoreFakes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace reelwink::test {
namespace {

class RealOpenerCore : public CoreFixture
{
protected:
    void SetUp() override
    {
        const std::string bin = Home.Path("bin");
        ::mkdir(bin.c_str(), 0755);
        Home.Put("bin/xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> \"$RECORD\"\n");
        ::chmod((bin + "/xdg-open").c_str(), 0755);
        const char* path = std::getenv("PATH");
        Home.SetEnv("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
        Home.SetEnv("RECORD", Home.Path("record"));

        OpenerInUse = &RealOpener;
        Create();
    }

    // What the stand-in recorded, once it holds Expected bytes (or after a few seconds).
    std::string Recorded(size_t Expected)
    {
        std::string got;
        for (int i = 0; i < 250; ++i) {
            got = ReadTextFile(Home.Path("record")).value_or("");
            if (got.size() >= Expected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return got;
    }

    TRealFileOpener RealOpener;
};

TEST_F(RealOpenerCore, BrowserAndFolderRefusalsStartNothing)
{
    AddItems({"javascript:alert(1)", "file:///etc/passwd", "-http://example.org", "mms://example.org/s",
              "http://example.org/v?a=1&b=$(touch x)"});
    for (int row = 0; row < 5; ++row) {
        View.Selected = {row};
        Core->miOpenURLinBrowserClick();
    }
    ChangeOptions([](TOptionGlobals& o) { o.OutputDir = "--help"; });
    Core->miOpenDestFolderClick();
    ChangeOptions([&](TOptionGlobals& o) { o.OutputDir = Home.Root() + "/out"; });
    Core->miOpenDestFolderClick();

    // Only the web address and the real folder reach the opener, each as one argument.
    const std::string web = "1|http://example.org/v?a=1&b=$(touch x)|";
    const std::string folder = "1|" + Home.Root() + "/out|";
    const std::string got = Recorded(web.size() + folder.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a wrong start to show
    EXPECT_EQ(ReadTextFile(Home.Path("record")).value_or(""), got);
    EXPECT_EQ(got.size(), web.size() + folder.size()) << got;
    EXPECT_NE(got.find(web), std::string::npos) << got;
    EXPECT_NE(got.find(folder), std::string::npos) << got;
}

}  // namespace
}  // namespace reelwink::test
