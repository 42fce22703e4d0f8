// The edit field, combo box and spin edit against the recording fake: creation sequences, the
// combo box's item and index rules, the spin edit's layout and when OnChange fires.
#include "cocoa/CocoaControls.h"
#include "support/FakeCocoa.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace reelwink;
using reelwink::testing::FakeCocoa;
using Log = std::vector<std::string>;

namespace {

class TextControlsTest : public ::testing::Test {
protected:
    FakeCocoa fake;
    int changes = 0;
    TNotifyEvent count = [this](TOCLocal*) { ++changes; };

    Log ControlCreation(id self, std::vector<std::string> rest) const
    {
        std::string name = fake.NameOf(self);
        Log log{"init", "setAutoresizingMask: 12", "setTarget: " + name, "setAction: DoAction:"};
        log.insert(log.end(), rest.begin(), rest.end());
        return log;
    }
    // The user typed: the field now shows text, and Cocoa reports the change.
    void Type(const TCocoaEdit& field, const std::string& text)
    {
        fake.Answer(field.GetObjectID(), "stringValue", objc::NSSTR(text));
        fake.Deliver(field.GetObjectID(), "textDidChange:", nullptr);
    }
    // The messages of the object that change something (getters left out).
    Log Commands(id object) const
    {
        Log out;
        for (const std::string& m : fake.Messages(object))
            if (m.find(':') != std::string::npos || m == "sizeToFit" || m == "removeAllItems" || m == "release")
                out.push_back(m);
        return out;
    }
};

TEST_F(TextControlsTest, EditIsItsOwnDelegateAndRaisesOnChangeForTypingAndCode)
{
    TCocoaEdit edit;
    id self = edit.GetObjectID();
    // The cell is asked for last, to keep a long text on one scrolled line.
    EXPECT_EQ(fake.Messages(self),
              ControlCreation(self, {"setFrame: (0, 0, 96, 22)", "setDelegate: " + fake.NameOf(self), "cell"}));
    EXPECT_FALSE(edit.AutoSize());

    edit.SetText("no handler");  // nothing to call
    Type(edit, "x");
    edit.SetOnChange([&](TOCLocal* sender) {
        EXPECT_EQ(sender, &edit);
        ++changes;
    });
    fake.ClearMessages();
    edit.SetText("https://example.org");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Commands(self), (Log{"setStringValue: \"https://example.org\""}));
    EXPECT_EQ(edit.Text(), "https://example.org");
    Type(edit, "https://example.org/");
    EXPECT_EQ(changes, 2);

    edit.SetAutoSize(true);
    fake.ClearMessages();
    edit.SetText("wide");
    EXPECT_EQ(Commands(self), (Log{"setStringValue: \"wide\"", "sizeToFit"}));
    EXPECT_EQ(changes, 3);

    id formatter = fake.NewObject("NSNumberFormatter", "Formatter");
    edit.SetFormatter(formatter);
    EXPECT_EQ(edit.Formatter(), formatter);
}

TEST_F(TextControlsTest, EditBeingTypedIntoKeepsItsEditorAndSelection)
{
    TCocoaEdit edit;
    id editor = fake.NewObject("NSTextView", "FieldEditor");
    fake.Answer(edit.GetObjectID(), "currentEditor", editor);
    fake.Answer(editor, "string", objc::NSSTR("12"));
    EXPECT_EQ(edit.Text(), "12");  // the text being typed, not the cell's last value
    fake.ClearMessages();

    edit.SetText("12");  // what the field already shows: no message that would end the edit
    edit.SetText("7");   // a different text goes into the editor
    EXPECT_EQ(Commands(edit.GetObjectID()), Log{});
    EXPECT_EQ(Commands(editor), (Log{"setString: \"7\""}));
}

