#include "cocoa/CocoaControls.h"

#include "cocoa/Keyboard.h"
#include "cocoa/ThemeDrawing.h"
#include "cocoa/X11Windows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <cstdio>
#include <exception>
#include <vector>

namespace reelwink {

NSInteger PlatformTextAlignment(TNSTextAlignment alignment)
{
    switch (alignment) {
    case NSLeftTextAlignment:
        return ns::NSLeftTextAlignment;
    case NSRightTextAlignment:
        return ns::NSRightTextAlignment;
    case NSCenterTextAlignment:
        return ns::NSCenterTextAlignment;
    case NSJustifiedTextAlignment:
        return ns::NSJustifiedTextAlignment;
    case NSNaturalTextAlignment:
        return ns::NSNaturalTextAlignment;
    }
    return ns::NSNaturalTextAlignment;
}

TNSTextAlignment TextAlignmentFromPlatform(NSInteger value)
{
    for (TNSTextAlignment a : {NSLeftTextAlignment, NSRightTextAlignment, NSCenterTextAlignment,
                               NSJustifiedTextAlignment, NSNaturalTextAlignment})
        if (PlatformTextAlignment(a) == value)
            return a;
    return NSNaturalTextAlignment;
}

NSUInteger AnchorMask(TAnchors anchors)
{
    NSUInteger mask = 0;
    if (anchors.Contains(akLeft) && anchors.Contains(akRight))
        mask |= ns::NSViewWidthSizable;
    else {
        if (anchors.Contains(akLeft))
            mask |= ns::NSViewMaxXMargin;
        if (anchors.Contains(akRight))
            mask |= ns::NSViewMinXMargin;
    }
    if (anchors.Contains(akTop) && anchors.Contains(akBottom))
        mask |= ns::NSViewHeightSizable;
    else {
        if (anchors.Contains(akTop))
            mask |= ns::NSViewMinYMargin;
        if (anchors.Contains(akBottom))
            mask |= ns::NSViewMaxYMargin;
    }
    return mask;
}

float CorrectTopValue(float ParentHeight, float ControlHeight, float TopOffset)
{
    return ParentHeight - ControlHeight - TopOffset - 1;
}

void NoThrowInDestructor(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception while destroying a control: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Unknown exception while destroying a control\n");
    }
}

// --- buttons ---

TCocoaButton::TCocoaButton()
{
    SetButtonType(ns::NSMomentaryLightButton);
    SetBezelStyle(ns::NSRoundedBezelStyle);
    SetBounds(0, 0, 96, 32);
}

TCocoaCheckBox::TCocoaCheckBox()
{
    FAutoSize = true;  // the field only: the first Caption sizes the box
    SetButtonType(ns::NSSwitchButton);
    SetBezelStyle(ns::NSRoundedBezelStyle);
    SetBounds(0, 0, 63, 18);
}

namespace {
// Every parented radio button of the program, in the order they were parented; not owning.
std::vector<TCocoaRadioButton*>& RadioList()
{
    static std::vector<TCocoaRadioButton*> list;
    return list;
}

void LeaveRadioList(TCocoaRadioButton* button)
{
    auto& list = RadioList();
    list.erase(std::remove(list.begin(), list.end(), button), list.end());
}
}  // namespace

TCocoaRadioButton::TCocoaRadioButton()
{
    FAutoSize = true;
    SetButtonType(ns::NSRadioButton);
    SetBezelStyle(ns::NSRoundedBezelStyle);
    SetBounds(0, 0, 61, 18);
}

TCocoaRadioButton::~TCocoaRadioButton()
{
    if (FParent)
        LeaveRadioList(this);
}

void TCocoaRadioButton::SetParent(id Value)
{
    if (FParent)
        LeaveRadioList(this);
    TNSButton::SetParent(Value);
    if (FParent) {
        RadioList().push_back(this);
        if (GetChecked())
            TurnSiblingsOff();
    }
}

void TCocoaRadioButton::SetChecked(bool Value)
{
    TNSButton::SetChecked(Value);
    if (Value)
        TurnSiblingsOff();
}

void TCocoaRadioButton::DoAction(id Sender)
{
    // A click on a checked radio button leaves it checked. GNUstep toggles it off instead, which
    // would leave the group without a choice.
    if (!GetChecked())
        TNSButton::SetChecked(true);
    TurnSiblingsOff();
    TNSButton::DoAction(Sender);
}

