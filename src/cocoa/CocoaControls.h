#pragma once
// The control toolkit: generic layers that make a C++ object also an Objective-C object of a
// registered Cocoa subclass, and the concrete controls the windows are built from.
//
// Layers, each generic in the class interface T of its registered class (see platform/objc/
// Bridge.h for declaring one):
//   TNSObject<T>            tags; construction (alloc + init, or alloc only); Super()
//   TNSResponder<T>         nothing of its own
//   TNSView<T>              bounds, anchors, parent, visibility, next key view
//   TNSControl<T>           target/action to DoAction:, OnAction, Enabled, Alignment, AutoSize
//   TNSButton<T>            Caption, Image, Transparent, bezel, button type, Checked
//   TNSTextField<T>         Text
//   TNSComboBox<T>, TNSImageView<T>, TNSImage<T>, TNSProgressIndicator<T>
//   TNSAlert<T>, TNSToolbarItem<T>, TNSTableView<T>, TNSWindow<T>   (no members of their own)
//   TOCLocalEx<T, TBase>    alloc only; the owner sends the initialiser
//
// Conventions every layer keeps:
//  - Messages a layer sends to its own instance go to the superclass's implementation (Super()),
//    so an override in the registered class never intercepts the toolkit's own bookkeeping.
//  - Left, Top, Width and Height read back the last rectangle given to SetBounds, not the
//    current frame (sizeToFit and autoresizing are not seen). Coordinates are Cocoa's: origin at
//    the parent's bottom-left corner; lay out from the top with CorrectTopValue.
//  - Ownership: the layer owns its instance until it is parented; then the parent view holds the
//    only reference. Destroying a parented view removes it from its parent; an unparented one is
//    released. If Cocoa deallocates the instance first, the layer's id becomes nil and every
//    later message does nothing.
//  - A derived layer or control that implements a further bridge interface passes
//    ClassSpec::Of<T, INSControlAction, IMore>() to the protected constructor of its base.
//  - Main thread only.

#include "cocoa/CocoaMends.h"
#include "cocoa/CocoaMenus.h"
#include "platform/objc/AppKit.h"
#include "platform/objc/Bridge.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace reelwink {

using objc::TOCLocal;

// An event whose sender is the control that raised it.
using TNotifyEvent = std::function<void(TOCLocal* Sender)>;

// Text alignment of a control; mapped by name to the platform's values.
enum TNSTextAlignment {
    NSLeftTextAlignment,
    NSRightTextAlignment,
    NSCenterTextAlignment,
    NSJustifiedTextAlignment,
    NSNaturalTextAlignment
};
NSInteger PlatformTextAlignment(TNSTextAlignment alignment);
TNSTextAlignment TextAlignmentFromPlatform(NSInteger value);

// The edges of its parent a view keeps its distance to when the parent is resized.
enum TAnchorKind { akLeft, akTop, akRight, akBottom };

class TAnchors {
public:
    constexpr TAnchors() = default;
    constexpr TAnchors(std::initializer_list<TAnchorKind> kinds)
    {
        for (TAnchorKind k : kinds)
            FBits |= Bit(k);
    }
    constexpr bool Contains(TAnchorKind kind) const { return (FBits & Bit(kind)) != 0; }
    constexpr bool operator==(const TAnchors&) const = default;

private:
    static constexpr uint8_t Bit(TAnchorKind kind) { return static_cast<uint8_t>(1u << kind); }
    uint8_t FBits = 0;
};

// The autoresizing mask of a set of anchors: both horizontal anchors give a flexible width,
// left alone a flexible right margin, right alone a flexible left margin; vertically the same
// with height and top/bottom margins.
NSUInteger AnchorMask(TAnchors anchors);

// The Cocoa origin y of a control of height ControlHeight placed TopOffset below the top edge of
// a parent of height ParentHeight.
float CorrectTopValue(float ParentHeight, float ControlHeight, float TopOffset);

// The action every control sends to itself.
struct INSControlAction : objc::IObjectiveC {
    virtual void DoAction(id Sender) = 0;
    static std::vector<objc::MethodSpec> Methods() { return {RW_OBJC_EXPORT(INSControlAction, DoAction, "Sender")}; }
};