TEST_F(TextControlsTest, ComboBoxIsCreatedInOrder)
{
    TCocoaComboBox combo;
    id self = combo.GetObjectID();
    EXPECT_EQ(fake.Messages(self),
              ControlCreation(self, {"setFrame: (0, 0, 96, 26)", "setUsesDataSource: NO",
                                     "setDelegate: " + fake.NameOf(self), "setNumberOfVisibleItems: 8",
                                     "setButtonBordered: YES", "setCompletes: YES", "setEditable: NO"}));
    EXPECT_EQ(combo.DropDownCount(), 8);
    EXPECT_EQ(&combo.Items(), &combo);
}

TEST_F(TextControlsTest, ComboBoxKeepsObjectsItDoesNotOwnBesideItsItems)
{
    TCocoaComboBox combo;
    id self = combo.GetObjectID();
    int x = 0, y = 0;
    fake.ClearMessages();
    combo.Items().AddObject("a", &x);
    combo.Items().Add("b");
    combo.Items().AddObject("a", &y);
    EXPECT_EQ(Commands(self), (Log{"addItemWithObjectValue: \"a\"", "addItemWithObjectValue: \"b\"",
                                   "addItemWithObjectValue: \"a\""}));
    // Cocoa's side of the list, as the fake cannot keep it.
    fake.Answer(self, "numberOfItems", 3LL);
    int index = 0;
    for (const char* text : {"a", "b", "a"})
        fake.Answer(self, "itemObjectValueAtIndex: " + std::to_string(index++), objc::NSSTR(text));
    EXPECT_EQ(combo.Count(), 3);
    EXPECT_EQ(combo.IndexOf("a"), 0);
    EXPECT_EQ(combo.IndexOf("b"), 1);
    EXPECT_EQ(combo.IndexOf("A"), -1);
    EXPECT_EQ(combo.IndexOf("c"), -1);
    EXPECT_EQ(combo.GetItem(2), "a");
    EXPECT_EQ(combo.GetObject(0), &x);
    EXPECT_EQ(combo.GetObject(1), nullptr);
    EXPECT_EQ(combo.GetObject(2), &y);
    EXPECT_THROW(combo.GetObject(3), std::out_of_range);
    EXPECT_THROW(combo.GetObject(-1), std::out_of_range);

    fake.ClearMessages();
    combo.Items().Clear();
    EXPECT_EQ(Commands(self), (Log{"removeAllItems"}));
    EXPECT_THROW(combo.GetObject(0), std::out_of_range);
    x = 1;  // the objects themselves are untouched
}

TEST_F(TextControlsTest, ComboBoxItemIndexRules)
{
    struct Case {
        long long selectedBefore;  // what Cocoa reports before the write
        int written;
        long long selectedAfter;
        Log sent;
    } cases[] = {
        {2, -1, -1, {"deselectItemAtIndex: 2"}},
        {-1, -1, -1, {}},
        {2, -5, -1, {"deselectItemAtIndex: 2"}},
        {0, -1, -1, {"deselectItemAtIndex: 0"}},
        // A selection is shown in the field: GNUstep does not show it by itself.
        {-1, 1, 1, {"selectItemAtIndex: 1", "setObjectValue: Item1"}},
        // Beyond the list: passed on unchecked; Cocoa ignores it and nothing else is sent.
        {-1, 7, -1, {"selectItemAtIndex: 7"}},
    };
    for (const Case& c : cases) {
        TCocoaComboBox combo;
        id self = combo.GetObjectID();
        id item = fake.NewObject("NSString", "Item1");
        fake.Answer(self, "objectValueOfSelectedItem", item);
        fake.Answer(self, "indexOfSelectedItem", c.selectedBefore);
        EXPECT_EQ(combo.ItemIndex(), c.selectedBefore);
        fake.ClearMessages();
        if (c.written >= 0)
            fake.Answer(self, "indexOfSelectedItem", c.selectedAfter);
        combo.SetItemIndex(c.written);
        EXPECT_EQ(Commands(self), c.sent) << c.selectedBefore << " " << c.written;
    }
}

