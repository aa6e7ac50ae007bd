#pragma once
// The Secret Service backend of the secret store, over libsecret. Items use the
// schema "com.lumevaro.quillmar.Secret" with the attributes "service" and
// "account", in the default collection.
//
// It only talks to a Secret Service that is already running on the session
// bus; it never has the bus start one. A service started by bus activation
// runs with the bus's environment rather than the user's session (a locked
// keyring, an unlock prompt nobody can answer), so "not running" reads as
// `unavailable` instead. Calls block the calling thread and are serialized;
// do not call from the main queue when the keyring may prompt.
#include "platform/secrets/SecretStore.h"

#include <mutex>

namespace platform {

class LibsecretStore final : public SecretStore {
public:
    SecretRead read(const std::string &service, const std::string &account) override;
    SecretResult write(const std::string &service, const std::string &account,
                       const std::string &value) override;
    SecretResult remove(const std::string &service, const std::string &account) override;

private:
    std::mutex mutex_;
};

} // namespace platform
