// themepack: the theme bundle drawn from text sources, with the nine-patch frame GNUstep reads,
// and a clear error that leaves the last good bundle in place when a source is wrong.
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using reelwink::testing::RunProgram;

namespace {

// The built tool; SetUp skips every test when it is absent.
const std::string kThemepack = std::string(RW_BINARY_DIR) + "/bin/themepack";

class ThemepackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip comes before the folder is made, so TearDown then gets an empty path.
        if (!fs::exists(kThemepack))
            GTEST_SKIP() << "themepack is built only with the GNUstep parts";
        // mkdtemp fills in the X's in place, so pattern then holds the new folder's name.
        char pattern[] = "/tmp/rw-themepack-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directories(dir / "src");
        Write("Info-gnustep.plist", "{ GSThemeVersion = \"1\"; }\n");
        // A valid palette that names paper and ink; tests that need other sources overwrite these
        // files.
        Write("palette.txt", "paper = #FFFFFF\nink = #102030\nlist System textColor = ink\n");
    }
    void TearDown() override { fs::remove_all(dir); }

    // The stream truncates, so each call replaces the file's whole text.
    void Write(const std::string& name, const std::string& text) { std::ofstream(dir / "src" / name) << text; }

    // Runs themepack; its exit status, with what it wrote on stderr in *errors.
    int Pack(std::string* errors)
    {
        std::string log = (dir / "errors.txt").string();
        // Only standard error is captured, into errors.txt; standard output is left as it is.
        std::string command = kThemepack + " " + (dir / "src").string() + " " + (dir / "Out.theme").string() +
                              " 2>" + log;
        int status = std::system(command.c_str());
        std::ifstream in(log);
        errors->assign(std::istreambuf_iterator<char>(in), {});
        // A tool ended by a signal gives -1, which no case expects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // "r,g,b,a" of one pixel, read by ImageMagick.
    std::string Pixel(const fs::path& png, int x, int y)
    {
        std::string out = (dir / "pixel.txt").string();
        // For each channel, fx reads the pixel's value from 0 to 1 and int() truncates 255 times
        // it, so opaque black reads "0,0,0,255".
        std::string at = "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.r)],%[fx:int(255*p{" +
                         std::to_string(x) + "," + std::to_string(y) + "}.g)],%[fx:int(255*p{" + std::to_string(x) +
                         "," + std::to_string(y) + "}.b)],%[fx:int(255*p{" + std::to_string(x) + "," +
                         std::to_string(y) + "}.a)]";
        // Run through sh so the redirect to pixel.txt works; the value is the file's first line.
        EXPECT_EQ(RunProgram({"sh", "-c", "convert '" + png.string() + "' -format '" + at + "' info: > " + out}), 0);
        std::ifstream in(out);
        std::string text;
        std::getline(in, text);
        return text;
    }

    fs::path dir;
};

TEST_F(ThemepackTest, TileGetsTheNinePatchFrame)
{
    // The 6x4 drawing gets a one-pixel frame, so the PNG is 8x6 and drawing pixel (x,y) sits at
    // (x+1,y+1). Stretch columns 2..3 mark the top row at x 3..4, and stretch rows 1..2 mark the
    // left column at y 2..3. Content columns 1..4 mark the bottom row (y 5) at x 2..5, and content
    // rows 0..3 mark the right column (x 7) at y 1..4.
    Write("drawings.txt", "tile Box 6 4 stretch=2,3,1,2 content=1,4,0,3\n  rect 0 0 6 4 fill=paper\n");
    std::string errors;
    ASSERT_EQ(Pack(&errors), 0) << errors;
    fs::path tile = dir / "Out.theme/Resources/ThemeTiles/Box.9.png";
    ASSERT_TRUE(fs::exists(tile));
    EXPECT_TRUE(fs::exists(dir / "Out.theme/Resources/ThemeColors.clr"));
    EXPECT_TRUE(fs::exists(dir / "Out.theme/Resources/Info-gnustep.plist"));

    // The colours as Pixel reports them.
    const std::string black = "0,0,0,255", clear = "0,0,0,0", paper = "255,255,255,255";
    struct Case {
        int X, Y;
        std::string Want, Why;
    } cases[] = {
        {0, 0, clear, "the frame's corner is no marker"},
        {2, 0, clear, "column 1 of the drawing is not stretched"},
        {3, 0, black, "columns 2..3 stretch"},
        {4, 0, black, "columns 2..3 stretch"},
        {5, 0, clear, "column 4 is not stretched"},
        {0, 2, black, "rows 1..2 stretch"},
        {0, 4, clear, "row 3 is not stretched"},
        {2, 5, black, "content starts at column 1"},
        {6, 5, clear, "content ends at column 4"},
        {7, 1, black, "content starts at row 0"},
        {3, 2, paper, "the drawing sits inside the frame"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pixel(tile, c.X, c.Y), c.Want) << "(" << c.X << "," << c.Y << "): " << c.Why;
}

TEST_F(ThemepackTest, BadSourceIsNamedAndTheLastBundleStays)
{
    Write("drawings.txt", "image Dot 4 4\n  circle 2 2 2 fill=paper\n");
    std::string errors;
    // The first pack builds a good bundle with Dot.png; each bad case below must leave it.
    ASSERT_EQ(Pack(&errors), 0) << errors;
    const fs::path dot = dir / "Out.theme/Resources/ThemeImages/Dot.png";
    ASSERT_TRUE(fs::exists(dot));

    struct Case {
        std::string File, Text, Message;
    } cases[] = {
        {"drawings.txt", "image Dot 4 4\n  circle 2 2 2 fill=crimson\n", "drawings.txt:2: Dot: no colour named crimson"},
        {"drawings.txt", "tile T 4 4 stretch=1,9,1,2\n", "drawings.txt:1: a range lies outside the drawing"},
        {"drawings.txt", "  rect 0 0 1 1 fill=ink\n", "drawings.txt:1: a shape before any tile or image"},
        {"drawings.txt", "image Dot 4 4\n  star 1 1\n", "drawings.txt:2: Dot: not a shape line"},
        {"palette.txt", "ink = #12345\n", "palette.txt:1: a colour is #RRGGBB or #RRGGBBAA: #12345"},
        {"palette.txt", "list Mine x = #FFFFFF\n", "palette.txt:1: unknown colour list Mine"},
    };
    for (const Case& c : cases) {
        // Both sources are reset to valid text first, so each run has only the one fault the case
        // writes.
        Write("palette.txt", "paper = #FFFFFF\nink = #102030\n");
        Write("drawings.txt", "image Dot 4 4\n");
        Write(c.File, c.Text);
        // For example, stretch=1,9 on a 4-wide tile reaches past the drawing: exit status 1, and
        // the message names the file and line.
        EXPECT_EQ(Pack(&errors), 1) << c.Text;
        EXPECT_NE(errors.find(c.Message), std::string::npos) << errors;
        EXPECT_TRUE(fs::exists(dot)) << "the last good bundle is kept: " << c.Text;
        // Out.theme.new would be the half-built bundle; a failed pack must remove it.
        EXPECT_FALSE(fs::exists(dir / "Out.theme.new")) << "no half-built bundle is left: " << c.Text;
    }
}

}  // namespace
