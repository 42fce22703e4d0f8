// The edit field, combo box and spin edit in a real GNUstep window: typed into, chosen from,
// stepped, with their events counted and their state read back.
#include "cocoa/CocoaControls.h"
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
    EXPECT_EQ(ns::frame(spin.Editor().GetObjectID()), NSMakeRect(20, 200, 85, 22));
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
    ScreenPointOf(combo.GetObjectID(), NSPoint{box.size.width / 2, -ns::itemHeight(combo.GetObjectID()) * 2.5}, &ix,
                  &iy);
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
}  // namespace
