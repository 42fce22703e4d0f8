#include "cocoa/CocoaControls.h"

#include <algorithm>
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