// How a layer object's instance is made: alloc + init, or alloc only (for classes whose owner
// sends its own initialiser, such as windows: construct with TCreateMode::AllocOnly, send
// initWithContentRect:styleMask:backing:defer: to Super() and pass its answer to UpdateObjectID).
enum class TCreateMode { Init, AllocOnly };

template <class T>
class TNSObject : public TOCLocal, public T {
public:
    TNSObject() : TNSObject(objc::ClassSpec::Of<T>(), TCreateMode::Init) {}
    explicit TNSObject(TCreateMode mode) : TNSObject(objc::ClassSpec::Of<T>(), mode) {}

    int Tag() const { return FTag; }
    void SetTag(int value) { FTag = value; }
    const std::string& TagString() const { return FTagString; }
    void SetTagString(const std::string& value) { FTagString = value; }
    void* TagObject() const { return FTagObject; }  // not owned
    void SetTagObject(void* value) { FTagObject = value; }

    // The instance as receiver of super sends: the Cocoa superclass's implementation runs.
    objc::SuperRef Super() const { return GetSuper(); }

protected:
    TNSObject(const objc::ClassSpec& classDesc, TCreateMode mode)
    {
        Construct(classDesc);
        if (mode == TCreateMode::Init)
            UpdateObjectID(ns::init(Super()));
    }
    // Hands the instance over for the last message and clears the back-pointer, so no message
    // can reach this half-destroyed object any more.
    objc::SuperRef DetachForRelease()
    {
        Class cls = GetObjectiveCClass();
        return {DetachObjectID(), cls};
    }

private:
    int FTag = 0;
    std::string FTagString;
    void* FTagObject = nullptr;
};

template <class T>
class TNSResponder : public TNSObject<T> {
public:
    TNSResponder() : TNSResponder(objc::ClassSpec::Of<T>(), TCreateMode::Init) {}

protected:
    TNSResponder(const objc::ClassSpec& classDesc, TCreateMode mode) : TNSObject<T>(classDesc, mode) {}
};

// Runs fn and reports an exception instead of letting it out of a destructor.
void NoThrowInDestructor(const std::function<void()>& fn);

template <class T>
class TNSView : public TNSResponder<T> {
public:
    TNSView() : TNSView(objc::ClassSpec::Of<T>()) {}
    ~TNSView() override
    {
        objc::SuperRef self = this->DetachForRelease();
        NoThrowInDestructor([&] {
            if (FParent)
                ns::removeFromSuperview(self);
            else
                ns::release(self);
        });
    }

    float Left() const { return FBounds.X; }
    float Top() const { return FBounds.Y; }
    float Width() const { return FBounds.Width; }
    float Height() const { return FBounds.Height; }
    void SetLeft(float value) { SetBounds(value, Top(), Width(), Height()); }
    void SetTop(float value) { SetBounds(Left(), value, Width(), Height()); }
    void SetWidth(float value) { SetBounds(Left(), Top(), value, Height()); }
    void SetHeight(float value) { SetBounds(Left(), Top(), Width(), value); }
    virtual void SetBounds(float X, float Y, float AWidth, float AHeight)
    {
        FBounds = {X, Y, AWidth, AHeight};
        ns::setFrame(this->Super(), NSMakeRect(X, Y, AWidth, AHeight));
    }

    TAnchors Anchors() const { return FAnchors; }
    void SetAnchors(TAnchors value)
    {
        FAnchors = value;
        ns::setAutoresizingMask(this->Super(), AnchorMask(value));
    }

    // The view this view was added to; nil when none.
    id Parent() const { return FParent; }
    virtual void SetParent(id Value)
    {
        if (FParent) {
            ns::retain(this->Super());  // moving never lets the instance go in between
            ns::removeFromSuperview(this->Super());
        }
        FParent = Value;
        if (Value) {
            ns::addSubview(Value, this->GetObjectID());
            ns::release(this->Super());  // the parent's reference becomes the only one
        }
    }