void TCocoaRadioButton::TurnSiblingsOff()
{
    if (!FParent)
        return;
    id parent = FParent;
    // A copy: SetChecked of a sibling must not disturb the walk.
    std::vector<TCocoaRadioButton*> list = RadioList();
    for (TCocoaRadioButton* sibling : list)
        if (sibling != this && sibling->FParent && sibling->FParent == parent)
            sibling->SetChecked(false);
}

// --- box, label, progress bar ---

TCocoaBox::TCocoaBox()
{
    objc::AutoreleasePool pool;
    ns::setBoxType(Super(), ns::NSBoxPrimary);
    ns::setBoxTitle(Super(), objc::NSSTR(""));
    // GNUstep leaves a gap in the border for a title even when it is empty.
    ns::setTitlePosition(Super(), ns::NSNoTitle);
}

bool TCocoaBox::HasBorders() const { return ns::borderType(Super()) == ns::NSGrooveBorder; }

void TCocoaBox::SetHasBorders(bool value)
{
    ns::setBorderType(Super(), value ? ns::NSGrooveBorder : ns::NSNoBorder);
}

TCocoaLabel::TCocoaLabel()
{
    FAutoSize = true;
    SetBounds(0, 0, 38, 17);
    ns::setDrawsBackground(Super(), 0);
    ns::setBordered(Super(), 0);
    ns::setBezeled(Super(), 0);
    ns::setEditable(Super(), 0);
    ns::setSelectable(Super(), 0);
    // A text longer than the label ends with an ellipsis (labels that take several lines wrap).
    ns::setLineBreakMode(ns::cell(Super()), ns::NSLineBreakByTruncatingTail);
    ns::sizeToFit(Super());
}

void TCocoaLabel::SetTextColor(id color) { ns::setTextColor(Super(), color); }

TCocoaProgressBar::TCocoaProgressBar()
{
    ns::setStyle(Super(), ns::NSProgressIndicatorBarStyle);
    SetIndeterminate(false);
    SetBounds(0, 0, 96, 20);
}

// --- picture and image view ---

TCocoaPicture::TCocoaPicture(const std::string& FileName) : TNSImage(TCreateMode::AllocOnly)
{
    // initWithContentsOfFile: is the instance's only initialiser: a plain init before it would
    // initialise the image twice. On failure it releases the instance and answers nil.
    objc::AutoreleasePool pool;
    UpdateObjectID(ns::initWithContentsOfFile(Super(), objc::NSSTR(FileName)));
}

TCocoaPicture::~TCocoaPicture()
{
    if (FSelfOwned) {
        objc::SuperRef self = DetachForRelease();
        NoThrowInDestructor([&] { ns::release(self); });
    }
}

void TCocoaImage::SetPicture(TCocoaPicture* picture)
{
    id image = picture ? picture->GetObjectID() : nullptr;
    ns::setImageViewImage(Super(), image);
    if (picture && picture->FSelfOwned) {
        picture->FSelfOwned = false;
        ns::release(image);  // the image view holds its own reference now
    }
}

}  // namespace reelwink

