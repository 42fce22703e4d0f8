#pragma once
// Asking the system to power off, for the automatic shutdown after a finished download run.
//
// The countdown (app/core/ShutdownCountdown.h) holds an IShutdownRequester and calls it once
// when it reaches zero, on the main thread. The real requester, TSystemShutdownRequester
// (SystemShutdownRequester.h), lives in a library of its own that only the reelwink executable
// links; tests hand the countdown a recording stand-in, so no test binary can power anything
// off.
//
// The environment can forbid the request: with REELWINK_NO_SHUTDOWN or CI set (to anything,
// even an empty text) the real requester refuses and starts nothing. CTest sets
// REELWINK_NO_SHUTDOWN for every test.

#include <string>

namespace reelwink {

class IShutdownRequester
{
public:
    virtual ~IShutdownRequester() = default;
    // Asks the system to power off. True when the request went out; a refusal (by the
    // environment or by the system) is false and is not reported to the user.
    virtual bool RequestShutdown() = 0;
};

// Why the environment forbids a power-off request: the name of the variable that forbids
// it, or "" when nothing does.
std::string ShutdownForbiddenBy();

}  // namespace reelwink
