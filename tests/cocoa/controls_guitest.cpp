// The controls in real GNUstep windows on a private X server: created, clicked or typed into,
// their events reaching C++ and their state read back.
#include "cocoa/CocoaControls.h"
#include "cocoa/CrossPlatform.h"
#include "cocoa/Tools.h"
#include "support/GuiApp.h"
#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace reelwink;
using namespace reelwink::testing;

namespace {

// A namespace-scope initialiser runs before any test, so the display environment is set up first;
// the value itself is never read.
[[maybe_unused]] const bool kXvfb = InstallXvfbEnvironment();

// A small PNG made at test time.
std::string MakePicture(const std::string& name, const std::string& colour)
{
    std::string path = XvfbSandbox() + "/" + name;
    // Uses ImageMagick convert to paint a solid 24 by 24 image; a non-zero exit fails the test,
    // but the path is still returned.
    EXPECT_EQ(RunProgram({"convert", "-size", "24x24", "xc:" + colour, path}), 0);
    return path;
}

// Members initialise in declaration order: the autorelease pool first, then the window, then
// content, which reads the window and must stay after it. count is the shared action handler that
// increments actions.
class GuiTest : public ::testing::Test {
protected:
    objc::AutoreleasePool pool;
    TestWindow window{420, 300};
    id content = window.Content();
    int actions = 0;
    TNotifyEvent count = [this](TOCLocal*) { ++actions; };
};

TEST_F(GuiTest, ButtonClickReachesOnAction)
{
    TCocoaButton button;
    button.SetCaption("Press");
    button.SetBounds(20, 200, 100, 32);
    button.SetOnAction(count);
    button.SetParent(content);
    EXPECT_EQ(ns::superview(button.GetObjectID()), content);
    EXPECT_EQ(button.Caption(), "Press");
    EXPECT_EQ(ns::frame(button.GetObjectID()), NSMakeRect(20, 200, 100, 32));

    // ClickView returns whether the predicate became true while events were processed.
    EXPECT_TRUE(ClickView(button.GetObjectID(), [&] { return actions == 1; }));
    button.SetEnabled(false);
    EXPECT_FALSE(button.Enabled());
    // Its result is ignored, and the predicate holds at once; PumpFor then gives any stray action
    // time to arrive before the count is checked.
    ClickView(button.GetObjectID(), [] { return true; });  // a disabled button sends nothing
    PumpFor(0.3);
    EXPECT_EQ(actions, 1);
}

TEST_F(GuiTest, CheckBoxTogglesByClickKeyAndPerformClick)
{
    TCocoaCheckBox check;
    check.SetBounds(20, 150, 63, 18);
    check.SetCaption("Convert after download");
    check.SetOnAction(count);
    check.SetParent(content);
    EXPECT_GT(ns::frame(check.GetObjectID()).size.width, 63);  // AutoSize fitted the caption
    EXPECT_EQ(check.Width(), 63);                              // the layer keeps what it was given

    EXPECT_TRUE(ClickView(check.GetObjectID(), [&] { return actions == 1; }));
    EXPECT_TRUE(check.Checked());

    // The space key reaches the check box only once it is first responder.
    ns::makeFirstResponder(window.Window(), check.GetObjectID());
    EXPECT_TRUE(PressKey("space", [&] { return actions == 2; }));
    EXPECT_FALSE(check.Checked());

    // performClick runs the action synchronously, so the count is 3 without pumping events.
    ns::performClick(check.GetObjectID(), nullptr);
    EXPECT_EQ(actions, 3);
    EXPECT_TRUE(check.Checked());
    ns::setAllowsMixedState(check.GetObjectID(), 1);
    ns::setState(check.GetObjectID(), ns::NSMixedState);
    // Checked is true only for the on state; mixed reads as unchecked.
    EXPECT_FALSE(check.Checked());
}

TEST_F(GuiTest, RadioButtonsFormGroupsPerParent)
{
    TCocoaBox box1, box2;
    box1.SetBounds(10, 10, 190, 120);
    box2.SetBounds(210, 10, 190, 120);
    box1.SetParent(content);
    box2.SetParent(content);
    std::vector<std::unique_ptr<TCocoaRadioButton>> radios;
    std::vector<std::string> clicked;
    for (int i = 0; i < 4; ++i) {
        auto r = std::make_unique<TCocoaRadioButton>();
        r->SetCaption(std::string("Choice ") + char('A' + i));
        // Rows sit at y 70, 45 and 20 for i 0 to 2; i 3 goes back to 70, but in the second box.
        r->SetBounds(10, 70 - 25 * (i % 3), 61, 18);
        // i is captured by value, so each handler logs its own letter, and clicked by reference.
        r->SetOnAction([&clicked, i](TOCLocal*) { clicked.push_back(std::string(1, char('A' + i))); });
        r->SetParent(i < 3 ? box1.SelfAsView() : box2.SelfAsView());
        radios.push_back(std::move(r));
    }
    auto states = [&] {
        std::string s;
        for (auto& r : radios)
            s += r->Checked() ? '1' : '0';
        return s;
    };
    radios[0]->SetChecked(true);
    radios[3]->SetChecked(true);
    // Checking D in box2 leaves A in box1 checked: each box holds its own group.
    EXPECT_EQ(states(), "1001");

    EXPECT_TRUE(ClickView(radios[1]->GetObjectID(), [&] { return clicked.size() == 1; }));
    EXPECT_EQ(states(), "0101");
    EXPECT_EQ(clicked, (std::vector<std::string>{"B"}));

    // A click on the checked button keeps it checked (GNUstep alone would turn it off).
    EXPECT_TRUE(ClickView(radios[1]->GetObjectID(), [&] { return clicked.size() == 2; }));
    EXPECT_EQ(states(), "0101");

    ns::performClick(radios[2]->GetObjectID(), nullptr);
    // C unchecks B in the same box, while D in the other box is unaffected.
    EXPECT_EQ(states(), "0011");
}

TEST_F(GuiTest, LabelProgressBarBoxImageAndScrollViewKeepTheirState)
{
    TCocoaLabel label;
    label.SetBounds(20, 250, 38, 17);
    label.SetText("Downloaded 42 %");
    label.SetParent(content);
    EXPECT_EQ(label.Text(), "Downloaded 42 %");
    // The frame grows past the 38 given, to fit the text.
    EXPECT_GT(ns::frame(label.GetObjectID()).size.width, 38);
    EXPECT_FALSE(ns::isEditable(label.GetObjectID()));
    EXPECT_FALSE(ns::drawsBackground(label.GetObjectID()));
    label.SetAlignment(NSRightTextAlignment);
    EXPECT_EQ(label.Alignment(), NSRightTextAlignment);

    TCocoaProgressBar bar;
    bar.SetBounds(20, 220, 200, 20);
    bar.SetParent(content);
    // A new bar runs from 0 to 100.
    EXPECT_DOUBLE_EQ(bar.Min(), 0);
    EXPECT_DOUBLE_EQ(bar.Max(), 100);
    bar.SetPosition(42);
    EXPECT_DOUBLE_EQ(bar.Position(), 42);
    EXPECT_FALSE(bar.Indeterminate());

    TCocoaBox box;
    box.SetBounds(240, 150, 160, 100);
    box.SetHasBorders(true);
    EXPECT_TRUE(box.HasBorders());
    box.SetHasBorders(false);
    EXPECT_FALSE(box.HasBorders());
    box.SetParent(content);

    auto picture = std::make_unique<TCocoaPicture>(MakePicture("red.png", "red"));
    ASSERT_NE(picture->GetObjectID(), nullptr);
    EXPECT_EQ(ns::imageSize(picture->GetObjectID()), (NSSize{24, 24}));
    TCocoaImage image;
    image.SetBounds(20, 20, 48, 48);
    image.SetPicture(picture.get());
    image.SetParent(content);
    EXPECT_EQ(ns::imageViewImage(image.GetObjectID()), picture->GetObjectID());
    picture.reset();  // the image view keeps the image
    // Drawing after the picture's owner is gone would touch a freed image if the view had not kept
    // its own reference.
    ns::display(content);
    EXPECT_NE(ns::imageViewImage(image.GetObjectID()), nullptr);

    TCocoaPicture missing(XvfbSandbox() + "/missing.png");
    // A missing file yields a nil instance rather than an error.
    EXPECT_EQ(missing.GetObjectID(), nullptr);

    TCocoaScrollView scroll;
    scroll.SetBounds(100, 20, 120, 80);
    scroll.SetParent(content);
    EXPECT_EQ(ns::frame(scroll.GetObjectID()), NSMakeRect(100, 20, 120, 80));
    scroll.SetVisible(false);
    EXPECT_FALSE(scroll.Visible());
}

TEST_F(GuiTest, AnchorsFollowTheWindowWhenItGrows)
{
    TCocoaButton fixed, right, stretched;
    fixed.SetBounds(10, 10, 80, 30);
    right.SetBounds(300, 10, 80, 30);
    right.SetAnchors({akRight, akTop});
    stretched.SetBounds(10, 100, 400, 30);
    stretched.SetAnchors({akLeft, akRight, akTop});
    for (auto* b : {&fixed, &right, &stretched})
        b->SetParent(content);
    // The content grows from 420 by 300 to 520 by 340, that is 100 wider and 40 taller.
    ns::setContentSize(window.Window(), NSSize{520, 340});
    // The coordinates are bottom-up, so keeping the distance to the top moves y from 10 to 50.
    EXPECT_EQ(ns::frame(fixed.GetObjectID()).origin, (NSPoint{10, 50}));  // kept its distance to the top
    // Anchored right, it keeps its distance to the right edge: x goes from 300 to 400, and y to 50
    // as before.
    EXPECT_EQ(ns::frame(right.GetObjectID()).origin, (NSPoint{400, 50}));
    // Anchored on both sides, it widens by the 100 the window gained: 400 becomes 500.
    EXPECT_EQ(ns::frame(stretched.GetObjectID()).size.width, 500);
    EXPECT_EQ(right.Left(), 300);  // the layer reads back what it was given
}

TEST_F(GuiTest, ControlsOutlivedOrOutlivingTheirParentNeverMessageADeadObject)
{
    // alloc plus init gives the test the only reference, so the release below destroys the view.
    id holder = ns::initWithFrame(ns::alloc.To(objc::ClassNamed("NSView")), NSMakeRect(0, 0, 100, 100));
    auto label = std::make_unique<TCocoaLabel>();
    label->SetParent(holder);
    ns::release(holder);  // the parent goes, and with it the label's instance
    // The label's instance was cleared when its parent went, so SetText afterwards has nothing to
    // message.
    EXPECT_EQ(label->GetObjectID(), nullptr);
    label->SetText("nobody sees this");
    label.reset();

    auto button = std::make_unique<TCocoaButton>();
    button->SetParent(content);
    // The extra retain keeps the instance alive after its C++ object is destroyed.
    id instance = ns::retain(button->GetObjectID());
    button.reset();  // removed from the window; the extra reference keeps the instance
    // Destroying the C++ object took the view out of its superview.
    EXPECT_EQ(ns::superview(instance), nullptr);
    ns::performClick(instance, nullptr);  // its action reaches no C++ object any more
    ns::release(instance);
}

TEST_F(GuiTest, ClipboardAndCocoaHelpers)
{
    id pasteboard = ns::generalPasteboard();
    // Declaring types empties the pasteboard, so the clipboard reads as an empty string.
    ns::declareTypes_owner(pasteboard, ns::arrayWithObject(ns::NSStringPboardTypeValue()), nullptr);
    EXPECT_EQ(GetClipboard(), "");
    // The check mark tests that non-ASCII text comes back intact as UTF-8.
    ns::setString_forType(pasteboard, NSSTRp("https://example.org/watch?v=1 ✓"), ns::NSStringPboardTypeValue());
    EXPECT_EQ(GetClipboard(), "https://example.org/watch?v=1 ✓");

    id menu = ns::initWithTitle(ns::alloc.To(objc::ClassNamed("NSMenu")), NSSTRp("File"));
    id item = ns::initWithTitle_action_keyEquivalent(ns::alloc.To(objc::ClassNamed("NSMenuItem")), NSSTRp("Open"),
                                                     objc::Selector("openList:"), NSSTRp(""));
    ns::addItem(menu, item);
    SetMenuItemShortCut(item, "o", ns::NSCommandKeyMask | ns::NSShiftKeyMask);
    EXPECT_EQ(NSToString(ns::keyEquivalent(item)), "o");
    EXPECT_EQ(ns::keyEquivalentModifierMask(item), ns::NSCommandKeyMask | ns::NSShiftKeyMask);
    SetMenuItemEnabled(item, false);
    // Disabling an item turns off the menu's autoenabling, which would otherwise let validation
    // enable the item again.
    EXPECT_FALSE(ns::autoenablesItems(menu));
    EXPECT_FALSE(ns::menuItemIsEnabled(item));
    SetMenuItemEnabled(item, true);
    EXPECT_TRUE(ns::menuItemIsEnabled(item));
    ns::release(item);
    ns::release(menu);

    ns::setFrameOrigin(window.Window(), NSPoint{50, 123});
    // GetFormTop reads the y of the window frame's origin here.
    EXPECT_DOUBLE_EQ(GetFormTop(window.Window()), 123);
    EXPECT_EQ(NSApp(), GuiApplication());
}

// One window holding every control, written to the build folder for a person to look at.
TEST_F(GuiTest, ScreenshotOfEveryControl)
{
    ns::setContentSize(window.Window(), NSSize{460, 330});
    // H is the content height that CorrectTopValue takes with each control's height and offset
    // from the top to give a bottom-up y.
    const float H = 330;
    // Placed first and captioned afterwards, so that AutoSize fits the controls to their texts.
    TCocoaLabel title;
    title.SetBounds(16, CorrectTopValue(H, 17, 12), 38, 17);
    title.SetText("Every control of the toolkit");
    TCocoaButton button;
    button.SetBounds(16, CorrectTopValue(H, 32, 40), 110, 32);
    button.SetCaption("Download");
    TCocoaButton textured;
    textured.SetBounds(136, CorrectTopValue(H, 32, 40), 110, 32);
    textured.SetCaption("Textured");
    textured.SetBezelStyle(ns::NSTexturedSquareBezelStyle);
    TCocoaCheckBox check;
    check.SetBounds(16, CorrectTopValue(H, 18, 86), 63, 18);
    check.SetCaption("Convert after download");
    check.SetChecked(true);
    TCocoaBox box;
    box.SetHasBorders(true);
    box.SetBounds(16, CorrectTopValue(H, 110, 116), 230, 110);
    std::vector<std::unique_ptr<TCocoaRadioButton>> radios;
    for (int i = 0; i < 3; ++i) {
        auto r = std::make_unique<TCocoaRadioButton>();
        r->SetBounds(12, 70 - 26 * i, 61, 18);
        r->SetCaption(std::string("Quality ") + char('1' + i));
        r->SetParent(box.SelfAsView());
        radios.push_back(std::move(r));
    }
    radios[1]->SetChecked(true);
    TCocoaProgressBar bar;
    bar.SetBounds(16, CorrectTopValue(H, 20, 240), 230, 20);
    bar.SetPosition(65);
    TCocoaLabel status;
    status.SetBounds(16, CorrectTopValue(H, 17, 266), 38, 17);
    status.SetText("65 % of 12.4 Mb");
    TCocoaPicture picture(MakePicture("logo.png", "steelblue"));
    TCocoaImage image;
    image.SetBounds(270, CorrectTopValue(H, 64, 40), 64, 64);
    image.SetPicture(&picture);
    TCocoaScrollView scroll;
    scroll.SetBounds(270, CorrectTopValue(H, 150, 116), 170, 150);
    // The border and scroller are set directly on the object Super() returns.
    ns::setScrollBorderType(scroll.Super(), ns::NSBezelBorder);
    ns::setHasVerticalScroller(scroll.Super(), 1);
    // Parenting happens only after every caption is set, as the comment above requires.
    for (TNSView<CocoaLabel>* v : {&title, &status})
        v->SetParent(content);
    for (auto* v : {&button, &textured})
        v->SetParent(content);
    check.SetParent(content);
    box.SetParent(content);
    bar.SetParent(content);
    image.SetParent(content);
    scroll.SetParent(content);
    EXPECT_TRUE(radios[1]->Checked());
    EXPECT_FALSE(radios[0]->Checked());
    // The window is drawn and events pumped so the pixels reach the X server before import reads
    // them.
    ns::displayWindow(window.Window());
    PumpFor(0.5);

    int x, y, w, h;
    ScreenRectOf(window.Window(), &x, &y, &w, &h);
    std::filesystem::path dir = std::filesystem::path(RW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    std::string file = (dir / "controls.png").string();
    std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                           std::to_string(y);
    // ImageMagick import grabs the root window of the private display and crops it to the window's
    // screen rectangle; +repage drops the leftover page offset.
    ASSERT_EQ(RunProgram({"import", "-display", XvfbDisplay(), "-window", "root", "-crop", geometry, "+repage", file}), 0);
    // A file over 1000 bytes shows that something was drawn and written.
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
}

}  // namespace

namespace {

// A text cell that draws an icon (a red square) at its right end when it shows "OK", as the
// grid's status cell does; registered through the bridge like it.
struct RWIconCell : objc::IObjectiveC {
    static constexpr const char* ClassName = "RWIconCell";
    // Instances of the registered class inherit NSTextFieldCell's behaviour and override only the
    // exported method.
    static constexpr const char* SuperClassName = "NSTextFieldCell";
    virtual void drawInteriorWithFrame(NSRect cellFrame, id inView) = 0;
    static std::vector<objc::MethodSpec> Methods()
    {
        // Exports drawInteriorWithFrame so that Objective-C calls to it reach the C++ override.
        return {RW_OBJC_EXPORT(RWIconCell, drawInteriorWithFrame, "cellFrame, inView")};
    }
    static std::vector<std::string> Protocols() { return {}; }
};

class TIconCell : public TOCLocalEx<RWIconCell> {
public:
    // Super() is initialised and adopted as this object's instance.
    TIconCell() { UpdateObjectID(ns::init(Super())); }
    // The instance is detached before release, so nothing reaches this object while it is being
    // destroyed.
    ~TIconCell() override { ns::release(DetachObjectID()); }
    void drawInteriorWithFrame(NSRect cellFrame, id inView) override
    {
        // The superclass draws the text first, and the icon is painted over it.
        ns::drawInteriorWithFrame_inView(Super(), cellFrame, inView);
        // Counts every draw routed to this C++ object, including draws of its copies.
        ++Drawn;
        // The text is read from Super(), the instance being drawn, so a copy is judged by its own
        // text.
        if (NSToString(ns::cellStringValue(Super())) != "OK")  // the text of the cell drawn
            return;
        ns::setFill(ns::redColor());
        // A square 16 points wide, 2 points in from the right edge and inset 2 points at top and
        // bottom.
        ns::fillRect(NSMakeRect(cellFrame.origin.x + cellFrame.size.width - 18, cellFrame.origin.y + 2, 16,
                                cellFrame.size.height - 4));
    }
    int Drawn = 0;
};

TEST_F(GuiTest, ACopiedCellDrawsThroughItsObject)
{
    TIconCell cell;
    ns::setCellStringValue(cell.GetObjectID(), NSSTRp("Error"));
    // GNUstep copies cells to track clicks and to edit; the copy shows another item's status.
    id copy = ns::copy(cell.GetObjectID());
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, cell.GetObjectID());
    ns::setCellStringValue(copy, NSSTRp("OK"));

