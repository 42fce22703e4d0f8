/*
 * Implements the real power-off request: it asks ShutdownForbiddenBy() first, logs and refuses
 * when a variable is named, else starts systemctl poweroff through StartDetached.
 */
#include "platform/system/SystemShutdownRequester.h"

#include "platform/system/Launcher.h"

#include <cstdio>

namespace reelwink {

bool TSystemShutdownRequester::RequestShutdown()
{
    const std::string forbidden = ShutdownForbiddenBy();
    if (!forbidden.empty()) {
        std::fprintf(stderr, "reelwink: shutdown not requested: %s is set\n", forbidden.c_str());
        return false;
    }
    return StartDetached({"systemctl", "poweroff"});
}

}  // namespace reelwink
