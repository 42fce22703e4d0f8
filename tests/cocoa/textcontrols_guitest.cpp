// The edit field, combo box and spin edit in a real GNUstep window: typed into, chosen from,
// stepped, with their events counted and their state read back.
#include "cocoa/CocoaControls.h"
#include "cocoa/Tools.h"
#include "platform/objc/AppKit.h"
#include "support/GuiApp.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

class TextControlsGuiTest : public ::testing::Test {
protected:
    objc::AutoreleasePool pool;
    TestWindow window{420, 300};
    id content = window.Content();
    int changes = 0;
    TNotifyEvent count = [this](TOCLocal*) { ++changes; };
};

TEST_F(TextControlsGuiTest, TypingIntoAnEditRaisesOnChangePerKey)
{
    TCocoaEdit edit;
    edit.SetBounds(20, 240, 200, 22);
    edit.SetParent(content);
    std::vector<std::string> seen;
    edit.SetOnChange([&](TOCLocal* sender) {
        EXPECT_EQ(sender, &edit);
        seen.push_back(edit.Text());
    });
    ASSERT_TRUE(ns::makeFirstResponder(window.Window(), edit.GetObjectID()));
    EXPECT_TRUE(TypeText("hey", [&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"h", "he", "hey"}));
    EXPECT_EQ(edit.Text(), "hey");

    edit.SetText("set by code");  // raises OnChange like typing
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.back(), "set by code");
}

TEST_F(TextControlsGuiTest, TypingDigitsIntoASpinEditSetsThePosition)
{
    TCocoaSpinEdit spin;
    spin.SetTop(200);
    spin.SetLeft(20);
    spin.SetWidth(100);
    spin.SetParent(content);
    spin.SetOnChange(count);
    EXPECT_EQ(ns::frame(spin.Editor().GetObjectID()), NSMakeRect(20, 200, 81, 22));
    EXPECT_EQ(ns::frame(spin.GetObjectID()), NSMakeRect(105, 200, 15, 22));

    spin.SetPosition(7);
    changes = 0;
    // Focusing the field selects its text, so the typed digits replace it.
    ASSERT_TRUE(ns::makeFirstResponder(window.Window(), spin.Editor().GetObjectID()));
    EXPECT_TRUE(TypeText("12", [&] { return spin.Position() == 12; }));
    EXPECT_EQ(changes, 2);  // after each digit
    EXPECT_EQ(spin.Editor().Text(), "12");

    TypeText("x", [] { return true; });  // no integer: ignored
    PumpFor(0.2);
    EXPECT_EQ(spin.Position(), 12);
    EXPECT_EQ(changes, 2);
}

TEST_F(TextControlsGuiTest, StepperClickAndPositionKeepFieldAndStepperInStep)
{
    TCocoaSpinEdit spin;
    spin.SetBounds(20, 150, 100, 22);
    spin.SetParent(content);
    spin.SetMin(1);
    spin.SetMax(10);
    EXPECT_EQ(spin.Min(), 1);
    EXPECT_EQ(spin.Max(), 10);
    spin.SetPosition(5);
    spin.SetOnChange(count);
    EXPECT_EQ(spin.Editor().Text(), "5");

    // The upper half of the stepper steps up.
    NSRect stepper = ns::bounds(spin.GetObjectID());
    EXPECT_TRUE(ClickViewAt(spin.GetObjectID(), NSPoint{stepper.size.width / 2, stepper.size.height * 0.75},
                            [&] { return changes == 1; }));
    EXPECT_EQ(spin.Position(), 6);
    EXPECT_EQ(spin.Editor().Text(), "6");
    EXPECT_EQ(changes, 1);

    spin.SetDisableEditor(true);
    EXPECT_TRUE(spin.DisableEditor());
    EXPECT_TRUE(ns::isEnabled(spin.GetObjectID()));
    ns::performClick(spin.GetObjectID(), nullptr);
}

