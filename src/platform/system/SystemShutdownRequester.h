#pragma once
// The real power-off request: logind through "systemctl poweroff", started directly (no
// shell, no sudo; logind and polkit decide whether this user may power off). Linked into the
// reelwink executable alone (the library rw_system_shutdown); see ShutdownRequester.h.

#include "platform/system/ShutdownRequester.h"

namespace reelwink {

class TSystemShutdownRequester : public IShutdownRequester
{
public:
    // Refuses, starting nothing, when ShutdownForbiddenBy() names a variable; otherwise
    // starts "systemctl poweroff" and returns whether it could be started. A refusal by the
    // system itself is not seen here, as the original's script errors were swallowed.
    bool RequestShutdown() override;
};

}  // namespace reelwink
