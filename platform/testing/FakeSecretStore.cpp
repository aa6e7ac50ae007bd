/*
 * Keeps secrets in a map keyed by service and account, and can be installed as the process's
 * secret store. Reads, writes and removals take the mutex and report the configured failure before
 * touching the map. A write can first run a one-time callback, which plays a prompt shown to the
 * user.
 */
#include "platform/testing/FakeSecretStore.h"

#include <utility>

namespace qmtest {
using platform::SecretStatus;

std::unique_ptr<FakeSecretStore> FakeSecretStore::install() {
    auto store = std::make_unique<FakeSecretStore>();
    // Only a store made here clears the installation when destroyed; one constructed directly
    // leaves whatever is installed alone. The caller must keep the returned pointer for as long as
    // the store is in use.
    store->installed_ = true;
    platform::SecretStore::install(store.get());
    return store;
}

FakeSecretStore::~FakeSecretStore() {
    if (installed_)
        platform::SecretStore::install(nullptr);
}

platform::SecretRead FakeSecretStore::read(const std::string &service, const std::string &account) {
    std::lock_guard lock(mutex_);
    // A set failure hides even items that exist.
    if (failure_ != SecretStatus::ok)
        return {failure_, std::nullopt, "fake secret store failure"};
    auto it = items_.find({service, account});
    if (it == items_.end())
        return {SecretStatus::notFound, std::nullopt, {}};
    return {SecretStatus::ok, it->second, {}};
}

platform::SecretResult FakeSecretStore::write(const std::string &service,
                                              const std::string &account,
                                              const std::string &value) {
    std::function<void()> prompt;
    {
        std::lock_guard lock(mutex_);
        // Taking the callback out clears it, so it runs for one write only, including when that
        // write then fails.
        prompt = std::exchange(beforeWrite_, {});
    }
    // The lock is released here so the prompt can call this store's own methods.
    if (prompt)
        prompt();
    std::lock_guard lock(mutex_);
    // Checked after the prompt, so a failure the prompt sets already applies to this write and the
    // old value stays.
    if (failure_ != SecretStatus::ok)
        return {failure_, "The secret was not stored: fake failure."};
    items_[{service, account}] = value;
    return {SecretStatus::ok, {}};
}

void FakeSecretStore::promptBeforeNextWrite(std::function<void()> prompt) {
    std::lock_guard lock(mutex_);
    beforeWrite_ = std::move(prompt);
}

platform::SecretResult FakeSecretStore::remove(const std::string &service,
                                               const std::string &account) {
    std::lock_guard lock(mutex_);
    if (failure_ != SecretStatus::ok)
        return {failure_, "The secret was not removed: fake failure."};
    // Removing an item that isn't there also reports ok.
    items_.erase({service, account});
    return {SecretStatus::ok, {}};
}

void FakeSecretStore::setFailure(SecretStatus status) {
    std::lock_guard lock(mutex_);
    failure_ = status;
}

std::map<std::pair<std::string, std::string>, std::string> FakeSecretStore::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

} // namespace qmtest
