// The program's theme in a real window: loaded before the shared application, its colours on
// the screen, and GNUstep's own look when the default theme is put back.
#include "cocoa/CocoaControls.h"
#include "cocoa/Theme.h"
#include "cocoa/Tools.h"
#include "foundation/Tools.h"
#include "platform/objc/AppKit.h"
#include "support/GuiApp.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

struct Rgb {
    int R = 0, G = 0, B = 0;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.R, c.G, c.B);
    return out << text;
}

// A picture of a window read back from the X server: saved as PNG for review and as binary PPM
// for the pixel checks.
class Shot {
public:
    Shot(id window, const std::string& name)
    {
        PumpFor(0.3);  // let the last redraw reach the server
        ScreenRectOf(window, &FLeft, &FTop, &FWidth, &FHeight);
        std::string geometry = std::to_string(FWidth) + "x" + std::to_string(FHeight) + "+" + std::to_string(FLeft) +
                               "+" + std::to_string(FTop);
        std::filesystem::create_directories(std::string(RW_BINARY_DIR) + "/screenshots");
        std::string ppm = XvfbSandbox() + "/" + name + ".ppm";
        EXPECT_EQ(RunProgram({"import", "-display", XvfbDisplay(), "-window", "root", "-crop", geometry, "+repage",
                              "-depth", "8", "ppm:" + ppm}),
                  0);
        EXPECT_EQ(RunProgram({"convert", ppm, std::string(RW_BINARY_DIR) + "/screenshots/" + name + ".png"}), 0);
        std::ifstream in(ppm, std::ios::binary);
        std::string magic;
        int maxValue = 0;
        in >> magic >> FWidth >> FHeight >> maxValue;
        in.get();
        EXPECT_EQ(magic, "P6");
        FPixels.resize(static_cast<size_t>(FWidth) * FHeight * 3);
        in.read(reinterpret_cast<char*>(FPixels.data()), static_cast<std::streamsize>(FPixels.size()));
    }

    // The pixel at a point of a view (its own coordinates).
    Rgb At(id view, NSPoint point) const
    {
        int x = 0, y = 0;
        ScreenPointOf(view, point, &x, &y);
        x -= FLeft;
        y -= FTop;
        if (x < 0 || y < 0 || x >= FWidth || y >= FHeight || FPixels.empty())
            return {-1, -1, -1};
        const unsigned char* p = &FPixels[(static_cast<size_t>(y) * FWidth + x) * 3];
        return {p[0], p[1], p[2]};
    }

    // How many pixels of the square of side `side` at the view's origin have the colour.
    int Count(id view, double side, const Rgb& colour) const
    {
        int n = 0;
        for (double y = 0.5; y < side; ++y)
            for (double x = 0.5; x < side; ++x)
                n += At(view, {x, y}) == colour ? 1 : 0;
        return n;
    }

private:
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    std::vector<unsigned char> FPixels;
};

// Colours of resources/Theme/palette.txt.
constexpr Rgb kWindow{0xF5, 0xF6, 0xF8};
constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};
constexpr Rgb kAccent{0x25, 0x63, 0xD9};