    bool Visible() const { return !ns::isHidden(this->Super()); }
    void SetVisible(bool value) { ns::setHidden(this->Super(), static_cast<BOOL>(!value)); }
    id NextKeyView() const { return ns::nextKeyView(this->Super()); }
    void SetNextKeyView(id value) { ns::setNextKeyView(this->Super(), value); }
    // The instance as an NSView: a parent for other views, another view's next key view.
    id SelfAsView() const { return this->GetObjectID(); }

protected:
    explicit TNSView(const objc::ClassSpec& classDesc, TCreateMode mode = TCreateMode::Init)
        : TNSResponder<T>(classDesc, mode)
    {
        InstallCocoaMends();  // before any window of controls runs
        InstallMenuMends();
        SetAnchors({akLeft, akTop});
    }

    id FParent = nullptr;
    struct {
        float X = 0, Y = 0, Width = 0, Height = 0;
    } FBounds;  // the last rectangle given, in single precision
    TAnchors FAnchors;
};

template <class T>
class TNSControl : public TNSView<T>, public INSControlAction {
public:
    TNSControl() : TNSControl(objc::ClassSpec::Of<T, INSControlAction>()) {}

    // The method behind DoAction:; Sender (the Cocoa object) is not used.
    void DoAction(id /*Sender*/) override
    {
        if (FOnAction)
            FOnAction(this);
    }
    bool Enabled() const { return ns::isEnabled(this->Super()) != 0; }
    void SetEnabled(bool value)
    {
        // Disabling ends an edit in progress and drops what it typed; the control keeps the text
        // it has reported (and stored) instead of showing the one from before the edit.
        if (!value && ns::currentEditor(this->Super()))
            ns::validateEditing(this->Super());
        ns::setEnabled(this->Super(), static_cast<BOOL>(value));
    }

protected:
    explicit TNSControl(const objc::ClassSpec& classDesc) : TNSView<T>(classDesc)
    {
        ns::setTarget(this->Super(), this->GetObjectID());
        ns::setAction(this->Super(), objc::Selector("DoAction:"));
    }

    // Exposed by the layers and controls that have them.
    TNSTextAlignment Alignment() const { return TextAlignmentFromPlatform(ns::alignment(this->Super())); }
    void SetAlignment(TNSTextAlignment value) { ns::setAlignment(this->Super(), PlatformTextAlignment(value)); }
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value)
    {
        if (value == FAutoSize)
            return;
        FAutoSize = value;
        if (value)
            ns::sizeToFit(this->Super());
    }
    const TNotifyEvent& OnAction() const { return FOnAction; }
    void SetOnAction(TNotifyEvent value) { FOnAction = std::move(value); }

    TNotifyEvent FOnAction;
    bool FAutoSize = false;
};

template <class T>
class TNSButton : public TNSControl<T> {
public:
    using TNSControl<T>::Alignment;
    using TNSControl<T>::SetAlignment;
    using TNSControl<T>::AutoSize;
    using TNSControl<T>::SetAutoSize;
    using TNSControl<T>::OnAction;
    using TNSControl<T>::SetOnAction;

    std::string Caption() const { return objc::FromNSSTR(ns::title(this->Super())); }
    void SetCaption(const std::string& value)
    {
        objc::AutoreleasePool pool;
        ns::setTitle(this->Super(), objc::NSSTR(value));
        if (this->FAutoSize)
            ns::sizeToFit(this->Super());
    }
    // The image in the file at `path`; a file that cannot be read gives no image.
    void SetImage(const std::string& path)
    {
        objc::AutoreleasePool pool;
        id image = ns::initWithContentsOfFile(ns::alloc.To(objc::ClassNamed("NSImage")), objc::NSSTR(path));
        ns::setImage(this->Super(), image);
        ns::release(image);  // the button keeps its own reference
    }
    bool Transparent() const { return ns::isTransparent(this->Super()) != 0; }
    void SetTransparent(bool value) { ns::setTransparent(this->Super(), static_cast<BOOL>(value)); }
    void SetBezelStyle(uint8_t value) { ns::setBezelStyle(this->Super(), value); }
    void SetButtonType(uint8_t value) { ns::setButtonType(this->Super(), value); }

