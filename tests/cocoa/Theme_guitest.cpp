// The program's theme in a real window: loaded before the shared application, its colours on
// the screen, and GNUstep's own look when the default theme is put back.
#include "cocoa/CocoaControls.h"
#include "cocoa/CocoaMends.h"
#include "cocoa/Theme.h"
#include "cocoa/ThemeDrawing.h"
#include "cocoa/Tools.h"
#include "foundation/Tools.h"
#include "platform/objc/AppKit.h"
#include "support/GuiApp.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

// Colours of resources/Theme/palette.txt.
constexpr ScreenImage::Pixel kWindow{0xF5, 0xF6, 0xF8};
constexpr ScreenImage::Pixel kWhite{0xFF, 0xFF, 0xFF};
constexpr ScreenImage::Pixel kAccent{0x25, 0x63, 0xD9};

const objc::ObjcMessage<BOOL()> isKeyWindow{"NSWindow", "isKeyWindow"};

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

// The band just outside a view's edge, as wide as the outer ring and a point more: the picture
// of the view with the band around it.
constexpr int kBand = static_cast<int>(kOuterRingOutset) + 1;

ScreenImage ViewWithBand(id view, int* w, int* h)
{
    int x, y;
    ScreenRectOfView(view, &x, &y, w, h);
    return CaptureScreen(x - kBand, y - kBand, *w + 2 * kBand, *h + 2 * kBand);
}

// The share of accent pixels on the worst-covered side of the band (corners left out).
double RingAround(id view)
{
    constexpr int band = kBand;
    int w, h;
    const ScreenImage around = ViewWithBand(view, &w, &h);
    if (around.Width != w + 2 * band || around.Height != h + 2 * band)
        return 0;
    // Each side: the best-covered line of the band, along the side's middle.
    auto side = [&](bool horizontal, bool far) {
        double best = 0;
        for (int d = 0; d < band; ++d) {
            const int at = far ? (horizontal ? around.Height : around.Width) - 1 - d : d;
            const ScreenImage line =
                horizontal ? around.Crop(band + 6, at, w - 12, 1) : around.Crop(at, band + 6, 1, h - 12);
            best = std::max(best, line.ShareOf(kAccent, 24));
        }
        return best;
    };
    return std::min({side(true, false), side(true, true), side(false, false), side(false, true)});
}

// Any accent pixel in the band.
bool AccentAround(id view)
{
    constexpr int band = kBand;
    int w, h;
    const ScreenImage around = ViewWithBand(view, &w, &h);
    for (ScreenImage side :
         {around.Crop(0, 0, around.Width, band), around.Crop(0, around.Height - band, around.Width, band),
          around.Crop(0, 0, band, around.Height), around.Crop(around.Width - band, 0, band, around.Height)})
        if (side.ShareOf(kAccent, 40) > 0)
            return true;
    return false;
}

// The control a window's keyboard goes to: its first responder, or the field its field editor edits.
id FocusedControl(id window)
{
    id responder = ns::firstResponder(window);
    return responder && ns::isKindOfClass(responder, objc::ClassNamed("NSTextView")) ? ns::textDelegate(responder)
                                                                                    : responder;
}

