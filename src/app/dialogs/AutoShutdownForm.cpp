/*
 * Builds the automatic-shutdown sheet's window in code: three labels stacked from the top and
 * centred, and a Cancel button that answers both Return and Escape. A repeating one-second timer,
 * added to the default and modal-panel run-loop modes, sends performCountdown: to the window,
 * which ticks the TShutdownCountdown. The countdown reports each new text through OnText, which
 * re-centres the countdown label. The timer is stopped when the countdown stops running, on Cancel
 * and in the destructor. Cancel also ends the sheet, and the sheet's end handler raises OnClosed.
 */
#include "app/dialogs/AutoShutdownForm.h"

#include "app/dialogs/DialogKit.h"
#include "cocoa/CocoaMends.h"
#include "cocoa/CocoaSheet.h"
#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"

namespace reelwink {

// The font is returned retained, so it outlives the pool below; the caller owns it and must
// release it, as the constructor does.
id CountdownFont()
{
    objc::AutoreleasePool pool;
    id font = dlg::fontWithName_size(objc::NSSTR("Lucida Grande"), 16);
    if (!font)
        font = ns::systemFontOfSize(16);
    return ns::retain(font);
}

// The countdown starts here: the timer is scheduled before the constructor returns, not when the
// sheet begins.
TAutoShutdownForm::TAutoShutdownForm(IShutdownRequester& Requester, int Seconds)
    : TNSWindow<IAutoShutdownForm>(TCreateMode::AllocOnly), FCountdown(Requester, Seconds)
{
    objc::AutoreleasePool pool;
    InstallCocoaMends();  // before the window: its frame is a sheet's
    // The window was only allocated; here it is initialised as a titled sheet of kWidth by kHeight
    // (655 by 111), and the object takes the initialised id.
    UpdateObjectID(ns::initWithContentRect_styleMask_backing_defer(
        Super(), NSMakeRect(0, 0, kWidth, kHeight), ns::NSTitledWindowMask | kSheetWindowMask, ns::NSBackingStoreBuffered,
        1));
    id w = Window();
    dlg::InitDialogWindow(w, RemoveAmpersand(GetLangStr("cSAutoShutdownForm")));
    id content = ns::contentView(w);

    lAutoShutdownMessage1 = std::make_unique<TCocoaLabel>();
    lCountdown = std::make_unique<TCocoaLabel>();
    lAutoShutdownMessage2 = std::make_unique<TCocoaLabel>();
    btnCancel = std::make_unique<TCocoaButton>();

    lAutoShutdownMessage1->SetText(RemoveAmpersand(GetLangStr("cSAutoShutdownMessage1")));
    // The label holds its own reference to the font once it is set, so the retain from
    // CountdownFont is balanced right after.
    id font = CountdownFont();
    ns::setFont(lCountdown->Super(), font);
    ns::release(font);
    // The first countdown text is set before the layout loop, so the label is sized and centred
    // for it.
    lCountdown->SetText(FCountdown.Text());
    lAutoShutdownMessage2->SetText(GetLangStr("cSAutoShutdownMessage2"));
    btnCancel->SetCaption(RemoveAmpersand(GetLangStr("cSbtnCancel")));

    // Top to bottom, 5 points apart; the labels are centred once their texts are in.
    float y = kHeight;
    // Each label sits 5 points below the one above. Example: y starts at 111, and a 17-point label
    // gives y = 111 - 17 - 5 = 89.
    for (TCocoaLabel* label : {lAutoShutdownMessage1.get(), lCountdown.get(), lAutoShutdownMessage2.get()}) {
        ns::sizeToFit(label->Super());
        NSRect f = ns::frame(label->Super());
        y -= static_cast<float>(f.size.height) + 5;
        label->SetBounds(0, y, static_cast<float>(f.size.width), static_cast<float>(f.size.height));
        label->SetParent(content);
        dlg::CentreLabel(*label, kWidth);
    }
    // x = 279.5 centres the 96-point button on the 655-point width: (655 - 96) / 2.
    btnCancel->SetBounds(279.5f, CorrectTopValue(kHeight, btnCancel->Height(), 75), 96, btnCancel->Height());
    btnCancel->SetAnchors({akRight, akBottom});
    btnCancel->SetParent(content);
    btnCancel->SetOnAction([this](TOCLocal* s) { btnCancelClick(s); });
    dlg::SetDefaultButton(w, btnCancel->GetObjectID());
    MakeEscapeButton(btnCancel->GetObjectID());
    ns::recalculateKeyViewLoop(w);

    // The text changes width as it counts, so every new text centres the label again.
    FCountdown.OnText = [this](const std::string& Text) {
        lCountdown->SetText(Text);
        dlg::CentreLabel(*lCountdown, kWidth);
    };
    // Both the timer and the run loop hold the timer; StopTimer invalidates and releases it and
    // sets FTimer to nullptr.
    FTimer = ns::retain(ns::timerWithTimeInterval_target_selector_userInfo_repeats(
        1.0, w, objc::Selector("performCountdown:"), nullptr, 1));
    id loop = ns::currentRunLoop();
    ns::addTimer_forMode(loop, FTimer, ns::NSDefaultRunLoopModeValue());
    // The modal-panel mode keeps the countdown ticking while a modal panel runs.
    ns::addTimer_forMode(loop, FTimer, ns::NSModalPanelRunLoopModeValue());
}

// The timer is stopped first, so no tick reaches a half-destroyed form; the sheet is removed and
// the window hidden before the controls go.
TAutoShutdownForm::~TAutoShutdownForm()
{
    NoThrowInDestructor([&] {
        objc::AutoreleasePool pool;
        StopTimer();
        RemoveSheet(Window());
        ns::orderOut(Window(), nullptr);
        lAutoShutdownMessage1.reset();
        lCountdown.reset();
        lAutoShutdownMessage2.reset();
        btnCancel.reset();
        // A click on Cancel may still be on its way out of the window: it goes with the pool.
        ns::autorelease(DetachForRelease());
    });
}

void TAutoShutdownForm::BeginSheetOn(id Window)
{
    // The return code is ignored: any end of the sheet raises OnClosed, if it is set.
    reelwink::BeginSheet(this->Window(), Window, [this](id, int) {
        if (OnClosed)
            OnClosed();
    });
}

// Can be called any number of times; after the first call FTimer is nullptr, and TimerRunning
// answers false.
void TAutoShutdownForm::StopTimer()
{
    if (!FTimer)
        return;
    ns::invalidate(FTimer);
    ns::release(FTimer);
    FTimer = nullptr;
}

void TAutoShutdownForm::performCountdown(id)
{
    // A tick that arrives after the timer was stopped does nothing.
    if (!FTimer)
        return;
    FCountdown.Tick();
    // The timer is stopped as soon as the countdown no longer runs, so no further ticks reach it.
    if (!FCountdown.Running())
        StopTimer();
}

// The order matters: the timer stops and the countdown is cancelled before the sheet ends, so no
// request can follow. EndSheet raises OnClosed, and the keeper frees the form only on a later
// turn, so the window is still there for orderOut.
void TAutoShutdownForm::btnCancelClick(TOCLocal*)
{
    StopTimer();
    FCountdown.Cancel();
    reelwink::EndSheet(Window(), 0);
    ns::orderOut(Window(), nullptr);
}

}  // namespace reelwink
