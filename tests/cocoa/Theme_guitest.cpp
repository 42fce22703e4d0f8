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

#include <algorithm>
#include <string>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

// Colours of resources/Theme/palette.txt.
constexpr ScreenImage::Pixel kWindow{0xF5, 0xF6, 0xF8};
constexpr ScreenImage::Pixel kWhite{0xFF, 0xFF, 0xFF};
constexpr ScreenImage::Pixel kAccent{0x25, 0x63, 0xD9};

// What the theme decides in the window: the share of the window's empty corner in the window
// colour, of the button in white (its face) and of the checked box in the accent colour.
struct Look {
    double Background, ButtonFace, CheckBox;
};

Look LookOf(id content, id button, id check)
{
    ns::displayWindow(ns::window(content));
    PumpFor(0.3);  // let the redraw reach the server
    ScreenImage corner = CaptureView(content).Crop(250, 20, 40, 40);
    return {corner.ShareOf(kWindow, 0), CaptureView(button).ShareOf(kWhite, 0), CaptureView(check).ShareOf(kAccent, 0)};
}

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

    Look themed = LookOf(content, button.GetObjectID(), check.GetObjectID());
    CaptureWindow(window.Window(), "theme_reelwink");
    EXPECT_EQ(themed.Background, 1.0);
    EXPECT_GT(themed.ButtonFace, 0.5);
    EXPECT_GT(themed.CheckBox, 0.02);  // about 100 pixels of box in the 120 x 24 view

    // GNUstep's own theme draws the same window grey and bevelled: the colours above came from
    // the program's theme, not from chance.
    ns::setCurrentTheme(nullptr);
    Look plain = LookOf(content, button.GetObjectID(), check.GetObjectID());
    CaptureWindow(window.Window(), "theme_gnustep");
    EXPECT_EQ(plain.Background, 0.0);
    EXPECT_LT(plain.ButtonFace, 0.1);
    EXPECT_EQ(plain.CheckBox, 0.0);
}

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
    // A disabled field and its label: greyed text on the window's ground.
    TCocoaLabel offLabel;
    offLabel.SetText("Proxy:");
    offLabel.SetBounds(280, 84, 50, 18);
    offLabel.SetParent(content);
    offLabel.SetEnabled(false);
    TCocoaEdit offEdit;
    offEdit.SetText("proxy.example.org");
    offEdit.SetBounds(280, 56, 160, 24);
    offEdit.SetParent(content);
    offEdit.SetEnabled(false);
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
    PumpFor(0.3);
    ScreenImage gallery = CaptureWindow(window.Window(), "theme_gallery");
    EXPECT_GT(gallery.ShareOf(kWindow, 0), 0.4);

    // The disabled field is greyed like a disabled button: no white ground, no black text.
    ScreenImage field = CaptureView(offEdit.GetObjectID()).Crop(3, 3, 154, 18);
    EXPECT_LT(field.ShareOf(kWhite, 0), 0.05) << "the disabled field's ground is the window's";
    EXPECT_GT(field.ShareDarkerThan(0xC0), 0.01) << "its text is drawn";
    EXPECT_EQ(field.ShareDarkerThan(0x80), 0.0) << "in the disabled text colour, not black";

    // The focused button has a ring in the accent colour, not a dotted frame; the others none.
    ns::makeFirstResponder(window.Window(), normal.GetObjectID());
    ns::displayWindow(window.Window());
    PumpFor(0.3);
    ScreenImage focused = CaptureView(normal.GetObjectID());
    double ringRow = 0;  // the best-covered row inside the button's top edge
    for (int y = 2; y < 8; ++y)
        ringRow = std::max(ringRow, focused.Crop(12, y, focused.Width - 24, 1).ShareOf(kAccent, 24));
    EXPECT_GT(ringRow, 0.9) << "a solid ring in the accent colour inside the focused button's edge";
    EXPECT_EQ(CaptureView(disabled.GetObjectID()).ShareOf(kAccent, 16), 0.0);
}

}  // namespace