// A field being edited has the keyboard through the window's field editor, not itself: it still
// shows the accent ring around it, outside its bezel, and only while it is edited in the key
// window. Every kind of field, clicked into, then left with Tab; the window losing the keyboard to
// another takes the ring away too.
TEST(ThemeGuiTest, AFieldBeingEditedHasTheFocusRingAroundItUntilTheKeyboardMovesOn)
{
    objc::AutoreleasePool pool;
    GuiApplication();
    InstallCocoaMends();
    TestWindow window(360, 250);
    id content = window.Content();
    TCocoaEdit edit;
    edit.SetText("https://video.example.org/watch?v=42");
    edit.SetBounds(20, 200, 300, 24);
    TCocoaSecureEdit secret;
    secret.SetText("secret");
    secret.SetBounds(20, 160, 200, 24);
    TCocoaComboBox format;
    format.Add("MP4 (H.264, AAC)");
    format.Add("WebM (VP9, Opus)");
    format.SetItemIndex(0);
    format.SetBounds(20, 118, 200, 26);
    TCocoaSpinEdit threads;
    threads.SetMin(1);
    threads.SetMax(10);
    threads.SetBounds(20, 80, 100, 22);
    TCocoaButton done;
    done.SetCaption("Done");
    done.SetBounds(20, 20, 100, 28);
    edit.SetParent(content);
    secret.SetParent(content);
    format.SetParent(content);
    done.SetParent(content);
    threads.SetParent(content);
    threads.SetPosition(3);
    // Tab from each field goes to the next one down, the last to the button.
    const std::vector<std::pair<const char*, id>> fields = {{"text field", edit.GetObjectID()},
                                                            {"secure field", secret.GetObjectID()},
                                                            {"combo box", format.GetObjectID()},
                                                            {"number field", threads.Editor().GetObjectID()}};
    for (size_t i = 0; i < fields.size(); ++i)
        ns::setNextKeyView(fields[i].second, i + 1 < fields.size() ? fields[i + 1].second : done.GetObjectID());
    ns::displayWindow(window.Window());

    for (const auto& [what, field] : fields) {
        SCOPED_TRACE(what);
        const NSRect frame = ns::frame(field);
        // A click in the field's text (left of a combo box's arrow) starts its edit; on the pick
        // list it opens the list first, which Escape closes.
        int x = 0, y = 0;
        ScreenPointOf(field, NSPoint{20, frame.size.height / 2}, &x, &y);
        std::vector<std::string> click{"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1",
                                       "mousedown", "1", "sleep", "0.08", "mouseup", "1"};
        if (field == format.GetObjectID())
            click.insert(click.end(), {"sleep", "0.4", "key", "Escape"});
        ASSERT_TRUE(Xdotool(click, [&] {
            id responder = ns::firstResponder(window.Window());
            return responder != field && FocusedControl(window.Window()) == field;
        })) << "the field editor edits the field";
        EXPECT_TRUE(PumpUntil([&] { return RingAround(field) > 0.9; }, 5))
            << "a ring in the accent colour on all four sides, just outside the field's edge: " << RingAround(field);
        if (field == threads.Editor().GetObjectID()) {
            EXPECT_EQ(CaptureView(threads.GetObjectID()).ShareOf(kAccent, 40), 0.0) << "around the field only";
        }
        if (field == edit.GetObjectID())
            CaptureWindow(window.Window(), "theme_field_focus_ring", 4);
        ASSERT_TRUE(PressKey("Tab", [&] { return FocusedControl(window.Window()) != field; }));
        EXPECT_TRUE(PumpUntil([&] { return !AccentAround(field); }, 5)) << "the ring goes when Tab moves on";
    }

    // Another window takes the keyboard: the edited field keeps its edit but loses its ring.
    ASSERT_TRUE(ClickViewAt(edit.GetObjectID(), NSPoint{20, 12},
                            [&] { return FocusedControl(window.Window()) == edit.GetObjectID(); }));
    ASSERT_TRUE(PumpUntil([&] { return RingAround(edit.GetObjectID()) > 0.9; }, 5));
    TestWindow other(200, 80, 450, 300);
    TCocoaEdit otherField;
    otherField.SetBounds(20, 28, 160, 24);
    otherField.SetParent(other.Content());
    ASSERT_TRUE(ClickView(otherField.GetObjectID(), [&] {
        return isKeyWindow(other.Window()) && FocusedControl(other.Window()) == otherField.GetObjectID();
    }));
    EXPECT_TRUE(PumpUntil([&] { return !AccentAround(edit.GetObjectID()); }, 5))
        << "no ring in a window without the keyboard";
    EXPECT_TRUE(PumpUntil([&] { return RingAround(otherField.GetObjectID()) > 0.9; }, 5))
        << "the field of the key window has it";
}