TEST_F(TextControlsGuiTest, ChoosingInAComboBoxShowsTheItemAndRaisesOnChange)
{
    TCocoaComboBox combo;
    combo.SetBounds(20, 240, 200, 26);
    combo.SetParent(content);
    int objects[3] = {};
    for (int i = 0; i < 3; ++i)
        combo.Items().AddObject("Format " + std::to_string(i + 1), &objects[i]);
    combo.SetOnChange(count);
    ns::displayWindow(window.Window());
    PumpFor(0.2);
    EXPECT_EQ(combo.Count(), 3);
    EXPECT_EQ(combo.ItemIndex(), -1);

    combo.SetItemIndex(1);
    EXPECT_EQ(combo.ItemIndex(), 1);
    EXPECT_EQ(combo.Text(), "Format 2");  // shown, which GNUstep needs told
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(combo.GetObject(combo.ItemIndex()), &objects[1]);

    combo.SetItemIndex(-1);
    EXPECT_EQ(combo.ItemIndex(), -1);
    combo.SetItemIndex(-1);  // nothing selected: nothing to do
    EXPECT_EQ(combo.ItemIndex(), -1);

    // A choice with the mouse: the button at the right opens the list (GNUstep then runs a
    // loop of its own until the list closes), a click on the third row picks it.
    NSRect box = ns::bounds(combo.GetObjectID());
    int bx, by, ix, iy;
    ScreenPointOf(combo.GetObjectID(), NSPoint{box.size.width - 8, box.size.height / 2}, &bx, &by);
    // The list opens below the box where the screen has room for it, else above.
    const double item = ns::itemHeight(combo.GetObjectID());
    ScreenPointOf(combo.GetObjectID(), NSPoint{box.size.width / 2, box.size.height + item * 2.5}, &ix, &iy);
    if (iy + item * 2 > 768)  // the harness's screen
        ScreenPointOf(combo.GetObjectID(), NSPoint{box.size.width / 2, -item * 2.5}, &ix, &iy);
    int before = changes;
    EXPECT_TRUE(Xdotool({"mousemove", std::to_string(bx), std::to_string(by), "sleep", "0.1", "mousedown", "1",
                         "sleep", "0.08", "mouseup", "1", "sleep", "0.4", "mousemove", std::to_string(ix),
                         std::to_string(iy), "sleep", "0.1", "mousedown", "1", "sleep", "0.08", "mouseup", "1"},
                        [&] { return changes > before; }));
    PumpFor(0.2);
    EXPECT_EQ(changes, before + 1);
    ASSERT_GE(combo.ItemIndex(), 0);
    EXPECT_LT(combo.ItemIndex(), 3);
    EXPECT_EQ(combo.Text(), combo.GetItem(combo.ItemIndex()));
}

}  // namespace

