#pragma once
// An in-memory secret store for unit tests. install() puts it in place of the
// Secret Service backend for the rest of the test (the destructor restores
// the real one). It can also play a machine with no Secret Service, or one
// whose keyring refuses.
#include "platform/secrets/SecretStore.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace qmtest {

class FakeSecretStore final : public platform::SecretStore {
public:
    // Makes one and installs it as the shared store.
    static std::unique_ptr<FakeSecretStore> install();
    ~FakeSecretStore() override;

    platform::SecretRead read(const std::string &service, const std::string &account) override;
    platform::SecretResult write(const std::string &service, const std::string &account,
                                 const std::string &value) override;
    platform::SecretResult remove(const std::string &service, const std::string &account) override;

    // Every call from now on answers with this status (ok restores normal
    // behaviour); the items already stored are kept.
    void setFailure(platform::SecretStatus status);
    // The next write first runs `prompt` on the calling thread, as a keyring
    // that asks for its password holds the caller until it is answered.
    void promptBeforeNextWrite(std::function<void()> prompt);
    // The items, for assertions: (service, account) to value.
    std::map<std::pair<std::string, std::string>, std::string> items() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    platform::SecretStatus failure_ = platform::SecretStatus::ok;
    std::function<void()> beforeWrite_;
    bool installed_ = false;
};

} // namespace qmtest
