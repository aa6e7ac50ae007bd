/*
 * Gives the pairing its token storage: read, replace and remove act on one item in the shared
 * secret store, and failures come back as an absent token or false.
 */
#include "app/signing/VellroseKeychain.h"

#include "app/support/ReaderLog.h"
#include "platform/secrets/SecretStore.h"

std::optional<std::string> VellrosePairing::Keychain::read() {
    platform::SecretRead stored =
        platform::SecretStore::shared().read(keychainService, keychainAccount);
    // An empty stored value counts as no token, so the pairing code does not send an empty bearer.
    if (stored.status != platform::SecretStatus::ok || !stored.value || stored.value->empty())
        return std::nullopt;
    return stored.value;
}

bool VellrosePairing::Keychain::write(const std::string &token) {
    platform::SecretStore &store = platform::SecretStore::shared();
    store.remove(keychainService, keychainAccount);
    platform::SecretResult kept = store.write(keychainService, keychainAccount, token);
    if (kept.ok())
        return true;
    qmrReaderLog(
        "Vellrose pairing token save failed: " +
        (kept.error.empty() ? std::string("the secret store refused the item") : kept.error));
    return false;
}

void VellrosePairing::Keychain::remove() {
    platform::SecretStore::shared().remove(keychainService, keychainAccount);
}
