#include "app/accounts/pairing/PairCode.h"

#include "app/accounts/pairing/PairingV2.h"
#include "app/support/ConfigDocument.h"
#include "app/support/QmrTestLaunch.h"
#include "app/support/ReaderLog.h"
#include "platform/secrets/SecretStore.h"

#include <openssl/rand.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <atomic>
#include <cstdlib>
#include <vector>

namespace PairCode {

namespace {

constexpr const char *kPairCodeConfigKey = "pair_code";
constexpr std::size_t kGeneratedPairCodeLength = 8;

platform::SecretStore &pairCodeStore() {
    return platform::SecretStore::shared();
}

// The code still kept in the configuration document by an older build.
std::string configuredPairCode() {
    ConfigDict config = loadConfig();
    auto it = config.find(kPairCodeConfigKey);
    return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void dropConfiguredPairCode() {
    updateConfig([](ConfigDict &config) { config.erase(kPairCodeConfigKey); });
}

// 8 characters, each drawn uniformly from the 31 of the alphabet: random
// bytes at or above 248 (8 × 31) are thrown away so that no symbol is more
// likely than another. Empty when the random source fails.
std::string drawPairCode() {
    const std::string_view symbols = PairingV2::alphabet;
    const unsigned limit = 256 - 256 % symbols.size();
    std::string code;
    while (code.size() < kGeneratedPairCodeLength) {
        unsigned char batch[32];
        if (RAND_bytes(batch, sizeof batch) != 1)
            return {};
        for (unsigned char b : batch) {
            if (b >= limit || code.size() == kGeneratedPairCodeLength)
                continue;
            code += symbols[b % symbols.size()];
        }
    }
    return code;
}

// Code points of UTF-8 text (invalid bytes count one each).
std::vector<std::string> pairCodePoints(const std::string &text) {
    std::vector<std::string> out;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    while (i < length) {
        int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        out.push_back(
            text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

} // namespace

std::string get(bool generateIfMissing) {
    if (qmrTestLaunch()) {
        const char *value = std::getenv("QMR_TEST_PAIR_CODE");
        return value ? PairingV2::norm(value) : std::string();
    }
    platform::SecretRead stored = pairCodeStore().read(kService, kAccount);
    const std::string configured = configuredPairCode();
    if (stored.status == platform::SecretStatus::ok && stored.value && !stored.value->empty()) {
        // The store's code is the one in use; a leftover in the file goes.
        if (!configured.empty())
            dropConfiguredPairCode();
        return *stored.value;
    }
    // Only a store that answered "none" may be given a code: one that could
    // not be read (no Secret Service, a locked keyring) may hold one already.
    const bool storeHasNone = stored.status == platform::SecretStatus::ok ||
                              stored.status == platform::SecretStatus::notFound;
    if (!configured.empty()) {
        // An older build kept the code in the configuration document: it moves
        // into the store, and leaves the file only once the store has it.
        if (storeHasNone && pairCodeStore().write(kService, kAccount, configured).ok()) {
            dropConfiguredPairCode();
        } else {
            static std::atomic<bool> told{false};
            if (!told.exchange(true))
                qmrReaderLog("pair code: the keyring did not take the code kept in the settings; "
                             "it stays there for now");
        }
        return configured;
    }
    if (!generateIfMissing)
        return {};
    if (!storeHasNone) {
        qmrReaderLog("pair code: the keyring could not be read, so no new code is made: " +
                     stored.error);
        return {};
    }
    std::string code = drawPairCode();
    if (code.empty()) {
        qmrReaderLog("pair code: no random bytes for a new code; none is used");
        return {};
    }
    platform::SecretResult kept = pairCodeStore().write(kService, kAccount, code);
    if (!kept.ok()) {
        // A code nobody can find again would name a library this computer
        // loses at its next launch: it is never handed out.
        qmrReaderLog("pair code: the keyring did not keep a new code, so none is used: " +
                     kept.error);
        return {};
    }
    return code;
}

bool adopt(const std::string &code) {
    if (code.empty())
        return false;
    platform::SecretResult kept = pairCodeStore().write(kService, kAccount, code);
    if (!kept.ok()) {
        qmrReaderLog("pair code: the keyring did not keep the adopted code: " + kept.error);
        return false;
    }
    if (!configuredPairCode().empty())
        dropConfiguredPairCode();
    return true;
}

std::string grouped(const std::string &code) {
    std::vector<std::string> points = pairCodePoints(code);
    if (points.size() != 8 && points.size() != 16)
        return code;
    std::string out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            out += '-';
        out += points[i];
    }
    return out;
}

std::string looseNorm(std::string_view code) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(code.data(), static_cast<int32_t>(code.size())));
    text.toUpper(icu::Locale::getRoot());
    icu::UnicodeString kept;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        UChar32 c = text.char32At(i);
        if (c != 0xFFFD && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0)
            kept.append(c);
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

bool offerFromPage(const std::string &code,
                   const std::function<bool(const std::string &grouped)> &confirm) {
    const std::string loose = looseNorm(code);
    if (loose.empty() || qmrTestLaunch())
        return false;
    const int codeVersion = PairingV2::version(loose);
    if (codeVersion != 1 && codeVersion != 2)
        return false;
    // A page never replaces the code this computer has, nor one a keyring
    // that cannot be read now may hold.
    platform::SecretRead stored = pairCodeStore().read(kService, kAccount);
    if (stored.status != platform::SecretStatus::ok &&
        stored.status != platform::SecretStatus::notFound)
        return false;
    if (!get(false).empty())
        return false;
    if (!confirm || !confirm(grouped(loose)))
        return false;
    // The question was modal: another path may have set a code meanwhile.
    if (!get(false).empty())
        return false;
    return adopt(loose);
}

} // namespace PairCode
