#pragma once
// A real Secret Service for one test: a private D-Bus session daemon and gnome-keyring-daemon,
// unlocked with a test password, living inside a ScratchHome. The test's
// DBUS_SESSION_BUS_ADDRESS points at the private bus while the object lives; both daemons
// are stopped by their process ids at the end.
//
//   ScratchHome home;
//   PrivateSecretService service(home);
//   if (!service.Running()) GTEST_SKIP() << service.Error();

#include <sys/types.h>

#include <string>

#include "support/ScratchHome.h"

namespace reelwink::test {

class PrivateSecretService {
public:
    explicit PrivateSecretService(ScratchHome& home);
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;
    ~PrivateSecretService();

    bool Running() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

private:
    pid_t bus_ = -1;
    pid_t keyring_ = -1;
    std::string error_;
};

// Points DBUS_SESSION_BUS_ADDRESS at a socket nobody listens on, so no Secret Service answers.
void DisconnectSessionBus(ScratchHome& home);

}  // namespace reelwink::test
