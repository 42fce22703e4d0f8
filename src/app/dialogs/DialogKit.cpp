/*
 * Implements the dialogs' shared helpers: window settings, the default button, label centring,
 * text height, and the title and bundle-version lookups. It also implements TDialogTimer, a
 * repeating run-loop timer that targets its own Objective-C object and forwards each fire to a C++
 * function until Stop. The destructor stops the timer before the object is released.
 */
#include "app/dialogs/DialogKit.h"

namespace reelwink::dlg {

// Information, and any value outside the four listed kinds, gives mtInformation.
TMsgDlgType DlgTypeOf(TMsgKind Kind)
{
    switch (Kind) {
    case TMsgKind::Warning: return mtWarning;
    case TMsgKind::Error: return mtError;
    case TMsgKind::Confirmation: return mtConfirmation;
    case TMsgKind::Information: break;
    }
    return mtInformation;
}

void InitDialogWindow(id Window, const std::string& Title)
{
    objc::AutoreleasePool pool;
    setAcceptsMouseMovedEvents(Window, 1);
    setHasShadow(Window, 1);
    ns::useOptimizedDrawing(Window, 1);
    ns::setAutorecalculatesKeyViewLoop(Window, 1);
    // The window is not released when closed, so its lifetime stays with the C++ object that owns
    // it.
    ns::setReleasedWhenClosed(Window, 0);
    ns::setWindowTitle(Window, objc::NSSTR(Title));
}

void SetDefaultButton(id Window, id Button)
{
    objc::AutoreleasePool pool;
    ns::setDefaultButtonCell(Window, ns::cell(Button));
    // "\r" is the Return key, which the default button answers.
    ns::setKeyEquivalent(Button, objc::NSSTR("\r"));
}

void CentreLabel(TNSTextField<CocoaLabel>& Label, float Width)
{
    ns::sizeToFit(Label.Super());
    float w = static_cast<float>(ns::frame(Label.Super()).size.width);
    // Example: on a Width of 655, a label 200 wide gets x = 227.5.
    Label.SetBounds((Width - w) / 2, Label.Top(), w, Label.Height());
}

double TextHeight(id Label)
{
    objc::AutoreleasePool pool;
    const double inset = 4;  // the cell draws its text this much inside its frame, all round
    const NSRect frame = ns::frame(Label);
    // The height 1e6 leaves the text's height unbounded; only the width, less the inset, limits
    // the wrapping.
    const NSRect used = boundingRectWithSize_options(attributedStringValue(Label),
                                                     NSSize{frame.size.width - inset, 1e6}, 1);
    return used.size.height + inset;
}

std::string WindowTitle(id Window)
{
    objc::AutoreleasePool pool;
    return objc::FromNSSTR(ns::windowTitle(Window));
}

std::string BundleVersion()
{
    objc::AutoreleasePool pool;
    id bundle = ns::mainBundle();
    // Without a main bundle, or without the key, the answer is "".
    id value = bundle ? ns::objectForInfoDictionaryKey(bundle, objc::NSSTR("CFBundleVersion")) : nullptr;
    return value ? objc::FromNSSTR(value) : std::string();
}

TDialogTimer::TDialogTimer(double Interval, std::function<void()> OnTimer) : FOnTimer(std::move(OnTimer))
{
    objc::AutoreleasePool pool;
    // The timer targets this object's own Objective-C side and is retained here; Stop balances the
    // retain.
    FTimer = ns::retain(ns::timerWithTimeInterval_target_selector_userInfo_repeats(
        Interval, GetObjectID(), objc::Selector("timerFire:"), nullptr, 1));
    id loop = ns::currentRunLoop();
    ns::addTimer_forMode(loop, FTimer, ns::NSDefaultRunLoopModeValue());
    ns::addTimer_forMode(loop, FTimer, ns::NSModalPanelRunLoopModeValue());
}

TDialogTimer::~TDialogTimer()
{
    Stop();
    // Stop runs first, so the timer no longer targets the object when it is released.
    ns::release(DetachForRelease());
}

void TDialogTimer::Stop()
{
    if (!FTimer)
        return;
    ns::invalidate(FTimer);  // the run loop lets go of the timer, and the timer of its target
    ns::release(FTimer);
    FTimer = nullptr;
}

void TDialogTimer::timerFire(id)
{
    // A fire that arrives after Stop, or one without a function, does nothing.
    if (FTimer && FOnTimer)
        FOnTimer();
}

}  // namespace reelwink::dlg
