#pragma once
// A keyring of the test's own: a D-Bus daemon with no service activation (so
// nothing else can answer on it) and a gnome-keyring daemon with its data in
// the test home, unlocked with a test password. DBUS_SESSION_BUS_ADDRESS of
// the process points at that bus while it runs; the user's keyring and
// session bus are never reached. Started in two steps, so a test can see the
// bus without a Secret Service first.
#include "platform/secrets/SecretStore.h"
#include "platform/testing/PrivateDbus.h"

#include <string>
#include <sys/types.h>

namespace qmtest {

class PrivateKeyring {
public:
    PrivateKeyring() = default;
    PrivateKeyring(const PrivateKeyring &) = delete;
    PrivateKeyring &operator=(const PrivateKeyring &) = delete;
    ~PrivateKeyring() { stop(); }

    // The bus, and the process's bus address set to it. False (with
    // `skipReason`) when the daemons are missing or it did not start.
    bool startBus();
    // The keyring on that bus; true once `store` reaches its Secret Service.
    bool startKeyring(platform::SecretStore &store);
    // Ends both daemons and unsets the bus address.
    void stop();

    std::string skipReason;
    std::string busAddress;

private:
    std::string dir_;
    PrivateDbus bus_;
    pid_t keyring_ = -1;
};

} // namespace qmtest
