// The toolkit's layers and controls against the recording fake: the messages they send, in
// order, and the state they read back.
#include "cocoa/CocoaControls.h"
#include "support/FakeCocoa.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

using namespace reelwink;
using reelwink::testing::FakeCocoa;
using Log = std::vector<std::string>;

namespace {

// A plain view layer over NSView, to test the view bookkeeping on its own.
RW_OBJC_CLASS(TestPlainView, NSView);
class TTestView : public TNSView<TestPlainView> {
public:
    TTestView() = default;
};

class ToolkitTest : public ::testing::Test {
protected:
    FakeCocoa fake;
    id box = fake.NewObject("NSView", "Box1");
    id otherBox = fake.NewObject("NSView", "Box2");
};

TEST(AnchorMaskTest, EachSetGivesItsAutoresizingMask)
{
    // Each case pairs an anchor set with the AppKit autoresizing mask it must give. For example,
    // {akLeft, akTop} gives 12 = 4 + 8, the flexible right and bottom margins, and {akLeft, akTop,
    // akRight} gives 10 = 2 + 8, width sizable with a flexible bottom margin.
    struct Case {
        TAnchors anchors;
        NSUInteger mask;
    } cases[] = {
        {{}, 0},
        {{akLeft, akTop}, 12},
        {{akLeft, akTop, akRight}, 10},
        {{akLeft, akTop, akBottom}, 20},
        {{akLeft, akTop, akRight, akBottom}, 18},
        {{akRight, akTop}, 9},
        {{akLeft, akBottom}, 36},
        {{akRight, akBottom}, 33},
        {{akLeft, akRight, akBottom}, 34},
    };
    // The mask is streamed on failure so the failing case can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(AnchorMask(c.anchors), c.mask) << c.mask;
}

TEST(CorrectTopValueTest, TurnsATopDistanceIntoACocoaOrigin)
{
    // In each case the result is the first argument minus the other two, minus one. For example,
    // 300 − 17 − 30 − 1 = 252, and all zeros give −1.
    EXPECT_FLOAT_EQ(CorrectTopValue(300, 17, 30), 252);
    EXPECT_FLOAT_EQ(CorrectTopValue(0, 0, 0), -1);
    EXPECT_FLOAT_EQ(CorrectTopValue(100, 22, 8.5f), 68.5f);
}

TEST(TextAlignmentTest, MapsByNameToThePlatformValues)
{
    // The enumerators are matched by name, since the toolkit's values and the platform's need not
    // be equal numbers.
    EXPECT_EQ(PlatformTextAlignment(NSLeftTextAlignment), ns::NSLeftTextAlignment);
    EXPECT_EQ(PlatformTextAlignment(NSCenterTextAlignment), ns::NSCenterTextAlignment);
    EXPECT_EQ(PlatformTextAlignment(NSRightTextAlignment), ns::NSRightTextAlignment);
    // Each of the five alignments must survive a round trip to the platform value and back.
    for (auto a : {NSLeftTextAlignment, NSRightTextAlignment, NSCenterTextAlignment, NSJustifiedTextAlignment,
                   NSNaturalTextAlignment})
        EXPECT_EQ(TextAlignmentFromPlatform(PlatformTextAlignment(a)), a);
}

// A new view gets the default left and top anchors, sent as mask 12, but no setFrame, so its
// bounds read as zeros.
TEST_F(ToolkitTest, NewViewSendsTheDefaultMaskAndNoFrame)
{
    TTestView view;
    // Only these two messages are logged, so the constructor sends nothing else to the instance.
    EXPECT_EQ(fake.Messages(view.GetObjectID()), (Log{"init", "setAutoresizingMask: 12"}));
    EXPECT_EQ(view.Left(), 0);
    EXPECT_EQ(view.Top(), 0);
    EXPECT_EQ(view.Width(), 0);
    EXPECT_EQ(view.Height(), 0);
    EXPECT_EQ(view.Anchors(), (TAnchors{akLeft, akTop}));
}

TEST_F(ToolkitTest, BoundsReadBackTheLastRectangleGiven)
{
    TCocoaButton button;
    // The construction messages are cleared so the log holds only what the setters send.
    fake.ClearMessages();
    button.SetLeft(10);
    // One coordinate changes, yet the whole rectangle is sent, keeping the 96 × 32 size the button
    // was created with.
    EXPECT_EQ(fake.Messages(button.GetObjectID()), (Log{"setFrame: (10, 0, 96, 32)"}));
    EXPECT_EQ(button.Left(), 10);
    button.SetTop(5);
    button.SetWidth(120);
    button.SetHeight(40);
    // Each setter sends a full setFrame, so the last message carries all four values set so far.
    EXPECT_EQ(fake.Messages(button.GetObjectID()).back(), "setFrame: (10, 5, 120, 40)");

    // sizeToFit changes the real frame, not what the layer reads back.
    fake.Answer(button.GetObjectID(), "frame", NSMakeRect(10, 5, 33, 21));
    button.SetAutoSize(true);
    button.SetCaption("Wider caption");
    // The fake answers 33 × 21 for frame, yet 120 × 40 comes back, so Width and Height read the
    // layer's stored rectangle.
    EXPECT_EQ(button.Width(), 120);
    EXPECT_EQ(button.Height(), 40);

    button.SetAnchors({akLeft, akTop, akRight, akBottom});
    EXPECT_EQ(fake.Messages(button.GetObjectID()).back(), "setAutoresizingMask: 18");
    // An empty anchor set is still sent, as mask 0, and not skipped.
    button.SetAnchors({});
    EXPECT_EQ(fake.Messages(button.GetObjectID()).back(), "setAutoresizingMask: 0");
}

TEST_F(ToolkitTest, VisibleIsTheInverseOfHidden)
{
    TTestView view;
    fake.ClearMessages();
    view.SetVisible(false);
    EXPECT_FALSE(view.Visible());
    view.SetVisible(true);
    EXPECT_TRUE(view.Visible());
    // Visible asks the instance with isHidden on each read and negates the answer, so the setter
    // and getter alternate in the log.
    EXPECT_EQ(fake.Messages(view.GetObjectID()), (Log{"setHidden: YES", "isHidden", "setHidden: NO", "isHidden"}));
}

TEST_F(ToolkitTest, TagsAndNextKeyViewReadBackWhatWasSet)
{
    TTestView view, next;
    view.SetNextKeyView(next.SelfAsView());
    EXPECT_EQ(view.NextKeyView(), next.GetObjectID());
    // NextKeyView is read from the instance itself, as the trailing nextKeyView message shows.
    EXPECT_EQ(fake.Messages(view.GetObjectID()).back(), "nextKeyView");
    view.SetTag(7);
    view.SetTagString("seven");
    // The tag object is a plain pointer to the other layer, compared by address when read back.
    view.SetTagObject(&next);
    EXPECT_EQ(view.Tag(), 7);
    EXPECT_EQ(view.TagString(), "seven");
    EXPECT_EQ(view.TagObject(), &next);
}

TEST_F(ToolkitTest, ParentingMovesTheOnlyReference)
{
    auto view = std::make_unique<TTestView>();
    id instance = view->GetObjectID();
    fake.ClearMessages();

    // With no parent yet, clearing the parent sends nothing, not even a release.
    view->SetParent(nullptr);  // unparented: nothing to do
    EXPECT_TRUE(fake.Messages(instance).empty());

    view->SetParent(box);
    // addSubview goes to the box, naming the instance.
    EXPECT_EQ(fake.Messages(box), (Log{"addSubview: " + fake.NameOf(instance)}));
    // The layer then gives up its own reference, so the parent's retain is the only one left.
    EXPECT_EQ(fake.Messages(instance), (Log{"release"}));
    EXPECT_EQ(fake.RetainCount(instance), 1);  // the parent's
    EXPECT_EQ(view->Parent(), box);

    fake.ClearMessages();
    view->SetParent(otherBox);  // moving never lets the instance go in between
    // The retain comes before removeFromSuperview so the count never falls to zero while the view
    // is between parents. The release comes after it has been added to the new box.
    EXPECT_EQ(fake.Messages(instance), (Log{"retain", "removeFromSuperview", "release"}));
    EXPECT_EQ(fake.RetainCount(instance), 1);

    fake.ClearMessages();
    view->SetParent(nullptr);
    // No release follows here, because the retain taken before removal becomes the layer's own
    // reference again.
    EXPECT_EQ(fake.Messages(instance), (Log{"retain", "removeFromSuperview"}));
    EXPECT_EQ(fake.RetainCount(instance), 1);  // the layer's own again
    EXPECT_EQ(view->Parent(), nullptr);
}

// How the instance is freed depends on who holds its single reference.
TEST_F(ToolkitTest, DestroyingFreesTheInstanceWhetherParentedOrNot)
{
    auto parented = std::make_unique<TTestView>();
    auto loose = std::make_unique<TTestView>();
    id parentedId = parented->GetObjectID();
    id looseId = loose->GetObjectID();
    parented->SetParent(box);
    fake.ClearMessages();

    parented.reset();
    // A parented view is only removed from its superview, which drops the parent's reference and
    // frees it.
    EXPECT_EQ(fake.Messages(parentedId), (Log{"removeFromSuperview"}));
    EXPECT_TRUE(fake.IsFreed(parentedId));

    loose.reset();
    // A loose view is freed by releasing the layer's own reference.
    EXPECT_EQ(fake.Messages(looseId), (Log{"release"}));
    EXPECT_TRUE(fake.IsFreed(looseId));
}

TEST_F(ToolkitTest, InstanceFreedByCocoaFirstMakesTheLayerHarmless)
{
    auto view = std::make_unique<TTestView>();
    id instance = view->GetObjectID();
    view->SetParent(box);
    // The parent lets go of its subview (a window closed): the instance goes away.
    objc::Send<void>(instance, objc::Selector("removeFromSuperview"));
    ASSERT_TRUE(fake.IsFreed(instance));
    // The layer notices the instance was freed and reads its id as nil from then on.
    EXPECT_EQ(view->GetObjectID(), nullptr);
    // Objective-C ignores messages to nil, so the setter sends nothing.
    view->SetLeft(3);  // a message to nil: nothing happens
    view.reset();      // and destroying sends nothing to the freed instance
}

TEST_F(ToolkitTest, AutoSizeSizesOnceWhenTurnedOn)
{
    TCocoaButton button;
    fake.ClearMessages();
    // Turning auto-size on when it is already on sizes nothing again, so only one sizeToFit
    // appears.
    button.SetAutoSize(true);
    button.SetAutoSize(true);
    EXPECT_EQ(fake.Messages(button.GetObjectID()), (Log{"sizeToFit"}));
    fake.ClearMessages();
    button.SetAutoSize(false);
    // Turning it off leaves the current size as it is.
    EXPECT_TRUE(fake.Messages(button.GetObjectID()).empty());
}

TEST_F(ToolkitTest, CaptionSizesOnlyWithAutoSize)
{
    TCocoaButton button;
    TCocoaCheckBox check;
    fake.ClearMessages();
    button.SetCaption("OK");
    check.SetCaption("Remember me");
    // A button is not auto-sized by default, so only the title is sent.
    EXPECT_EQ(fake.Messages(button.GetObjectID()), (Log{"setTitle: \"OK\""}));
    // A check box is auto-sized by default, so sizeToFit follows the title.
    EXPECT_EQ(fake.Messages(check.GetObjectID()), (Log{"setTitle: \"Remember me\"", "sizeToFit"}));
    EXPECT_EQ(check.Caption(), "Remember me");

    TCocoaLabel label;
    fake.ClearMessages();
    // The text is not ASCII, so it must pass through the layer and be read back unchanged.
    label.SetText("Größe");
    // Sized to the new text, and the frames before and after drawn again by the parent.
    EXPECT_EQ(fake.Messages(label.GetObjectID()),
              (Log{"frame", "setStringValue: \"Größe\"", "sizeToFit", "superview"}));
    EXPECT_EQ(label.Text(), "Größe");
}

TEST_F(ToolkitTest, CheckedReadsTrueOnlyForTheOnState)
{
    TCocoaCheckBox check;
    struct Case {
        long long state;
        bool checked;
    } cases[] = {{1, true}, {0, false}, {-1, false}};
    for (const Case& c : cases) {
        fake.Answer(check.GetObjectID(), "state", c.state);
        EXPECT_EQ(check.Checked(), c.checked) << c.state;
    }
    fake.ClearMessages();
    check.SetChecked(true);
    check.SetChecked(false);
    // SetChecked sends setState with 1 or 0 and nothing else.
    EXPECT_EQ(fake.Messages(check.GetObjectID()), (Log{"setState: 1", "setState: 0"}));
}

TEST_F(ToolkitTest, ActionMessageReachesOnActionWithTheControlAsSender)
{
    TCocoaButton button;
    // Before a handler is set, the action message is simply dropped.
    fake.Deliver(button.GetObjectID(), "DoAction:", button.GetObjectID());  // no handler: nothing

    std::vector<TOCLocal*> senders;
    button.SetOnAction([&](TOCLocal* sender) { senders.push_back(sender); });
    fake.Deliver(button.GetObjectID(), "DoAction:", button.GetObjectID());
    ASSERT_EQ(senders.size(), 1u);
    // The handler receives the layer's address, not the Objective-C id that arrived with the
    // message.
    EXPECT_EQ(senders[0], &button);
}

TEST_F(ToolkitTest, ProgressIndicatorAnimatesWithItselfAsSender)
{
    TCocoaProgressBar bar;
    fake.ClearMessages();
    bar.StartAnimation();
    bar.StopAnimation();
    std::string self = fake.NameOf(bar.GetObjectID());
    // Each animation message carries the bar's own instance as its sender argument.
    EXPECT_EQ(fake.Messages(bar.GetObjectID()), (Log{"startAnimation: " + self, "stopAnimation: " + self}));
    bar.SetPosition(42.5);
    // The position set is read back as the same double.
    EXPECT_DOUBLE_EQ(bar.Position(), 42.5);
}

TEST_F(ToolkitTest, ControlsAreCreatedWithTheirDefaults)
{
    auto messagesOf = [&](auto& control) { return fake.Messages(control.GetObjectID()); };
    TCocoaButton button;
    TCocoaCheckBox check;
    TCocoaRadioButton radio;
    TCocoaLabel label;
    TCocoaProgressBar bar;
    TCocoaBox groupBox;
    TCocoaImage image;
    TCocoaScrollView scroll;

    // Builds the creation log that controls with a target and action share, then appends each
    // control's own messages.
    auto control = [&](const std::string& self, std::vector<std::string> rest) {
        Log log{"init", "setAutoresizingMask: 12", "setTarget: " + self, "setAction: DoAction:"};
        log.insert(log.end(), rest.begin(), rest.end());
        return log;
    };
    EXPECT_EQ(messagesOf(button), control(fake.NameOf(button.GetObjectID()),
                                          {"setButtonType: 0", "setBezelStyle: 1", "setFrame: (0, 0, 96, 32)"}));
    EXPECT_EQ(messagesOf(check), control(fake.NameOf(check.GetObjectID()),
                                         {"setButtonType: 3", "setBezelStyle: 1", "setFrame: (0, 0, 63, 18)"}));
    EXPECT_EQ(messagesOf(radio), control(fake.NameOf(radio.GetObjectID()),
                                         {"setButtonType: 4", "setBezelStyle: 1", "setFrame: (0, 0, 61, 18)"}));
    EXPECT_EQ(messagesOf(label),
              control(fake.NameOf(label.GetObjectID()),
                      {"setFrame: (0, 0, 38, 17)", "setDrawsBackground: NO", "setBordered: NO", "setBezeled: NO",
                       // "cell": its line-break mode, an ellipsis where the text does not fit
                       "setEditable: NO", "setSelectable: NO", "cell", "sizeToFit"}));
    // Even after the trailing sizeToFit, the label reads back the 38 × 17 frame it was given, not
    // the fitted one.
    EXPECT_EQ(label.Width(), 38);
    EXPECT_EQ(label.Height(), 17);
    // The progress bar, the box and the scroll view get no target or action.
    EXPECT_EQ(messagesOf(bar), (Log{"init", "setAutoresizingMask: 12", "setMinValue: 0", "setMaxValue: 100",
                                    "setDoubleValue: 0", "setStyle: 0", "setIndeterminate: NO",
                                    "setFrame: (0, 0, 96, 20)"}));
    EXPECT_EQ(messagesOf(groupBox), (Log{"init", "setAutoresizingMask: 12", "setBoxType: 0", "setTitle: \"\"",
                                        "setTitlePosition: 0"}));
    // An image view gets the target and action but nothing of its own.
    EXPECT_EQ(messagesOf(image), control(fake.NameOf(image.GetObjectID()), {}));
    EXPECT_EQ(messagesOf(scroll), (Log{"init", "setAutoresizingMask: 12"}));
    EXPECT_FALSE(button.AutoSize());
    EXPECT_TRUE(check.AutoSize());
    EXPECT_TRUE(label.AutoSize());
}

TEST_F(ToolkitTest, BoxBorderIsGrooveOrNone)
{
    TCocoaBox groupBox;
    fake.ClearMessages();
    groupBox.SetHasBorders(true);
    EXPECT_TRUE(groupBox.HasBorders());
    groupBox.SetHasBorders(false);
    EXPECT_FALSE(groupBox.HasBorders());
    // Borders on sends border type 3 and off sends 0. HasBorders asks the instance for borderType
    // each time.
    EXPECT_EQ(fake.Messages(groupBox.GetObjectID()),
              (Log{"setBorderType: 3", "borderType", "setBorderType: 0", "borderType"}));
}

// --- radio groups ---

class RadioTest : public ToolkitTest {
protected:
    // a, b, c in one box; d in another.
    TCocoaRadioButton a, b, c, d;
    // The names of the buttons whose OnAction ran, in the order they ran.
    std::vector<std::string> actions;

