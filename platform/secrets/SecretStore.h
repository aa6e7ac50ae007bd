#pragma once
// The secret store: generic-password items addressed by a service and an
// account, kept by the desktop's Secret Service (GNOME Keyring, KWallet) over
// the session bus. There is no plain-text fallback: with no Secret Service,
// reads give nothing with status `unavailable` and writes fail saying why.
//
// The interface and install() are header-only so that fakes (platform/testing)
// need nothing but this header; the real backend lives in qm_secrets.
#include <atomic>
#include <optional>
#include <string>

namespace platform {

enum class SecretStatus {
    ok,          // done; for a read, the value is present
    notFound,    // no such item (a removal treats this as done)
    unavailable, // no Secret Service to ask (none running, no session bus)
    failed,      // the service refused or broke (locked and not unlocked, bus error)
};

struct SecretRead {
    SecretStatus status = SecretStatus::notFound;
    std::optional<std::string> value; // present exactly when status is ok
    std::string error;                // why, when status is unavailable or failed
};

struct SecretResult {
    SecretStatus status = SecretStatus::failed;
    std::string error; // a sentence saying what went wrong; empty on success
    bool ok() const { return status == SecretStatus::ok; }
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The value stored under (service, account), byte for byte.
    virtual SecretRead read(const std::string &service, const std::string &account) = 0;
    // Stores value under (service, account), replacing any earlier item.
    virtual SecretResult write(const std::string &service, const std::string &account,
                               const std::string &value) = 0;
    // Deletes the item; a missing item counts as success (status ok).
    virtual SecretResult remove(const std::string &service, const std::string &account) = 0;

    // The process's store: the Secret Service backend, or the store that
    // install() put in its place. Safe from any thread.
    static SecretStore &shared();
    // Replaces the shared store (tests install a fake); nullptr restores the
    // real backend. The caller keeps `store` alive while it is installed.
    static void install(SecretStore *store) { installed().store(store); }

protected:
    static std::atomic<SecretStore *> &installed() {
        static std::atomic<SecretStore *> store{nullptr};
        return store;
    }
};

} // namespace platform