    // On (state 1) reads true; off and mixed read false.
    virtual bool GetChecked() const { return ns::state(this->Super()) == ns::NSOnState; }
    virtual void SetChecked(bool value) { ns::setState(this->Super(), value ? ns::NSOnState : ns::NSOffState); }

protected:
    using TNSControl<T>::TNSControl;
};

template <class T>
class TNSTextField : public TNSControl<T> {
public:
    using TNSControl<T>::Alignment;
    using TNSControl<T>::SetAlignment;
    using TNSControl<T>::AutoSize;
    using TNSControl<T>::SetAutoSize;
    using TNSControl<T>::OnAction;
    using TNSControl<T>::SetOnAction;

    TNSTextField() = default;

    std::string Text() const { return objc::FromNSSTR(ns::stringValue(this->Super())); }
    void SetText(const std::string& value)
    {
        objc::AutoreleasePool pool;
        const NSRect before = this->FAutoSize ? ns::frame(this->Super()) : NSRect{};
        ns::setStringValue(this->Super(), objc::NSSTR(value));
        if (this->FAutoSize) {
            ns::sizeToFit(this->Super());
            // The new text asked to be drawn within the old frame only: a label that grew would
            // show its text cut where the old one ended, and one that shrank would leave the old
            // text's end beside it. Its parent draws both frames again.
            if (id parent = ns::superview(this->Super()))
                ns::setNeedsDisplayInRect(parent, NSUnionRect(before, ns::frame(this->Super())));
        }
    }

protected:
    using TNSControl<T>::TNSControl;
};

template <class T>
class TNSComboBox : public TNSTextField<T> {
public:
    TNSComboBox() = default;

protected:
    using TNSTextField<T>::TNSTextField;
};

template <class T>
class TNSImageView : public TNSControl<T> {
public:
    using TNSControl<T>::AutoSize;
    using TNSControl<T>::SetAutoSize;

    TNSImageView() = default;

protected:
    using TNSControl<T>::TNSControl;
};

// For NSImage subclasses, which are no views.
template <class T>
class TNSImage : public TNSObject<T> {
public:
    using TNSObject<T>::TNSObject;
};

template <class T>
class TNSProgressIndicator : public TNSView<T> {
public:
    TNSProgressIndicator() : TNSProgressIndicator(objc::ClassSpec::Of<T>()) {}

    double Min() const { return ns::minValue(this->Super()); }
    void SetMin(double value) { ns::setMinValue(this->Super(), value); }
    double Max() const { return ns::maxValue(this->Super()); }
    void SetMax(double value) { ns::setMaxValue(this->Super(), value); }
    double Position() const { return ns::progressDoubleValue(this->Super()); }
    void SetPosition(double value) { ns::setDoubleValue(this->Super(), value); }
    bool Indeterminate() const { return ns::isIndeterminate(this->Super()) != 0; }
    void SetIndeterminate(bool value) { ns::setIndeterminate(this->Super(), static_cast<BOOL>(value)); }
    void StartAnimation() { ns::startAnimation(this->Super(), this->GetObjectID()); }
    void StopAnimation() { ns::stopAnimation(this->Super(), this->GetObjectID()); }

protected:
    explicit TNSProgressIndicator(const objc::ClassSpec& classDesc) : TNSView<T>(classDesc)
    {
        SetMin(0);
        SetMax(100);
        SetPosition(0);
    }
};

// An object of registered class T (interface of its Cocoa superclass: TBase) that is allocated
// only; its owner sends the initialiser.
template <class T, class TBase = void>
class TOCLocalEx : public TOCLocal, public T {
public:
    TOCLocalEx() : TOCLocalEx(objc::ClassSpec::Of<T>()) {}
    objc::SuperRef Super() const { return GetSuper(); }

protected:
    explicit TOCLocalEx(const objc::ClassSpec& classDesc) { Construct(classDesc); }
};

