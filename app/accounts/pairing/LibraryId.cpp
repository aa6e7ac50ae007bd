#include "app/accounts/pairing/LibraryId.h"

#include "app/accounts/pairing/PairingV2.h"
#include "platform/crypto/Digest.h"

namespace GroupIdentity {

std::string sha256Hex(std::string_view bytes) {
    return platform::crypto::sha256Hex(bytes);
}

std::optional<std::string> deriveLibrary(std::string_view code) {
    std::string n = PairingV2::norm(code);
    if (n.size() < 6)
        return std::nullopt;
    if (n.size() == 16) {
        // A 16-character code outside the alphabet is a mistyped code: no library.
        auto keys = PairingV2::derive(n);
        if (!keys)
            return std::nullopt;
        return keys->token;
    }
    return "qmr-" + sha256Hex(std::string(PairingV2::kV1Prefix) + n).substr(0, 32);
}

} // namespace GroupIdentity