    void SetUp() override
    {
        // Siblings are the buttons that share a parent, so a, b and c form one group and d forms
        // another.
        for (auto* r : {&a, &b, &c})
            r->SetParent(box);
        d.SetParent(otherBox);
        for (auto [r, name] : {std::pair{&a, "a"}, {&b, "b"}, {&c, "c"}, {&d, "d"}})
            r->SetOnAction([this, name = std::string(name)](TOCLocal*) { actions.push_back(name); });
    }
    // Gives one character per button in the order a, b, c, d: '1' when checked, '0' when not.
    std::string States() const
    {
        std::string s;
        for (auto* r : {&a, &b, &c, &d})
            s += r->Checked() ? '1' : '0';
        return s;
    }
    // A click: Cocoa sets the new state, then sends the action.
    void Click(TCocoaRadioButton& r, long long newState)
    {
        // The fake answers the new state first, so the handler sees it as the platform would leave
        // it after the click.
        fake.Answer(r.GetObjectID(), "state", newState);
        fake.Deliver(r.GetObjectID(), "DoAction:", r.GetObjectID());
    }
};

TEST_F(RadioTest, CheckingOneTurnsOffItsSiblingsOnly)
{
    b.SetChecked(true);
    c.SetChecked(true);
    d.SetChecked(true);
    // Checking c turns off b in the same box, while d in the other box stays on.
    EXPECT_EQ(States(), "0011");
    a.SetChecked(true);
    EXPECT_EQ(States(), "1001");
    // The actions list stays empty, because SetChecked raises no OnAction even for the button it
    // checks.
    EXPECT_TRUE(actions.empty());  // turned off siblings raise no OnAction
}

TEST_F(RadioTest, ClickTurnsSiblingsOffThenRaisesOnActionOnce)
{
    a.SetChecked(true);
    Click(c, 1);
    EXPECT_EQ(States(), "0010");
    EXPECT_EQ(actions, (std::vector<std::string>{"c"}));
}

TEST_F(RadioTest, ClickOnTheCheckedButtonKeepsItChecked)
{
    c.SetChecked(true);
    Click(c, 0);  // GNUstep toggles a checked radio button off
    // After the click toggled c to 0, the layer turns it back on and still raises its action once.
    EXPECT_EQ(States(), "0010");
    EXPECT_EQ(actions, (std::vector<std::string>{"c"}));
}

TEST_F(RadioTest, UncheckingTurnsNothingElseOff)
{
    a.SetChecked(true);
    d.SetChecked(true);
    a.SetChecked(false);
    // Unchecking a touches neither its siblings nor the other group.
    EXPECT_EQ(States(), "0001");
}

TEST_F(RadioTest, CheckedButtonMovedIntoABoxTurnsOffTheButtonsThere)
{
    a.SetChecked(true);
    d.SetChecked(true);
    d.SetParent(box);
    // On joining the box, the checked d turns off a, the box's checked button.
    EXPECT_EQ(States(), "0001");
}

TEST_F(RadioTest, ButtonWithoutParentIsIndependent)
{
    a.SetChecked(true);
    TCocoaRadioButton loose;
    // A radio button with no parent has no siblings, so checking it affects nobody.
    loose.SetChecked(true);
    EXPECT_EQ(States(), "1000");
    b.SetParent(nullptr);  // leaves the group
    // After leaving the box, b can be checked beside a.
    b.SetChecked(true);
    EXPECT_EQ(States(), "1100");
}

TEST_F(RadioTest, DestroyedButtonIsNoLongerTouched)
{
    auto e = std::make_unique<TCocoaRadioButton>();
    e->SetParent(box);
    e->SetChecked(true);
    id eId = e->GetObjectID();
    e.reset();
    ASSERT_TRUE(fake.IsFreed(eId));
    // Checking a must skip the destroyed sibling e, which was freed and is no longer among the
    // box's buttons.
    a.SetChecked(true);  // the fake fails the test on any message to the freed instance
    EXPECT_EQ(States(), "1000");
}

// --- picture and image view ---

TEST_F(ToolkitTest, PictureReleasesItsImageOnlyWhileItOwnsIt)
{
    char path[] = "/tmp/rw-picture-XXXXXX";
    // mkstemp creates an empty file with a unique name, which is enough for the fake's
    // initWithContentsOfFile.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);

    auto owned = std::make_unique<TCocoaPicture>(path);
    id ownedId = owned->GetObjectID();
    ASSERT_NE(ownedId, nullptr);
    // The picture loads through initWithContentsOfFile with the path quoted in the log.
    EXPECT_EQ(fake.Messages(ownedId), (Log{"initWithContentsOfFile: \"" + std::string(path) + "\""}));
    owned.reset();
    // A picture that still owns its image frees it when destroyed.
    EXPECT_TRUE(fake.IsFreed(ownedId));

    auto shown = std::make_unique<TCocoaPicture>(path);
    id shownId = shown->GetObjectID();
    TCocoaImage view;
    // This extra retain stands for the image view's own hold on the picture.
    objc::Send<id>(shownId, objc::Selector("retain"));  // the image view's own reference
    view.SetPicture(shown.get());
    // Handing the picture to an image view clears its ownership of the instance.
    EXPECT_FALSE(shown->SelfOwned());
    EXPECT_EQ(fake.Messages(view.GetObjectID()).back(), "setImage: " + fake.NameOf(shownId));
    fake.ClearMessages();
    shown.reset();
    // Since the picture no longer owns its image, destroying it sends nothing, and the image
    // view's retain keeps the instance alive.
    EXPECT_TRUE(fake.Messages(shownId).empty());
    EXPECT_FALSE(fake.IsFreed(shownId));
    unlink(path);

    TCocoaPicture missing("/nonexistent/picture.png");
    // When the file cannot be loaded, the picture holds no instance.
    EXPECT_EQ(missing.GetObjectID(), nullptr);
}

}  // namespace
