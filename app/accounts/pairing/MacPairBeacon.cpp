/*
 * Keeps one pair code in the secret store and tells how a caller's code stands against it.
 * `publish` and `standing` both go through `read`, so they see only a normalised code of 6 or more
 * characters and treat everything else as no beacon. Both also normalise their own argument, which
 * `sameCode` needs because it compares bytes.
 */
#include "app/accounts/pairing/MacPairBeacon.h"

#include "app/accounts/pairing/PairingV2.h"
#include "app/support/ReaderLog.h"
#include "platform/secrets/SecretStore.h"
#include "platform/text/Utf8.h"

namespace MacPairBeacon {

std::optional<std::string> read() {
    platform::SecretRead found = platform::SecretStore::shared().read(kService, kAccount);
    if (found.status != platform::SecretStatus::ok || !found.value ||
        !platform::text::isValidUtf8(*found.value))
        return std::nullopt;
    std::string code = PairingV2::norm(*found.value);
    if (code.size() <= 5)
        return std::nullopt;
    return code;
}

int publish(const std::string &code, bool force) {
    const std::string mine = PairingV2::norm(code);
    if (mine.size() < 6)
        return kParamError;
    std::optional<std::string> existing = read();
    // The same code counts as success before `force` is looked at, so publishing it again writes
    // nothing.
    if (existing && PairingV2::sameCode(*existing, mine))
        return kOk;
    if (existing && !force) {
        qmrReaderLog("Quillmar pair beacon: another device already published a different "
                     "library; not overwriting");
        return kDuplicate;
    }
    auto &store = platform::SecretStore::shared();
    store.remove(kService, kAccount); // the write below says whether it worked
    platform::SecretResult written = store.write(kService, kAccount, mine);
    if (!written.ok()) {
        qmrReaderLog("Quillmar pair beacon publish failed: " + written.error);
        return kWriteFailed;
    }
    return kOk;
}

Standing standing(const std::string &mine) {
    const std::string code = PairingV2::norm(mine);
    std::optional<std::string> beacon = read();
    if (!beacon)
        return {Standing::Kind::absent, {}};
    // An empty or short `mine` cannot equal a beacon of 6 or more characters, so it comes out as
    // `other`.
    if (PairingV2::sameCode(*beacon, code))
        return {Standing::Kind::mine, {}};
    return {Standing::Kind::other, *beacon};
}

} // namespace MacPairBeacon
