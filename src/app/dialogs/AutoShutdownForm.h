#pragma once
// The automatic-shutdown sheet (TAutoShutdownForm): five minutes counted down on the main window
// after a finished run with AutoShutdown on, then one power-off request; Cancel stops it.
//
// The object is the sheet's window itself (registered class IAutoShutdownForm, an NSWindow with
// performCountdown:). The countdown and the request are the model's (TShutdownCountdown); the
// window's one-second timer calls its Tick and shows its text. The countdown runs from creation.
//
// Who calls it: the main window's ShowShutdownSheet creates it, begins it as a sheet on itself
// (BeginSheetOn) and keeps it in its TDialogKeeper until OnClosed. Main thread only. The requester
// is not owned (the program's one system requester, or a recording stand-in in tests).

#include "app/core/ShutdownCountdown.h"
#include "app/dialogs/DialogKit.h"
#include "cocoa/CocoaControls.h"

#include <functional>
#include <memory>

namespace reelwink {

struct IAutoShutdownForm : dlg::IDialogWindow {
    static constexpr const char* ClassName = "IAutoShutdownForm";
    static constexpr const char* SuperClassName = "NSWindow";
    virtual void performCountdown(id sender) = 0;
    static std::vector<objc::MethodSpec> Methods()
    {
        return {RW_OBJC_EXPORT(IAutoShutdownForm, performCountdown, "sender"), NeverMainWindow()};
    }
    static std::vector<std::string> Protocols() { return {}; }
};

class TAutoShutdownForm : public TNSWindow<IAutoShutdownForm> {
public:
    static constexpr double kWidth = 655, kHeight = 111;

    // Counts Seconds down (five minutes in the program; tests count less).
    explicit TAutoShutdownForm(IShutdownRequester& Requester, int Seconds = TShutdownCountdown::kDefaultSeconds);
    ~TAutoShutdownForm() override;

    // Shows the window as a sheet on Window; returns at once.
    void BeginSheetOn(id Window);
    // The timer's tick: one second less, and the request at zero.
    void performCountdown(id sender) override;
    // Cancel: stops the countdown, ends the sheet with 0 and closes the window.
    void btnCancelClick(TOCLocal* Sender);

    id Window() const { return GetObjectID(); }
    TShutdownCountdown& Countdown() { return FCountdown; }
    bool TimerRunning() const { return FTimer != nullptr; }
    // Raised once the sheet has ended (Cancel); the owner may release the form afterwards.
    std::function<void()> OnClosed;

    std::unique_ptr<TCocoaLabel> lAutoShutdownMessage1, lCountdown, lAutoShutdownMessage2;
    std::unique_ptr<TCocoaButton> btnCancel;

private:
    void StopTimer();

    TShutdownCountdown FCountdown;
    id FTimer = nullptr;
};

// The countdown label's font: "Lucida Grande" at 16 points where installed, else the system font
// at 16 points.
id CountdownFont();

}  // namespace reelwink