TEST(ThemeGuiTest, TheProgramThemeDrawsTheWindowAndItsControls)
{
    objc::AutoreleasePool pool;
    GuiApplication();
    ASSERT_EQ(NSToString(ns::themeName(ns::currentTheme())), "Reelwink");

    TestWindow window(300, 160);
    id content = window.Content();
    TCocoaButton button;
    button.SetCaption("Go");
    button.SetBounds(20, 100, 120, 32);
    button.SetParent(content);
    TCocoaCheckBox check;
    check.SetCaption("On");
    check.SetChecked(true);
    check.SetBounds(20, 40, 120, 24);
    check.SetParent(content);
    ns::displayWindow(window.Window());

    // Points chosen away from text: the window's empty corner, the button's face beside its
    // caption; and the check box's box, filled with the accent colour when checked.
    const NSPoint background{280, 20};
    const NSPoint face{12, 16};
    const int boxArea = 100;  // of the 13 x 13 box less its tick and rounded corners
    Shot themed(window.Window(), "theme_reelwink");
    EXPECT_EQ(themed.At(content, background), kWindow);
    EXPECT_EQ(themed.At(button.GetObjectID(), face), kWhite);
    EXPECT_GE(themed.Count(check.GetObjectID(), 24, kAccent), boxArea);

    // GNUstep's own theme draws the same window grey and bevelled: the colours above came from
    // the program's theme, not from chance.
    ns::setCurrentTheme(nullptr);
    ns::displayWindow(window.Window());
    Shot plain(window.Window(), "theme_gnustep");
    EXPECT_NE(plain.At(content, background), kWindow);
    EXPECT_NE(plain.At(button.GetObjectID(), face), kWhite);
    EXPECT_EQ(plain.Count(check.GetObjectID(), 24, kAccent), 0);
}

}  // namespace

namespace {

// Every kind of control the windows use, in its states, for reviewers to judge the look:
// screenshots/theme_gallery.png.
TEST(ThemeGuiTest, GalleryOfControlsForReview)
{
    objc::AutoreleasePool pool;
    TestWindow window(460, 300);
    id content = window.Content();

    TCocoaLabel title;
    title.SetText("Download settings");
    title.SetBounds(20, 266, 300, 18);
    title.SetParent(content);
    TCocoaEdit edit;
    edit.SetText("https://video.example.org/watch?v=42");
    edit.SetBounds(20, 232, 300, 24);
    edit.SetParent(content);
    TCocoaComboBox format;
    format.Add("MP4 (H.264, AAC)");
    format.Add("WebM (VP9, Opus)");
    format.SetItemIndex(0);
    format.SetBounds(20, 196, 180, 26);
    format.SetParent(content);
    TCocoaSpinEdit threads;
    threads.SetMin(1);
    threads.SetMax(10);
    threads.SetBounds(220, 198, 100, 22);
    threads.SetParent(content);
    threads.SetPosition(3);

    TCocoaButton normal, disabled;
    normal.SetCaption("Download");
    normal.SetBounds(340, 230, 100, 28);
    normal.SetParent(content);
    disabled.SetCaption("Convert");
    disabled.SetBounds(340, 194, 100, 28);
    disabled.SetParent(content);
    disabled.SetEnabled(false);

    TCocoaBox box;
    box.SetBounds(20, 70, 240, 110);
    box.SetParent(content);
    TCocoaRadioButton low, high;
    low.SetCaption("Keep the original");
    low.SetBounds(16, 60, 200, 22);
    low.SetParent(box.GetObjectID());
    high.SetCaption("Convert after download");
    high.SetBounds(16, 30, 200, 22);
    high.SetParent(box.GetObjectID());
    high.SetChecked(true);
    TCocoaCheckBox shutdown, off;
    shutdown.SetCaption("Shut down when done");
    shutdown.SetBounds(280, 150, 170, 22);
    shutdown.SetParent(content);
    shutdown.SetChecked(true);
    off.SetCaption("Start at once");
    off.SetBounds(280, 120, 170, 22);
    off.SetParent(content);

    TCocoaProgressBar progress;
    progress.SetBounds(20, 36, 420, 12);
    progress.SetParent(content);
    progress.SetMax(100);
    progress.SetPosition(65);
    TCocoaLabel status;
    status.SetText("65% done of 12.4 MB");
    status.SetBounds(20, 12, 300, 18);
    status.SetParent(content);

    ns::makeFirstResponder(window.Window(), edit.GetObjectID());
    ns::displayWindow(window.Window());
    Shot gallery(window.Window(), "theme_gallery");
    EXPECT_EQ(gallery.At(content, {450, 290}), kWindow);
}

}  // namespace
