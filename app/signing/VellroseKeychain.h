#pragma once
// The pairing's bearer token in the desktop's secret store: one item, service
// VellrosePairing::keychainService, account VellrosePairing::keychainAccount,
// holding the token's UTF-8 text. The store is platform::SecretStore::shared()
// (a Secret Service, or the fake a test installs). The token is never logged.
#include "app/signing/VellrosePairing.h"

#include <optional>
#include <string>

struct VellrosePairing::Keychain {
    // The token; none when the item is missing, empty or cannot be read.
    static std::optional<std::string> read();
    // Replaces the item: the old one is removed first, then the new one added,
    // so a refused write leaves no token at all. False when the store did not
    // keep it (no Secret Service, a locked keyring); the reason is logged.
    static bool write(const std::string &token);
    // Removes the item; a missing item or a failure is ignored.
    static void remove();
};