// OnChange tells of a new selected item once. While the list is open GNUstep reports the item
// selected as it opens and every row the arrow keys pass; those wait for the list to close, and a
// list closed without a choice (its field still shows the old item's text) takes its item back.
TEST_F(TextControlsTest, ComboBoxRaisesOnChangeOnlyForANewSelection)
{
    TCocoaComboBox combo;
    id self = combo.GetObjectID();
    for (const char* selector :
         {"comboBoxSelectionDidChange:", "comboBoxSelectionIsChanging:", "comboBoxWillPopUp:", "comboBoxWillDismiss:"})
        fake.Deliver(self, selector, nullptr);  // no handler: nothing
    combo.SetOnChange(count);
    fake.Answer(self, "stringValue", objc::NSSTR("One"));
    fake.Answer(self, "itemObjectValueAtIndex:", objc::NSSTR("One"));
    struct Step {
        const char* why;
        int selected;  // what the cell answers from now on
        const char* delivered;
        int changes;  // in all, after the step
    } steps[] = {
        {"nothing selected yet", 0, "comboBoxSelectionIsChanging:", 0},
        {"a new selection", 1, "comboBoxSelectionDidChange:", 1},
        {"the same one again", 1, "comboBoxSelectionDidChange:", 1},
        {"the list opens", 1, "comboBoxWillPopUp:", 1},
        {"it selects its item as it opens", 1, "comboBoxSelectionDidChange:", 1},
        {"a row passed with the arrow keys", 2, "comboBoxSelectionDidChange:", 1},
        {"closed on that row, which the field shows", 2, "comboBoxWillDismiss:", 2},
        {"opened again", 2, "comboBoxWillPopUp:", 2},
        {"a row passed", 3, "comboBoxSelectionDidChange:", 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        fake.Answer(self, "indexOfSelectedItem", NSInteger{s.selected});
        fake.Deliver(self, s.delivered, nullptr);
        EXPECT_EQ(changes, s.changes);
    }
    // Closed by Escape: the field shows another text than the row's; the earlier item is selected
    // again, and nothing changed.
    fake.Answer(self, "itemObjectValueAtIndex:", objc::NSSTR("Three"));
    fake.ClearMessages();
    fake.Deliver(self, "comboBoxWillDismiss:", nullptr);
    const Log sent = Commands(self);
    EXPECT_NE(std::find(sent.begin(), sent.end(), "selectItemAtIndex: 2"), sent.end()) << ::testing::PrintToString(sent);
    EXPECT_EQ(changes, 2);
}

// --- spin edit ---

struct Rect {
    float x, y, w, h;
};
std::string FrameOf(const Rect& r)
{
    auto n = [](float v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        return std::string(buf);
    };
    return "setFrame: (" + n(r.x) + ", " + n(r.y) + ", " + n(r.w) + ", " + n(r.h) + ")";
}

TEST_F(TextControlsTest, SpinEditIsAStepperWithAFieldAndAnIntegerFormatter)
{
    TCocoaSpinEdit spin;
    id stepper = spin.GetObjectID();
    id field = spin.Editor().GetObjectID();
    id formatter = spin.Editor().Formatter();
    ASSERT_NE(formatter, nullptr);
    EXPECT_EQ(fake.Messages(formatter),
              (Log{"init", "setNumberStyle: 0", "setFormatterBehavior: 1040", "setGeneratesDecimalNumbers: NO",
                   "setAllowsFloats: NO", "setAlwaysShowsDecimalSeparator: NO", "setHasThousandSeparators: NO"}));
    EXPECT_EQ(Commands(stepper), (Log{"setAutoresizingMask: 12", "setTarget: " + fake.NameOf(stepper),
                                      "setAction: DoAction:", "setMinValue: 0", "setMaxValue: 100",
                                      "setValueWraps: NO", "setFrame: (91, 0, 15, 22)"}));
    Log fieldLog = Commands(field);
    EXPECT_EQ(fieldLog.at(fieldLog.size() - 2), "setFormatter: " + fake.NameOf(formatter));
    EXPECT_EQ(fieldLog.back(), "setFrame: (0, 0, 87, 22)");
    EXPECT_EQ(spin.Min(), 0);
    EXPECT_EQ(spin.Max(), 100);

    fake.ClearMessages();
    spin.SetMin(1);
    spin.SetMax(8);
    EXPECT_EQ(Commands(stepper), (Log{"setMinValue: 1", "setMaxValue: 8"}));
    EXPECT_EQ(Commands(formatter), (Log{"setMinimum: NSNumber(1)", "setMaximum: NSNumber(8)"}));
    EXPECT_EQ(fake.ClassMessages().back(), "+[NSNumber numberWithInt: 8]");
    EXPECT_EQ(spin.Min(), 1);
    EXPECT_EQ(spin.Max(), 8);
    fake.Answer(stepper, "minValue", 1.6);  // read back rounded to the nearest integer
    EXPECT_EQ(spin.Min(), 2);
}

TEST_F(TextControlsTest, SpinEditLaysOutFieldAndStepperTogether)
{
    struct Case {
        const char* what;
        std::function<void(TCocoaSpinEdit&)> place;
        Rect field, stepper;
    } cases[] = {
        {"new", [](TCocoaSpinEdit&) {}, {0, 0, 87, 22}, {91, 0, 15, 22}},
        {"SetBounds", [](TCocoaSpinEdit& s) { s.SetBounds(10, 20, 100, 22); }, {10, 20, 81, 22}, {95, 20, 15, 22}},
        // The order the preferences window uses: Top, Left, then Width.
        {"Top, Left, Width",
         [](TCocoaSpinEdit& s) {
             s.SetTop(20);
             s.SetLeft(10);
             s.SetWidth(100);
         },
         {10, 20, 81, 22},
         {95, 20, 15, 22}},
        // Left after Width leaves the field no room: the stepper's rectangle is what reads back.
        {"Width, Left",
         [](TCocoaSpinEdit& s) {
             s.SetWidth(100);
             s.SetLeft(10);
         },
         {10, 0, 0, 22},
         {10, 0, 15, 22}},
    };
    for (const Case& c : cases) {
        TCocoaSpinEdit spin;
        c.place(spin);
        EXPECT_EQ(Commands(spin.Editor().GetObjectID()).back(), FrameOf(c.field)) << c.what;
        EXPECT_EQ(Commands(spin.GetObjectID()).back(), FrameOf(c.stepper)) << c.what;
        EXPECT_EQ(spin.Left(), c.stepper.x) << c.what;
        EXPECT_EQ(spin.Top(), c.stepper.y) << c.what;
        EXPECT_EQ(spin.Width(), c.stepper.w) << c.what;
        EXPECT_EQ(spin.Height(), c.stepper.h) << c.what;
    }
}

TEST_F(TextControlsTest, SpinEditPositionSetsStepperAndFieldAndRaisesOnChangeOnce)
{
    TCocoaSpinEdit spin;
    spin.SetOnChange([&](TOCLocal* sender) {
        EXPECT_EQ(sender, &spin);
        ++changes;
    });
    fake.ClearMessages();
    spin.SetPosition(7);
    // Writing the field does not come back as typing: one setIntValue:, one OnChange.
    EXPECT_EQ(Commands(spin.GetObjectID()), (Log{"setIntValue: 7"}));
    EXPECT_EQ(Commands(spin.Editor().GetObjectID()), (Log{"setStringValue: \"7\""}));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(spin.Position(), 7);

    spin.SetPosition(-40);  // not clamped to the range; written as given
    EXPECT_EQ(spin.Editor().Text(), "-40");
    EXPECT_EQ(spin.Position(), -40);
    EXPECT_EQ(changes, 2);
}

TEST_F(TextControlsTest, SpinEditTakesTypedIntegersOnly)
{
    struct Case {
        const char* typed;
        bool taken;
        int position;
    } cases[] = {
        {"1", true, 1},         {"12", true, 12},           {"007", true, 7},
        {"+5", true, 5},        {"-3", true, -3},           {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN}, {"", false, 0},     {"a", false, 0},
        {"1a", false, 0},       {"1.5", false, 0},          {" 5", false, 0},
        {"5 ", false, 0},       {"+-5", false, 0},          {"-", false, 0},
        {"0x1F", false, 0},     {"$1F", false, 0},          {"99999999999", false, 0},
        {"2147483648", false, 0},
    };
    for (const Case& c : cases) {
        TCocoaSpinEdit spin;
        spin.SetPosition(50);
        changes = 0;
        spin.SetOnChange(count);
        fake.ClearMessages();
        Type(spin.Editor(), c.typed);
        EXPECT_EQ(changes, c.taken ? 1 : 0) << c.typed;
        if (c.taken) {
            EXPECT_EQ(Commands(spin.GetObjectID()), Log{"setIntValue: " + std::to_string(c.position)}) << c.typed;
            EXPECT_EQ(spin.Editor().Text(), std::to_string(c.position)) << c.typed;  // 007 shows 7
        } else {
            EXPECT_EQ(Commands(spin.GetObjectID()), Log{}) << c.typed;
            EXPECT_EQ(spin.Position(), 50) << c.typed;
        }
    }
}

TEST_F(TextControlsTest, SpinEditTypingTwoDigitsRaisesOnChangeTwice)
{
    TCocoaSpinEdit spin;
    spin.SetOnChange(count);
    Type(spin.Editor(), "1");
    Type(spin.Editor(), "12");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(spin.Position(), 12);
}

TEST_F(TextControlsTest, StepperClickWritesTheFieldAndRaisesOnChangeOnce)
{
    TCocoaSpinEdit spin;
    spin.SetPosition(5);
    spin.SetOnChange(count);
    fake.Answer(spin.GetObjectID(), "intValue", 6LL);  // Cocoa stepped up
    fake.Deliver(spin.GetObjectID(), "DoAction:", spin.GetObjectID());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(spin.Editor().Text(), "6");
    EXPECT_EQ(spin.Position(), 6);

    spin.SetDisableEditor(true);  // the field only: the stepper still steps and writes it
    EXPECT_TRUE(spin.DisableEditor());
    EXPECT_EQ(Commands(spin.Editor().GetObjectID()).back(), "setEnabled: NO");
    fake.Answer(spin.GetObjectID(), "intValue", 7LL);
    fake.Deliver(spin.GetObjectID(), "DoAction:", spin.GetObjectID());
    EXPECT_EQ(spin.Editor().Text(), "7");
    EXPECT_EQ(changes, 2);
    for (const std::string& m : fake.Messages(spin.GetObjectID()))
        EXPECT_NE(m.rfind("setEnabled:", 0), 0u) << m;
}

TEST_F(TextControlsTest, SpinEditGoesWithBothPartsAndItsFormatter)
{
    id box = fake.NewObject("NSView", "Box");
    auto spin = std::make_unique<TCocoaSpinEdit>();
    id stepper = spin->GetObjectID();
    id field = spin->Editor().GetObjectID();
    id formatter = spin->Editor().Formatter();
    spin->SetParent(box);
    EXPECT_EQ(fake.Messages(box), (Log{"addSubview: " + fake.NameOf(stepper), "addSubview: " + fake.NameOf(field)}));
    spin.reset();
    EXPECT_TRUE(fake.IsFreed(stepper));
    EXPECT_TRUE(fake.IsFreed(field));
    EXPECT_EQ(fake.Messages(formatter).back(), "release");
}

}  // namespace