// A check box's or radio button's ring surrounds the control a little way out: between the ring
// and the box (or circle) there is the window's ground, on the left and at the top, and the ring
// runs on all four sides.
TEST(ThemeGuiTest, ASwitchsFocusRingLeavesGroundBetweenItAndTheBox)
{
    objc::AutoreleasePool pool;
    GuiApplication();
    InstallCocoaMends();
    TestWindow window(300, 160);
    id content = window.Content();
    TCocoaEdit start;
    start.SetBounds(20, 120, 200, 24);
    start.SetParent(content);
    TCocoaCheckBox check;
    check.SetCaption("Shut down when done");
    check.SetChecked(true);
    check.SetBounds(20, 80, 170, 18);
    check.SetParent(content);
    TCocoaRadioButton radio;
    radio.SetCaption("Keep the original");
    radio.SetBounds(20, 40, 150, 18);
    radio.SetParent(content);
    ns::setNextKeyView(start.GetObjectID(), check.GetObjectID());
    ns::setNextKeyView(check.GetObjectID(), radio.GetObjectID());
    ns::setNextKeyView(radio.GetObjectID(), start.GetObjectID());
    ns::displayWindow(window.Window());
    ASSERT_TRUE(ClickView(start.GetObjectID(), [&] { return FocusedControl(window.Window()) == start.GetObjectID(); }));

    for (auto [what, control] :
         {std::pair{"check box", check.GetObjectID()}, std::pair{"radio button", radio.GetObjectID()}}) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(PressKey("Tab", [&] { return ns::firstResponder(window.Window()) == control; }));
        EXPECT_TRUE(PumpUntil([&] { return RingAround(control) > 0.9; }, 5))
            << "a ring on all four sides, outside the control's edge: " << RingAround(control);
        int x, y, w, h;
        ScreenRectOfView(control, &x, &y, &w, &h);
        const int band = 8;
        const ScreenImage near = CaptureScreen(x - band, y - band, 40, h + 2 * band);
        if (control == check.GetObjectID())
            CaptureWindow(window.Window(), "theme_switch_focus_ring", 4);
        // From outside towards the box, across its middle: ring, then ground, then the box.
        auto ringGroundBox = [&](const std::function<ScreenImage::Pixel(int)>& at, int length) {
            int i = 0;
            while (i < length && !(std::abs(at(i).B - kAccent.B) < 40 && std::abs(at(i).R - kAccent.R) < 40))
                ++i;
            const int ring = i;
            while (i < length && std::abs(at(i).R - kAccent.R) < 40 && std::abs(at(i).B - kAccent.B) < 40)
                ++i;
            int ground = 0;
            while (i < length && std::abs(at(i).R - kWindow.R) < 12 && std::abs(at(i).G - kWindow.G) < 12 &&
                   std::abs(at(i).B - kWindow.B) < 12) {
                ++i;
                ++ground;
            }
            return ring < band && i < length ? ground : -1;
        };
        const int middleRow = band + h / 2, boxColumn = band + 9;
        const int left = ringGroundBox([&](int i) { return near.At(i, middleRow); }, 20);
        const int top = ringGroundBox([&](int i) { return near.At(boxColumn, i); }, band + h / 2);
        EXPECT_GE(left, 1) << "ground between the ring and the box on the left";
        EXPECT_GE(top, 1) << "ground between the ring and the box at the top";
    }
    ASSERT_TRUE(PressKey("Tab", [&] { return FocusedControl(window.Window()) == start.GetObjectID(); }));
    EXPECT_TRUE(PumpUntil([&] { return !AccentAround(radio.GetObjectID()); }, 5)) << "the ring goes with the keyboard";
}

}  // namespace
