#pragma once
// The model of the automatic-shutdown sheet (TAutoShutdownForm): five minutes counted down
// second by second, then one power-off request.
//
// Who calls it: the main window's core creates it when a finished run has AutoShutdown on and
// hands it to the shutdown sheet. The sheet drives it from its repeating 1 s timer
// (performCountdown: calls Tick) and its Cancel button (Cancel), and shows Text() in its
// countdown label, refreshed through OnText. Tests call Tick() directly; nothing here waits.
//
// Thread: main thread only. Ownership: the requester is not owned and must outlive the model
// (the application's one TSystemShutdownRequester, or a recording stand-in in tests).
//
//   TShutdownCountdown countdown(requester);              // Text() == "05:00"
//   countdown.OnText = [&](const std::string& t) { label.SetText(t); };
//   timer every second: countdown.Tick();                  // "04:59", ... "00:00" + request
//   Cancel button: countdown.Cancel(); end the sheet with code 0 and close it.

#include "platform/system/ShutdownRequester.h"

#include <functional>
#include <string>

namespace reelwink {

class TShutdownCountdown
{
public:
    static constexpr int kDefaultSeconds = 300;

    explicit TShutdownCountdown(IShutdownRequester& Requester, int Seconds = kDefaultSeconds);

    // One second has passed: counts down, raises OnText, and at zero stops and asks the
    // requester exactly once. Does nothing once stopped (by zero or by Cancel).
    void Tick();
    // Stops the countdown where it stands; no request follows, later ticks do nothing.
    void Cancel();

    // "mm:ss" of the time left, two digits each ("05:00" at first).
    std::string Text() const;
    int Countdown() const { return FCountdown; }
    // True until zero or Cancel.
    bool Running() const { return FRunning; }
    // Whether the power-off was asked for (and what the requester answered).
    bool Requested() const { return FRequested; }
    bool RequestAccepted() const { return FAccepted; }

    // Raised with the new text after every tick that changed it.
    std::function<void(const std::string& Text)> OnText;

private:
    IShutdownRequester& FRequester;
    int FCountdown;
    bool FRunning = true;
    bool FRequested = false;
    bool FAccepted = false;
};

// "%.2d:%.2d" of Seconds div 60 and Seconds mod 60.
std::string CountdownText(int Seconds);

}  // namespace reelwink