    auto draw = [&](id which, double y) {
        ns::lockFocus(content);
        ns::drawWithFrame_inView(which, NSMakeRect(20, y, 200, 24), content);
        ns::unlockFocus(content);
        ns::flushWindow(window.Window());
    };
    draw(cell.GetObjectID(), 200);
    draw(copy, 150);
    // Drawn is 2 although only one C++ object exists, so the copy dispatched through it.
    EXPECT_EQ(cell.Drawn, 2);  // both drew through the object
    ScreenImage picture = CaptureWindow(window.Window(), "copied_cell");
    // The row drawn at y 200 with height 24 ends 224 from the bottom, so subtracting 224 from the
    // height gives its top in the top-down capture. The 20 columns from 200 cover the icon, which
    // spans 202 to 218.
    ScreenImage original = CaptureView(content).Crop(200, static_cast<int>(ns::bounds(content).size.height) - 224, 20, 24);
    ScreenImage copied = CaptureView(content).Crop(200, static_cast<int>(ns::bounds(content).size.height) - 174, 20, 24);
    // 40 is the colour tolerance, and more than 30% red means the icon is there.
    EXPECT_GT(copied.ShareOf({255, 0, 0}, 40), 0.3);  // the copy shows "OK" and its icon
    EXPECT_LT(original.ShareOf({255, 0, 0}, 40), 0.01);  // the original shows "Error": no icon
    (void)picture;