// Layers declared for their only users; each adds nothing to its base.
template <class T>
class TNSAlert : public TNSObject<T> {
public:
    using TNSObject<T>::TNSObject;
};
template <class T>
class TNSToolbarItem : public TNSObject<T> {
public:
    using TNSObject<T>::TNSObject;
};
template <class T>
class TNSTableView : public TNSControl<T> {
public:
    TNSTableView() = default;

protected:
    using TNSControl<T>::TNSControl;
};
template <class T>
class TNSWindow : public TNSObject<T> {
public:
    using TNSObject<T>::TNSObject;
};

// --- The registered classes of the controls ---

RW_OBJC_CLASS(CocoaPicture, NSImage);
RW_OBJC_CLASS(CocoaBox, NSBox);
RW_OBJC_CLASS(CocoaButton, NSButton);
RW_OBJC_CLASS(CocoaCheckBox, NSButton);
RW_OBJC_CLASS(CocoaRadioButton, NSButton);
RW_OBJC_CLASS(CocoaLabel, NSTextField);
RW_OBJC_CLASS(CocoaProgressBar, NSProgressIndicator);
RW_OBJC_CLASS(CocoaImage, NSImageView);
RW_OBJC_CLASS(CocoaScrollView, NSScrollView);

// The classes of the text and choice controls, with the methods Cocoa sends them.
struct CocoaEdit : objc::IObjectiveC {
    static constexpr const char* ClassName = "CocoaEdit";
    static constexpr const char* SuperClassName = "NSTextField";
    // Sent by the field editor on every change the user makes.
    virtual void textDidChange(id aNotification) = 0;
    // Sent to the field as its own delegate when the user leaves it (Tab, Return, a click
    // elsewhere, the window closing its field editor).
    virtual void controlTextDidEndEditing(id aNotification) = 0;
    static std::vector<objc::MethodSpec> Methods()
    {
        return {RW_OBJC_EXPORT(CocoaEdit, textDidChange, "aNotification"),
                RW_OBJC_EXPORT(CocoaEdit, controlTextDidEndEditing, "aNotification")};
    }
    static std::vector<std::string> Protocols() { return {"NSTextFieldDelegate"}; }
};

struct CocoaComboBox : objc::IObjectiveC {
    static constexpr const char* ClassName = "CocoaComboBox";
    static constexpr const char* SuperClassName = "NSComboBox";
    virtual void comboBoxSelectionDidChange(id notification) = 0;
    virtual void comboBoxSelectionIsChanging(id notification) = 0;
    virtual void comboBoxWillDismiss(id notification) = 0;
    virtual void comboBoxWillPopUp(id notification) = 0;
    virtual void mouseDown(id theEvent) = 0;
    virtual id hitTest(NSPoint aPoint) = 0;
    static std::vector<objc::MethodSpec> Methods()
    {
        return {RW_OBJC_EXPORT(CocoaComboBox, comboBoxSelectionDidChange, "notification"),
                RW_OBJC_EXPORT(CocoaComboBox, comboBoxSelectionIsChanging, "notification"),
                RW_OBJC_EXPORT(CocoaComboBox, comboBoxWillDismiss, "notification"),
                RW_OBJC_EXPORT(CocoaComboBox, comboBoxWillPopUp, "notification"),
                RW_OBJC_EXPORT(CocoaComboBox, mouseDown, "theEvent"),
                RW_OBJC_EXPORT(CocoaComboBox, hitTest, "aPoint")};
    }
    static std::vector<std::string> Protocols() { return {"NSComboBoxDelegate"}; }
};

RW_OBJC_CLASS(CocoaSpinEdit, NSStepper);

// --- Controls ---

// Push button: 96 x 32, momentary light, rounded bezel, AutoSize off.
class TCocoaButton : public TNSButton<CocoaButton> {
public:
    TCocoaButton();
};

// Check box: 63 x 18, switch type, AutoSize on, so each Caption sizes it to fit.
class TCocoaCheckBox : public TNSButton<CocoaCheckBox> {
public:
    TCocoaCheckBox();
    bool Checked() const { return GetChecked(); }
};

