/*
 * Reports which environment variable forbids a power-off request, checking REELWINK_NO_SHUTDOWN
 * before CI.
 */
#include "platform/system/ShutdownRequester.h"

#include <cstdlib>

namespace reelwink {

std::string ShutdownForbiddenBy()
{
    for (const char* name : {"REELWINK_NO_SHUTDOWN", "CI"})
        if (std::getenv(name) != nullptr)
            return name;
    return {};
}

}  // namespace reelwink