    // The copy goes first, then the object: nothing is left pointing at either.
    ns::release(copy);
    // Releasing the copy removes it from the object's list of copies.
    EXPECT_TRUE(cell.Copies().empty());
    id second = ns::copy(cell.GetObjectID());
    EXPECT_EQ(cell.Copies().size(), 1u);
    {
        auto gone = std::make_unique<TIconCell>();
        // This copy outlives the object it came from.
        id orphan = ns::copy(gone->GetObjectID());
        gone.reset();
        ns::lockFocus(content);
        // With its object gone, the copy falls back to the superclass drawing.
        ns::drawWithFrame_inView(orphan, NSMakeRect(20, 100, 200, 24), content);  // plain drawing, no crash
        ns::unlockFocus(content);
        ns::release(orphan);
    }
    ns::release(second);
}

}  // namespace

namespace {

// The top edge of a framed area: for each column, the first row from the top whose pixel differs
// from the fill colour; -1 for a column with none.
std::vector<int> TopEdge(const ScreenImage& image, ScreenImage::Pixel fill)
{
    std::vector<int> edge;
    for (int x = 0; x < image.Width; ++x) {
        int found = -1;
        // Only the upper half is searched, so the bottom border is never taken for the top.
        for (int y = 0; y < image.Height / 2 && found < 0; ++y) {
            ScreenImage::Pixel p = image.At(x, y);
            // A summed difference of over 20 across the three channels counts as a different
            // pixel.
            if (std::abs(p.R - fill.R) + std::abs(p.G - fill.G) + std::abs(p.B - fill.B) > 20)
                found = y;
        }
        edge.push_back(found);
    }
    return edge;
}

TEST_F(GuiTest, ABoxWithoutTitleDrawsItsWholeBorder)
{
    TCocoaBox box;
    box.SetBounds(40, 60, 300, 140);
    box.SetHasBorders(true);
    box.SetParent(content);
    PumpFor(0.3);
    ScreenImage picture = CaptureView(box.GetObjectID());
    CaptureWindow(window.Window(), "box_border");
    ASSERT_FALSE(picture.Empty());
    // The centre pixel stands for the box's fill.
    const ScreenImage::Pixel fill = picture.At(picture.Width / 2, picture.Height / 2);
    // The border's top line runs through every column between the corners at one height: no
    // gap is left where a title would stand.
    std::vector<int> edge = TopEdge(picture, fill);
    std::map<int, int> rows;  // the border's row is the one most columns agree on
    for (int y : edge)
        ++rows[y];
    // The most common row wins, so stray columns that found the edge elsewhere do not set the
    // line.
    const int line = std::max_element(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    int gaps = 0;
    // 8 columns are skipped at each side to leave the corners out.
    for (int x = 8; x < picture.Width - 8; ++x)
        if (edge[x] < 0 || std::abs(edge[x] - line) > 1)
            ++gaps;
    EXPECT_GE(line, 0);
    EXPECT_EQ(gaps, 0);
}

}  // namespace