namespace {

// Text that is not UTF-8 (a Latin-1 list file, a page in another charset) reaches the controls
// as it is: every control shows it, its foreign bytes as U+FFFD, and a pick list keeps each
// item beside its object.
TEST_F(TextControlsGuiTest, TextThatIsNotUtf8IsShownWithReplacementCharacters)
{
    const std::string latin1 = "Caf\xe9 cr\xe8me";  // "Café crème" in Latin-1
    const std::string shown = "Caf\xef\xbf\xbd cr\xef\xbf\xbdme";

    TCocoaLabel label;
    label.SetBounds(10, 20, 200, 17);
    label.SetParent(content);
    label.SetText("\xe9\xe9\xe9");
    TCocoaEdit edit;
    edit.SetBounds(20, 240, 200, 22);
    edit.SetParent(content);
    edit.SetText(latin1);
    EXPECT_EQ(edit.Text(), shown);
    EXPECT_EQ(label.Text(), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    ns::displayWindow(window.Window());
    const NSRect row = ns::frame(label.GetObjectID());
    auto labelInk = [&] {
        ScreenImage strip = CaptureView(content);
        const int top = strip.Height - static_cast<int>(row.origin.y + row.size.height);
        return InkRuns(strip.Crop(0, top, strip.Width, static_cast<int>(row.size.height)), true);
    };
    EXPECT_TRUE(PumpUntil([&] { return !labelInk().empty(); }, 3)) << "the label draws its text";

    TCocoaComboBox combo;
    combo.SetBounds(20, 200, 200, 26);
    combo.SetParent(content);
    int objects[3] = {};
    EXPECT_NO_THROW(combo.Items().AddObject("first", &objects[0]));
    EXPECT_NO_THROW(combo.Items().AddObject(latin1, &objects[1]));
    EXPECT_NO_THROW(combo.Items().AddObject("third", &objects[2]));
    ASSERT_EQ(combo.Count(), 3);
    EXPECT_EQ(combo.GetItem(1), shown);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(combo.GetObject(i), &objects[i]) << "item " << i << " has its own object";
    combo.SetItemIndex(1);
    EXPECT_EQ(combo.Text(), shown);
}

TEST_F(TextControlsGuiTest, ASecureEditTakesTypingAndShowsNoLetters)
{
    TCocoaSecureEdit password;
    password.SetBounds(20, 240, 200, 22);
    password.SetParent(content);
    std::vector<std::string> seen;
    password.SetOnChange([&](TOCLocal* sender) {
        EXPECT_EQ(sender, &password);
        seen.push_back(password.Text());
    });
    EXPECT_TRUE(ns::isKindOfClass(password.GetObjectID(), objc::ClassNamed("NSSecureTextField")));
    ASSERT_TRUE(ns::makeFirstResponder(window.Window(), password.GetObjectID()));
    EXPECT_TRUE(TypeText("pw1", [&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"p", "pw", "pw1"}));
    password.SetText("");
    EXPECT_EQ(password.Text(), "");
    EXPECT_EQ(seen.size(), 4u);  // set by code: OnChange as for typing

    // What the picture shows: two secure fields with different words look alike (a bullet per
    // letter), where plain fields with the same words do not.
    TCocoaSecureEdit wide, narrow;
    TCocoaEdit plainWide, plainNarrow;
    float y = 200;
    for (TCocoaEditOf<CocoaEdit>* plain : {&plainWide, &plainNarrow}) {
        plain->SetBounds(20, y -= 34, 200, 22);
        plain->SetParent(content);
    }
    for (TCocoaEditOf<CocoaSecureEdit>* secure : {&wide, &narrow}) {
        secure->SetBounds(20, y -= 34, 200, 22);
        secure->SetParent(content);
    }
    wide.SetText("WWWWWW");
    narrow.SetText("iiiiii");
    plainWide.SetText("WWWWWW");
    plainNarrow.SetText("iiiiii");
    ASSERT_TRUE(ns::makeFirstResponder(window.Window(), nullptr));
    PumpFor(0.3);
    ScreenImage wideShot = CaptureView(wide.GetObjectID()), narrowShot = CaptureView(narrow.GetObjectID());
    ScreenImage plainWideShot = CaptureView(plainWide.GetObjectID());
    ScreenImage plainNarrowShot = CaptureView(plainNarrow.GetObjectID());
    EXPECT_GT(wideShot.ShareDarkerThan(120), 0.005);  // the bullets are drawn
    EXPECT_LT(wideShot.DifferenceFrom(narrowShot), 0.005);
    EXPECT_GT(plainWideShot.DifferenceFrom(plainNarrowShot), 0.02);
    CaptureWindow(window.Window(), "secure_edit");
}

}  // namespace

namespace {
// One-line fields keep a long text on one line, scrolled, where GNUstep would wrap it into lines
// the field has no room for (which showed as glyph fragments along its top edge); a label that
// does not fit ends with an ellipsis.
TEST_F(TextControlsGuiTest, ALongTextStaysOnOneLine)
{
    const std::string longText = "Go to https://video.example.org/watch?v=42&list=a-very-long-playlist-name";
    TCocoaEdit edit;
    edit.SetBounds(20, 200, 160, 22);
    edit.SetParent(window.Content());
    edit.SetText(longText);
    ns::displayWindow(window.Window());
    PumpFor(0.3);
    ScreenImage field = CaptureView(edit.GetObjectID());
    CaptureWindow(window.Window(), "edit_long_text");
    ASSERT_FALSE(field.Empty());
    // The text's line lies in the middle; the band between the border and the line is empty.
    EXPECT_GT(field.Crop(4, 8, field.Width - 8, 6).ShareDarkerThan(0x90), 0.02) << "the text is shown";
    EXPECT_EQ(field.Crop(4, 2, field.Width - 8, 3).ShareDarkerThan(0x90), 0.0) << "nothing above the line";
    // The line runs on to the field's right edge: not broken after a word to wrap the rest.
    EXPECT_GT(field.Crop(field.Width - 34, 5, 30, 12).ShareDarkerThan(0x90), 0.02) << "one line to the edge";
    EXPECT_EQ(edit.Text(), longText);
}

// A label that fits its text (the status bar's) is drawn whole when a longer text makes it grow,
// and leaves nothing of a longer text behind when a shorter one makes it shrink, without anything
// else asking the window to draw again.
TEST_F(TextControlsGuiTest, ALabelThatFitsItsTextIsDrawnWholeAsItGrowsAndShrinks)
{
    TCocoaLabel label;
    label.SetBounds(10, 20, 30, 17);
    label.SetParent(content);
    label.SetText("Ready");
    ns::displayWindow(window.Window());
    PumpFor(0.2);
    // The last column with ink in the label's row of the window, from the content's left edge.
    const NSRect row = ns::frame(label.GetObjectID());
    auto lastInk = [&] {
        ScreenImage strip = CaptureView(content);
        const int top = strip.Height - static_cast<int>(row.origin.y + row.size.height);
        const std::vector<InkRun> runs =
            InkRuns(strip.Crop(0, top, strip.Width, static_cast<int>(row.size.height)), true);
        return runs.empty() ? -1 : runs.back().Last;
    };
    const int ready = lastInk();
    ASSERT_GT(ready, 10) << "the short text is drawn";

    label.SetText("Status: Downloading the video and telling the user all about it");
    const int grown = static_cast<int>(ns::frame(label.GetObjectID()).size.width) + 10;
    ASSERT_GT(grown, 300) << "the label grew to its text";
    int seen = -1;
    EXPECT_TRUE(PumpUntil([&] { return (seen = lastInk()) > grown - 20; }, 3))
        << "the longer text is drawn to its end, not cut where the short one ended: ink ends at " << seen;

    label.SetText("Ready");
    EXPECT_TRUE(PumpUntil([&] { return (seen = lastInk()) <= ready + 2; }, 3))
        << "nothing of the longer text is left beside the short one: ink ends at " << seen;
    CaptureWindow(window.Window(), "label_grows_and_shrinks");
}
}  // namespace

namespace {
// A combo box's list, opened with a click on its button as a user opens it: a list that fits
// shows every item down to its last row, with no blank row below it and no scroll bar beside it;
// a longer list shows a scroll bar and as many whole rows as it is told.

constexpr ScreenImage::Pixel kListWhite{0xFF, 0xFF, 0xFF};
constexpr ScreenImage::Pixel kScrollerSlot{0xF5, 0xF6, 0xF8};
constexpr ScreenImage::Pixel kScrollerKnob{0xBA, 0xC1, 0xCB};

// GNUstep's list window while it is shown; nil otherwise.
id OpenComboList()
{
    id windows = ns::windows(NSApp());
    for (NSUInteger i = 0, n = ns::count(windows); i < n; ++i) {
        id w = ns::objectAtIndex(windows, i);
        if (ns::isKindOfClass(w, objc::ClassNamed("GSComboWindow")) && ns::isVisible(w))
            return w;
    }
    return nullptr;
}

// Opens the list with a click on the combo box, on its button unless a point across it is given
// (0 its left end, 1 its right end), and takes a picture of the list while it is open (GNUstep
// runs a loop of its own meanwhile, in which the timer fires); Escape closes it. Empty when no
// list opened.
ScreenImage PictureOfOpenList(TCocoaComboBox& combo, const std::string& name, double across = -1)
{
    ScreenImage picture;
    InputLater escape;
    TTimer look(0.05, true, TTimer::Default, [&] {
        id list = OpenComboList();
        if (!list || !picture.Empty())
            return;
        ns::displayWindow(list);
        picture = CaptureWindow(list, name);
        escape.Key("Escape");
    });
    NSRect box = ns::bounds(combo.GetObjectID());
    int x = 0, y = 0;
    const double at = across < 0 ? box.size.width - 8 : box.size.width * across;
    ScreenPointOf(combo.GetObjectID(), NSPoint{at, box.size.height / 2}, &x, &y);
    EXPECT_TRUE(Xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "mousedown", "1", "sleep",
                         "0.08", "mouseup", "1"},
                        [&] { return !picture.Empty() && !OpenComboList(); }));
    return picture;
}

