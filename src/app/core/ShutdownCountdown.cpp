/*
 * Counts the shutdown sheet down second by second as mm:ss and, at zero, asks the requester once
 * for power-off.
 */
#include "app/core/ShutdownCountdown.h"

#include <cstdio>

namespace reelwink {

std::string CountdownText(int Seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2d:%.2d", Seconds / 60, Seconds % 60);
    return text;
}

TShutdownCountdown::TShutdownCountdown(IShutdownRequester& Requester, int Seconds)
    : FRequester(Requester), FCountdown(Seconds)
{
}

std::string TShutdownCountdown::Text() const
{
    return CountdownText(FCountdown);
}

void TShutdownCountdown::Tick()
{
    if (!FRunning)
        return;
    if (FCountdown > 0)
        --FCountdown;
    // Zero ends the run in this same tick, so OnText still shows "00:00" before the one request; a
    // count started at 0 stops and requests on its first tick.
    if (FCountdown == 0)
        FRunning = false;
    if (OnText)
        OnText(Text());
    if (!FRunning && !FRequested) {
        FRequested = true;
        FAccepted = FRequester.RequestShutdown();
    }
}

void TShutdownCountdown::Cancel()
{
    FRunning = false;
}

}  // namespace reelwink