namespace reelwink {

// --- edit field ---

template <class T>
TCocoaEditOf<T>::TCocoaEditOf()
{
    this->SetBounds(0, 0, 96, 22);
    ns::setTextFieldDelegate(this->Super(), this->GetObjectID());
    // One line that scrolls sideways under the caret; GNUstep's default wraps a long text into
    // lines the field has no room for. Fields of several lines set wrapping again.
    ns::setScrollable(ns::cell(this->Super()), 1);
}


template <class T>
std::string TCocoaEditOf<T>::Text() const
{
    // While the user types, the text lives in the window's field editor; the cell gets it only
    // when the edit ends.
    if (id editor = ns::currentEditor(this->Super()))
        return objc::FromNSSTR(ns::textString(editor));
    return objc::FromNSSTR(ns::stringValue(this->Super()));
}

template <class T>
void TCocoaEditOf<T>::SetText(const std::string& value)
{
    objc::AutoreleasePool pool;
    if (id editor = ns::currentEditor(this->Super())) {
        // GNUstep ends the edit on setStringValue: and selects the whole text, so the next key
        // would replace what was typed (typing "12" would give 2). While the user types, the
        // editor's own text is rewritten instead, and only when it differs.
        if (objc::FromNSSTR(ns::textString(editor)) != value)
            ns::setTextString(editor, objc::NSSTR(value));
    } else {
        ns::setStringValue(this->Super(), objc::NSSTR(value));
    }
    if (this->FAutoSize)
        ns::sizeToFit(this->Super());
    if (FOnChange)
        FOnChange(this);
}

template <class T>
id TCocoaEditOf<T>::Formatter() const
{
    return ns::formatter(this->Super());
}

template <class T>
void TCocoaEditOf<T>::SetFormatter(id value)
{
    ns::setFormatter(this->Super(), value);
}

template <class T>
void TCocoaEditOf<T>::textDidChange(id /*aNotification*/)
{
    if (FOnChange)
        FOnChange(this);
}

template <class T>
void TCocoaEditOf<T>::controlTextDidEndEditing(id /*aNotification*/)
{
    if (FOnEditingEnd)
        FOnEditingEnd(this);
}

template class TCocoaEditOf<CocoaEdit>;
template class TCocoaEditOf<CocoaSecureEdit>;

// --- combo box ---

namespace {
const objc::ObjcMessage<void(id)> comboBoxMouseDown{"NSComboBox", "mouseDown:"};
const objc::ObjcMessage<void(id)> comboBoxKeyDown{"NSComboBox", "keyDown:"};
const objc::ObjcMessage<id(NSPoint)> comboBoxHitTest{"NSComboBox", "hitTest:"};
const objc::ObjcMessage<BOOL(id, NSRect, id, BOOL)> comboCellTrackMouse{"NSComboBoxCell",
                                                                        "trackMouse:inRect:ofView:untilMouseUp:"};
// What the list's button does when clicked: GNUstep's own, also behind the Down key.
const objc::ObjcMessage<void(NSRect, id)> comboCellPerformClick{"NSComboBoxCell", "_performClickWithFrame:inView:"};
}  // namespace

TCocoaComboBox::TCocoaComboBox()
{
    SetBounds(0, 0, 96, 26);
    ns::setUsesDataSource(Super(), 0);
    ns::setTextFieldDelegate(Super(), GetObjectID());
    ns::setNumberOfVisibleItems(Super(), 8);
    ns::setButtonBordered(Super(), 1);
    ns::setCompletes(Super(), 1);
    ns::setEditable(Super(), 0);
}

int TCocoaComboBox::ItemIndex() const { return static_cast<int>(ns::indexOfSelectedItem(Super())); }

void TCocoaComboBox::SetItemIndex(int value)
{
    if (value >= 0) {
        ns::selectItemAtIndex(Super(), value);
        // GNUstep selects the item without showing its text in the field.
        if (ns::indexOfSelectedItem(Super()) == value)
            ns::setObjectValue(Super(), ns::objectValueOfSelectedItem(Super()));
    } else if (NSInteger selected = ns::indexOfSelectedItem(Super()); selected >= 0) {
        ns::deselectItemAtIndex(Super(), selected);
    }
    // GNUstep reports the change only once the cell knows its view (it has been drawn); a change
    // it did not report is the starting point of the next one all the same.
    FReported = ItemIndex();
}

int TCocoaComboBox::DropDownCount() const { return static_cast<int>(ns::numberOfVisibleItems(Super())); }

void TCocoaComboBox::SetDropDownCount(int value) { ns::setNumberOfVisibleItems(Super(), value); }

int TCocoaComboBox::Count() const { return static_cast<int>(ns::numberOfItems(Super())); }

void TCocoaComboBox::Add(const std::string& Str) { AddObject(Str, nullptr); }

void TCocoaComboBox::AddObject(const std::string& Str, void* Inst)
{
    objc::AutoreleasePool pool;
    // Item i has object i whatever fails: the object goes in only once the item is in, and
    // room for it is made first, so nothing can fail between the two.
    FObjects.reserve(FObjects.size() + 1);
    ns::addItemWithObjectValue(Super(), objc::NSSTR(Str));
    FObjects.push_back(Inst);
}

void TCocoaComboBox::Clear()
{
    FObjects.clear();
    ns::removeAllItems(Super());
    FReported = -1;  // an item selected again after a refill is a change
}

int TCocoaComboBox::IndexOf(const std::string& Str) const
{
    for (int i = 0, n = Count(); i < n; ++i)
        if (GetItem(i) == Str)
            return i;
    return -1;
}

void* TCocoaComboBox::GetObject(int Index) const
{
    if (Index < 0 || static_cast<size_t>(Index) >= FObjects.size())
        throw std::out_of_range("combo box item index " + std::to_string(Index) + " out of bounds (" +
                                std::to_string(FObjects.size()) + " items)");
    return FObjects[static_cast<size_t>(Index)];
}

std::string TCocoaComboBox::GetItem(int Index) const
{
    return objc::FromNSSTR(ns::itemObjectValueAtIndex(Super(), Index));
}

void TCocoaComboBox::comboBoxSelectionDidChange(id /*notification*/)
{
    // While the list is open GNUstep reports each row it highlights, and the selected item again
    // as the list opens; what the user chose is reported once the list has closed.
    if (!FPoppedUp)
        ReportChange();
}

void TCocoaComboBox::ReportChange()
{
    const int index = ItemIndex();
    if (index == FReported)
        return;
    FReported = index;
    if (FOnChange)
        FOnChange(this);
}

void TCocoaComboBox::comboBoxSelectionIsChanging(id /*notification*/) {}

void TCocoaComboBox::comboBoxWillPopUp(id /*notification*/)
{
    FPoppedUp = true;
    FIndexAtPopUp = ItemIndex();
}

void TCocoaComboBox::comboBoxWillDismiss(id /*notification*/)
{
    FPoppedUp = false;
    // A row chosen shows its text in the field. Closed without a choice (Escape, a click
    // elsewhere) after the arrow keys moved through the rows, the list keeps the item it had.
    const int index = ItemIndex();
    if (index != FIndexAtPopUp && (index < 0 || GetItem(index) != objc::FromNSSTR(ns::stringValue(Super()))))
        SetItemIndex(FIndexAtPopUp);
    ReportChange();
}

id TCocoaComboBox::hitTest(NSPoint aPoint)
{
    id hit = comboBoxHitTest(Super(), aPoint);
    return hit && !ns::isEditable(Super()) && ns::isEnabled(Super()) ? GetObjectID() : hit;
}

void TCocoaComboBox::mouseDown(id theEvent)
{
    if (FListOpen || ns::isEditable(Super()) || !ns::isEnabled(Super())) {
        comboBoxMouseDown(Super(), theEvent);
        return;
    }
    OpenList(theEvent);
}

void TCocoaComboBox::keyDown(id theEvent)
{
    const std::string key = objc::FromNSSTR(ns::charactersIgnoringModifiers(theEvent));
    if (FListOpen || ns::isEditable(Super()) || !ns::isEnabled(Super()) || (key != kDownArrowKey && key != kUpArrowKey) ||
        (ns::modifierFlags(theEvent) & (ns::NSCommandKeyMask | ns::NSAlternateKeyMask | ns::NSControlKeyMask))) {
        comboBoxKeyDown(Super(), theEvent);
        return;
    }
    OpenList(nullptr);
}

void TCocoaComboBox::OpenList(id Click)
{
    // The cell first tracks a click as its own: on the button it opens the list and answers YES
    // once the list has closed; on the text it only learns where it lies, which places the list,
    // and answers NO. The list then opens as from the button (as it does for a key); GNUstep runs
    // it in a loop of its own until it closes, and a click on the text meanwhile goes to the list.
    id self = GetObjectID();
    const NSRect bounds = ns::bounds(self);
    id cell = ns::cell(Super());
    FListOpen = true;
    // The list is a window of its own: once it has closed, the window manager gives the focus
    // to whichever window it picks (the main window), and the list's window takes it back.
    struct Closed {
        bool& open;
        id window;
        ~Closed()
        {
            open = false;
            if (window && ns::isVisible(window))
                TakeKeyboard(window);
        }
    } closed{FListOpen, ns::window(self)};
    if (!Click || !comboCellTrackMouse(cell, Click, bounds, self, 1))
        comboCellPerformClick(cell, bounds, self);
}

// --- spin edit ---

bool TryStrToInt(const std::string& text, int& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    bool plus = first != last && *first == '+';
    if (plus)
        ++first;  // from_chars takes a minus sign only
    if (first == last || !((*first >= '0' && *first <= '9') || (*first == '-' && !plus)))
        return false;
    int result = 0;
    auto [end, error] = std::from_chars(first, last, result, 10);
    if (error != std::errc() || end != last)
        return false;
    value = result;
    return true;
}

namespace {
constexpr float kStepperWidth = 15;
}

TCocoaSpinEdit::TCocoaSpinEdit()
{
    FNumberFormatter = ns::init(ns::alloc.To(objc::ClassNamed("NSNumberFormatter")));
    ns::setNumberStyle(FNumberFormatter, ns::NSNumberFormatterNoStyle);
    ns::setFormatterBehavior(FNumberFormatter, ns::NSNumberFormatterBehavior10_4);
    ns::setGeneratesDecimalNumbers(FNumberFormatter, 0);
    ns::setAllowsFloats(FNumberFormatter, 0);
    ns::setAlwaysShowsDecimalSeparator(FNumberFormatter, 0);
    ns::setHasThousandSeparators(FNumberFormatter, 0);
    FCocoaEdit = std::make_unique<TCocoaEdit>();
    FCocoaEdit->SetFormatter(FNumberFormatter);
    FCocoaEdit->SetOnChange([this](TOCLocal* sender) { EditChanged(sender); });
    // A typed value outside the range is clamped: once the user leaves the field it shows the
    // value in force, not what was typed.
    FCocoaEdit->SetOnEditingEnd([this](TOCLocal*) { ShowInField(Position()); });
    ns::setStepperMinValue(Super(), 0);
    ns::setStepperMaxValue(Super(), 100);
    ns::setValueWraps(Super(), 0);  // the arrows stop at the ends, as the field's range does
    SetBounds(0, 0, 106, 22);
}

TCocoaSpinEdit::~TCocoaSpinEdit()
{
    FCocoaEdit.reset();
    NoThrowInDestructor([&] { ns::release(FNumberFormatter); });
}

int TCocoaSpinEdit::Min() const { return static_cast<int>(std::lround(ns::stepperMinValue(Super()))); }

void TCocoaSpinEdit::SetMin(int value)
{
    ns::setStepperMinValue(Super(), value);
    ns::setMinimum(FNumberFormatter, ns::numberWithInt(value));
}

int TCocoaSpinEdit::Max() const { return static_cast<int>(std::lround(ns::stepperMaxValue(Super()))); }

void TCocoaSpinEdit::SetMax(int value)
{
    ns::setStepperMaxValue(Super(), value);
    ns::setMaximum(FNumberFormatter, ns::numberWithInt(value));
}

int TCocoaSpinEdit::Position() const { return ns::intValue(Super()); }

void TCocoaSpinEdit::SetPosition(int value)
{
    ns::setIntValue(Super(), value);
    ShowInField(value);
    if (FOnChange)
        FOnChange(this);
}

void TCocoaSpinEdit::ShowInField(int value)
{
    // The field shows the value without reporting it back as typing.
    FCocoaEdit->SetOnChange(nullptr);
    FCocoaEdit->SetText(std::to_string(value));
    FCocoaEdit->SetOnChange([this](TOCLocal* sender) { EditChanged(sender); });
}

void TCocoaSpinEdit::SetBounds(float X, float Y, float AWidth, float AHeight)
{
    TNSControl::SetBounds(X + AWidth - kStepperWidth, Y, kStepperWidth, AHeight);
    // The field's focus ring runs between the field and the stepper, clear of both.
    const float gap = static_cast<float>(kOuterRingOutset) + 1;
    FCocoaEdit->SetBounds(X, Y, std::max(0.0f, AWidth - kStepperWidth - gap), AHeight);
}

void TCocoaSpinEdit::SetParent(id Value)
{
    TNSControl::SetParent(Value);
    FCocoaEdit->SetParent(Value);
}

void TCocoaSpinEdit::DoAction(id Sender)
{
    TNSControl::DoAction(Sender);
    // Runs EditChanged, which sets the position and raises OnChange once.
    FCocoaEdit->SetText(std::to_string(Position()));
}

void TCocoaSpinEdit::EditChanged(TOCLocal* /*Sender*/)
{
    int value = 0;
    if (TryStrToInt(FCocoaEdit->Text(), value))
        SetPosition(value);
}

}  // namespace reelwink