// The lines of text in the picture: the first and last pixel row (from its top) of each.
std::vector<std::pair<int, int>> TextLines(const ScreenImage& list)
{
    std::vector<std::pair<int, int>> lines;
    bool inLine = false;
    for (int y = 0; y < list.Height; ++y) {
        const bool ink = list.Crop(4, y, list.Width / 2, 1).ShareDarkerThan(0x80) > 0;
        if (ink && !inLine)
            lines.push_back({y, y});
        if (ink)
            lines.back().second = y;
        inLine = ink;
    }
    return lines;
}

TEST_F(TextControlsGuiTest, APopUpListEndsWithItsLastItemAndScrollsOnlyWhenLong)
{
    ns::setFrameOrigin(window.Window(), NSPoint{40, 360});  // room below for the lists
    TCocoaComboBox fits, scrolls;  // both show eight items at most
    fits.SetBounds(20, 240, 240, 26);
    scrolls.SetBounds(20, 200, 240, 26);
    for (TCocoaComboBox* combo : {&fits, &scrolls})
        combo->SetParent(content);
    for (int i = 1; i <= 8; ++i)
        fits.Add("Format " + std::to_string(i));
    for (int i = 1; i <= 20; ++i)
        scrolls.Add("Format " + std::to_string(i));
    ns::displayWindow(window.Window());
    PumpFor(0.2);

    ScreenImage list = PictureOfOpenList(fits, "popup_list_fits");
    ASSERT_FALSE(list.Empty());
    auto lines = TextLines(list);
    ASSERT_EQ(lines.size(), 8u) << "every item shown";
    const int pitch = lines[1].first - lines[0].first;
    EXPECT_LT(list.Height - 1 - lines.back().second, pitch) << "the last row holds the last item, no blank row";
    // Beside the rows, where a scroll bar would be, the list's own white: no empty gutter.
    ScreenImage right = list.Crop(list.Width - 14, 2, 12, list.Height - 4);
    EXPECT_GT(right.ShareOf(kListWhite, 2), 0.95) << "no scroll-bar gutter";
    EXPECT_EQ(right.ShareOf(kScrollerSlot, 2), 0.0);

    list = PictureOfOpenList(scrolls, "popup_list_scrolls");
    ASSERT_FALSE(list.Empty());
    lines = TextLines(list);
    ASSERT_EQ(lines.size(), 8u) << "as many rows as the list is told to show";
    EXPECT_LT(list.Height - 1 - lines.back().second, pitch) << "whole rows, the last one an item";
    ScreenImage scroller = list.Crop(list.Width - 14, 2, 12, list.Height - 4);
    EXPECT_GT(scroller.ShareOf(kScrollerKnob, 6), 0.05) << "a scroll bar with its knob";
}