// Radio button: 61 x 18, AutoSize on. Radio buttons with the same parent view (the same
// Objective-C id) form one group: checking one, by code or by a click, turns the others off
// without raising their OnAction. A radio button belongs to a group only while it has a parent.
class TCocoaRadioButton : public TNSButton<CocoaRadioButton> {
public:
    TCocoaRadioButton();
    ~TCocoaRadioButton() override;
    bool Checked() const { return GetChecked(); }
    void SetParent(id Value) override;
    void SetChecked(bool Value) override;
    void DoAction(id Sender) override;

private:
    void TurnSiblingsOff();
};

// Group box without title (and without the gap GNUstep would leave in the border for one);
// HasBorders switches between a groove border and none.
class TCocoaBox : public TNSView<CocoaBox> {
public:
    TCocoaBox();
    bool HasBorders() const;
    void SetHasBorders(bool value);
};

// Static text: no background, border or bezel, not editable or selectable, AutoSize on.
class TCocoaLabel : public TNSTextField<CocoaLabel> {
public:
    TCocoaLabel();
    void SetTextColor(id color);  // an NSColor
};

// Determinate bar, range 0 to 100, 96 x 20.
class TCocoaProgressBar : public TNSProgressIndicator<CocoaProgressBar> {
public:
    TCocoaProgressBar();
};

// An image read from a file. It owns its NSImage until it is given to an image view. A file that
// cannot be read leaves it without an instance (GetObjectID() is nil).
class TCocoaPicture : public TNSImage<CocoaPicture> {
public:
    explicit TCocoaPicture(const std::string& FileName);
    ~TCocoaPicture() override;
    bool SelfOwned() const { return FSelfOwned; }

private:
    friend class TCocoaImage;
    bool FSelfOwned = true;
};

// Image view (zero frame until placed).
class TCocoaImage : public TNSImageView<CocoaImage> {
public:
    TCocoaImage() = default;
    // Shows the picture; the image view takes the picture's reference over.
    void SetPicture(TCocoaPicture* picture);
};

// Scroll view; its owner configures border, scrollers and document view through Super().
class TCocoaScrollView : public TNSView<CocoaScrollView> {
public:
    TCocoaScrollView() = default;
};

// --- Text and choice controls ---

// The edit field's behaviour, shared by the plain field (TCocoaEdit) and the secure one
// (TCocoaSecureEdit). 96 x 22. OnChange fires on every change the user types, and also when Text
// is set by code. OnEditingEnd fires when the user leaves the field after editing it.
template <class T>
class TCocoaEditOf : public TNSTextField<T> {
public:
    TCocoaEditOf();

    const TNotifyEvent& OnChange() const { return FOnChange; }
    void SetOnChange(TNotifyEvent value) { FOnChange = std::move(value); }
    const TNotifyEvent& OnEditingEnd() const { return FOnEditingEnd; }
    void SetOnEditingEnd(TNotifyEvent value) { FOnEditingEnd = std::move(value); }
    // While the user edits the field, the text being typed.
    std::string Text() const;
    void SetText(const std::string& value);
    id Formatter() const;           // an NSFormatter
    void SetFormatter(id value);

    void textDidChange(id aNotification) override;
    void controlTextDidEndEditing(id aNotification) override;

private:
    TNotifyEvent FOnChange;
    TNotifyEvent FOnEditingEnd;
};

// Edit field.
class TCocoaEdit : public TCocoaEditOf<CocoaEdit> {};

// The class of the secure field: an NSSecureTextField with the edit field's methods.
struct CocoaSecureEdit : CocoaEdit {
    static constexpr const char* ClassName = "CocoaSecureEdit";
    static constexpr const char* SuperClassName = "NSSecureTextField";
};

// Password field: the edit field's interface (Text, OnChange, Formatter, the layers' properties),
// showing a bullet for each character typed. Text reads what was typed.
class TCocoaSecureEdit : public TCocoaEditOf<CocoaSecureEdit> {};

extern template class TCocoaEditOf<CocoaEdit>;
extern template class TCocoaEditOf<CocoaSecureEdit>;