// A pick list cannot be typed into: a click anywhere on it, on its text as on its button, opens
// its list, and a choice there shows in it.
TEST_F(TextControlsGuiTest, AClickAnywhereOnAPickListOpensItsList)
{
    TCocoaComboBox combo;
    combo.SetBounds(20, 240, 240, 26);
    combo.SetParent(content);
    for (int i = 1; i <= 3; ++i)
        combo.Add("Format " + std::to_string(i));
    combo.SetItemIndex(0);
    ns::displayWindow(window.Window());
    PumpFor(0.2);
    for (double across : {0.1, 0.5, 0.85}) {
        SCOPED_TRACE(across);
        EXPECT_FALSE(PictureOfOpenList(combo, "popup_list_from_text", across).Empty()) << "the click opens the list";
    }

    // The list opened from the text takes a choice: the next item, with the keys.
    combo.SetOnChange(count);
    NSRect box = ns::bounds(combo.GetObjectID());
    int tx, ty;
    ScreenPointOf(combo.GetObjectID(), NSPoint{box.size.width * 0.2, box.size.height / 2}, &tx, &ty);
    EXPECT_TRUE(Xdotool({"mousemove", std::to_string(tx), std::to_string(ty), "sleep", "0.1", "mousedown", "1",
                         "sleep", "0.08", "mouseup", "1", "sleep", "0.4", "key", "Down", "sleep", "0.1", "key",
                         "Return"},
                        [&] { return combo.ItemIndex() == 1 && !OpenComboList(); }))
        << "the next item is chosen and the list closes";
    EXPECT_EQ(combo.Text(), "Format 2");
    EXPECT_GT(changes, 0);
}
}  // namespace