// Pick list, 96 x 26, not editable, 8 visible items. Beside each item it keeps an object that it
// does not own. OnChange fires when the selected item changes, also by ItemIndex; a change made
// in the open list fires once, when the list closes on the user's choice (opening the list, or
// moving through it, changes nothing).
// A click anywhere on it opens its list while it cannot be typed into (GNUstep opens a combo
// box's list from its button only); one that is made editable keeps its text editing.
class TCocoaComboBox : public TNSComboBox<CocoaComboBox> {
public:
    TCocoaComboBox();

    const TNotifyEvent& OnChange() const { return FOnChange; }
    void SetOnChange(TNotifyEvent value) { FOnChange = std::move(value); }
    // The selected item, -1 when none. A value of 0 or more selects that item (unchecked against
    // Count) and shows its text; a negative value clears the selection.
    int ItemIndex() const;
    void SetItemIndex(int value);
    int DropDownCount() const;
    void SetDropDownCount(int value);
    int Count() const;
    TCocoaComboBox& Items() { return *this; }

    void Add(const std::string& Str);
    void AddObject(const std::string& Str, void* Inst);  // Inst is not owned
    void Clear();                                        // frees no object
    // The first item whose text equals Str exactly (case-sensitive); -1 when none.
    int IndexOf(const std::string& Str) const;
    // The object of item Index; std::out_of_range outside the list.
    void* GetObject(int Index) const;
    std::string GetItem(int Index) const;

    void comboBoxSelectionDidChange(id notification) override;
    void comboBoxSelectionIsChanging(id notification) override;
    void comboBoxWillDismiss(id notification) override;
    void comboBoxWillPopUp(id notification) override;
    void mouseDown(id theEvent) override;
    // While it cannot be typed into, a click on its text reaches it, not the text field editor
    // that GNUstep lays over the text while it has the keyboard.
    id hitTest(NSPoint aPoint) override;

private:
    void ReportChange();  // OnChange, when the selected item is another than last reported

    TNotifyEvent FOnChange;
    std::vector<void*> FObjects;  // not owning
    bool FListOpen = false;       // a click of ours has its list open
    bool FPoppedUp = false;       // the list is open, however it opened
    int FIndexAtPopUp = -1;       // the selected item when it opened
    int FReported = -1;           // the selected item OnChange last told of
};

// Strict decimal integer text: an optional sign and digits only, within 32 bits.
bool TryStrToInt(const std::string& text, int& value);

// Integer spin edit, 106 x 22: a stepper 15 wide at the right with an edit field of its own
// taking the rest. Both parts share the parent and move together; Left, Top, Width and Height
// read the stepper's rectangle, so set Top and Left before Width. Typing an integer or clicking
// the stepper sets Position and raises OnChange once; other text is ignored.
class TCocoaSpinEdit : public TNSControl<CocoaSpinEdit> {
public:
    TCocoaSpinEdit();
    ~TCocoaSpinEdit() override;

    int Min() const;
    void SetMin(int value);
    int Max() const;
    void SetMax(int value);
    int Position() const;
    void SetPosition(int value);
    // Disables the field only; the stepper keeps stepping and writing the field.
    bool DisableEditor() const { return !FCocoaEdit->Enabled(); }
    void SetDisableEditor(bool value) { FCocoaEdit->SetEnabled(!value); }
    const TNotifyEvent& OnChange() const { return FOnChange; }
    void SetOnChange(TNotifyEvent value) { FOnChange = std::move(value); }
    const TCocoaEdit& Editor() const { return *FCocoaEdit; }

    void SetParent(id Value) override;
    void SetBounds(float X, float Y, float AWidth, float AHeight) override;
    void DoAction(id Sender) override;  // a click on the stepper

private:
    void EditChanged(TOCLocal* Sender);
    void ShowInField(int value);

    std::unique_ptr<TCocoaEdit> FCocoaEdit;
    id FNumberFormatter = nullptr;  // owned
    TNotifyEvent FOnChange;
};

}  // namespace reelwink
