/*
 * Turns a pair code into the token and two keys of a version 2 library, and seals and opens blobs
 * with a key the caller passes in. `derive` takes only codes that `version` rates 2, stretches the
 * normalised code with PBKDF2 and splits the result with HKDF. Finished key sets stay in a
 * process-wide map under one mutex, so all spellings of a code share an entry. `primeJS` writes
 * such a set out as script text, and `selftestCLI` checks the chain against a file of known
 * values.
 */
#include "app/accounts/pairing/PairingV2.h"

#include "app/accounts/pairing/LibraryId.h"
#include "platform/crypto/Aead.h"
#include "platform/crypto/Kdf.h"
#include "platform/text/HexDigit.h"
#include "platform/text/Utf8.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace PairingV2 {

namespace {

std::mutex &keysLock() {
    static std::mutex lock;
    return lock;
}

// Normalised version 2 code to its key set, for the life of the process.
std::map<std::string, Keys> &keysCache() {
    static std::map<std::string, Keys> cache;
    return cache;
}

bool inPairAlphabet(char c) {
    return c != '\0' && std::string_view(alphabet).find(c) != std::string_view::npos;
}

// Two characters a byte; a pair that is not hexadecimal is a zero byte, and a
// lone last character is dropped.
std::string unhexLenient(std::string_view text) {
    std::string out;
    // "4f0g7" gives the bytes 0x4F and 0x00; the 7 is dropped.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        int hi = platform::text::hexDigitValue(text[i]), lo = platform::text::hexDigitValue(text[i + 1]);
        out += (hi < 0 || lo < 0) ? '\0' : static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// Authenticated along with the ciphertext but not stored in the blob, so a blob sealed for one
// record fails its tag check when opened as another.
std::string blobAad(std::string_view record) {
    return std::string(kBlobMagic) + "|" + std::string(record);
}

} // namespace

// Upper-cases first and filters second, so lower-case letters survive: "ab-12 cd" becomes
// "AB12CD". The root locale makes the result independent of the computer's language; under Turkish
// rules "i" would become a dotted capital and be dropped. Running it on its own output changes
// nothing, so normalised codes may be passed in again.
std::string norm(std::string_view code) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(code.data(), static_cast<int32_t>(code.size())));
    text.toUpper(icu::Locale::getRoot());
    std::string out;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        UChar32 c = text.char32At(i);
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += static_cast<char>(c);
    }
    return out;
}

int version(std::string_view code) {
    std::string n = norm(code);
    if (n.size() == 16) {
        for (char c : n)
            if (!inPairAlphabet(c))
                return 0; // a mistyped code, not a long version 1 code
        return 2;
    }
    // The alphabet is not checked for 6 to 15 characters; 5 or fewer and 17 or more give 0.
    return n.size() >= 6 && n.size() <= 15 ? 1 : 0;
}

// Takes the same time wherever equally long codes differ. It does not normalise: "ab12cd" and
// "AB12CD" differ here. The length test must come first, since CRYPTO_memcmp reads `a.size()`
// bytes from both sides.
bool sameCode(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<Keys> derive(std::string_view code) {
    if (version(code) != 2)
        return std::nullopt;
    std::string n = norm(code);
    {
        std::lock_guard lock(keysLock());
        auto it = keysCache().find(n);
        if (it != keysCache().end())
            return it->second;
    }
    // The expensive step runs outside the lock: two first calls for one code
    // both derive, and store equal values.
    auto master = platform::crypto::pbkdf2Sha256(n, kPbkdf2Salt, kPbkdf2Iterations, 32);
    if (!master)
        return std::nullopt;
    // The differing labels make three unrelated outputs from one master. Changing a label or a
    // length would give existing codes another library id or other keys. The 16 token bytes become
    // 32 hex digits, so a token has 36 characters with its prefix.
    auto token = platform::crypto::hkdfSha256(*master, "", kTokenLabel, 16);
    auto fileKey = platform::crypto::hkdfSha256(*master, "", kFileKeyLabel, 32);
    auto titleKey = platform::crypto::hkdfSha256(*master, "", kTitleKeyLabel, 32);
    // Wiped before the results are checked, so a failed derivation clears the master too.
    platform::crypto::wipe(*master);
    if (!token || !fileKey || !titleKey)
        return std::nullopt;
    Keys keys{"qm2-" + hex(*token), std::move(*fileKey), std::move(*titleKey)};
    std::lock_guard lock(keysLock());
    keysCache()[n] = keys;
    return keys;
}

std::string hex(std::string_view bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, because a negative char would index before the table; 0xAF splits into 10 and 15,
    // giving "af".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> primeJS(std::string_view code) {
    auto keys = derive(code);
    if (!keys)
        return std::nullopt;
    // Nothing needs escaping: the code is only A-Z and 0-9 after `norm`, and the token and keys
    // are hex digits apart from the token's fixed prefix.
    return "window.QMR_V2_PRIME={code:\"" + norm(code) + "\",token:\"" + keys->token + "\",key:\"" +
           hex(keys->fileKey) + "\",titleKey:\"" + hex(keys->titleKey) + "\"};";
}

std::optional<std::string> openBlob(std::string_view blob, std::string_view record,
                                    std::string_view key) {
    constexpr std::size_t head = 5 + platform::crypto::kGcmNonceBytes;
    constexpr std::size_t tag = platform::crypto::kGcmTagBytes;
    // A blob is the 5-byte magic, the nonce, the ciphertext and the tag. One of exactly `head +
    // tag` bytes would hold no text and is refused, just as `sealBlob` refuses empty text. The
    // test also keeps the subtraction below from wrapping.
    if (blob.size() <= head + tag || blob.substr(0, 5) != kBlobMagic)
        return std::nullopt;
    auto plain =
        platform::crypto::aes256GcmOpen(key, blob.substr(5, platform::crypto::kGcmNonceBytes),
                                        blob.substr(head, blob.size() - head - tag),
                                        blob.substr(blob.size() - tag), blobAad(record));
    if (!plain || !platform::text::isValidUtf8(*plain))
        return std::nullopt;
    return plain;
}

std::optional<std::string> sealBlob(std::string_view plaintext, std::string_view record,
                                    std::string_view key, std::string_view nonce) {
    if (plaintext.empty())
        return std::nullopt;
    auto sealed = platform::crypto::aes256GcmSeal(key, nonce, plaintext, blobAad(record));
    if (!sealed)
        return std::nullopt;
    // `openBlob` cuts at fixed offsets, so the nonce must be `kGcmNonceBytes` long. The caller
    // must never use one twice with the same key, as GCM loses its protection then.
    return std::string(kBlobMagic) + std::string(nonce) + sealed->ciphertext + sealed->tag;
}

int selftestCLI(const std::string &vectorPath) {
    auto say = [](const std::string &line) { std::printf("%s\n", line.c_str()); };
    std::ifstream in(vectorPath, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    // Without exceptions, bad JSON gives a discarded value, which fails the `is_object` test
    // below.
    auto vectors = nlohmann::json::parse(text.str(), nullptr, false);
    static const char *required[] = {"code",     "token",  "file_key_hex", "title_key_hex",
                                     "blob_hex", "record", "blob_plain",   "v1_code"};
    bool readable = in.good() && vectors.is_object();
    for (const char *name : required)
        readable = readable && vectors.contains(name) && vectors[name].is_string();
    if (readable && vectors.contains("v1_token") && !vectors["v1_token"].is_string())
        readable = false;
    if (!readable) {
        say("NOT MEASURED: cannot read the vectors at " + vectorPath);
        std::fflush(stdout);
        return 3;
    }
    auto field = [&](const char *name) { return vectors[name].get<std::string>(); };

    const std::string code = field("code");
    auto keys = derive(code);
    if (!keys) {
        say("FAIL  the vector code does not read as v2");
        std::fflush(stdout);
        return 1;
    }
    int failed = 0;
    auto check = [&](bool passed, const std::string &what) {
        say((passed ? "PASS  " : "FAIL  ") + what);
        failed += passed ? 0 : 1;
    };
    const std::string blob = unhexLenient(field("blob_hex"));
    check(keys->token == field("token"), "native token matches the vectors");
    check(hex(keys->fileKey) == field("file_key_hex") &&
              hex(keys->titleKey) == field("title_key_hex"),
          "native file key and title key match");
    check(openBlob(blob, field("record"), keys->fileKey) == field("blob_plain"),
          "OpenSSL opens the vector file on its record");
    check(!openBlob(blob, "doc:sha256:other", keys->fileKey),
          "decoy: the vector file does not open under another record");
    // Without "v1_token" this stays empty, and the check then expects `deriveLibrary` to give
    // nothing for the version 1 code.
    std::optional<std::string> v1Token;
    if (vectors.contains("v1_token"))
        v1Token = field("v1_token");
    const std::string v1Code = field("v1_code");
    check(!derive(v1Code) && GroupIdentity::deriveLibrary(v1Code) == v1Token,
          "a v1 code keeps the v1 library id");
    std::string mistyped = norm(code);
    // `derive` succeeded above, so the normalised code has 16 characters and index 0 exists.
    mistyped[0] = 'O';
    check(version(mistyped) == 0, "16 characters with an O is a mistyped code");

    say(failed == 0 ? std::string("PASS all") : "FAIL " + std::to_string(failed));
    std::fflush(stdout);
    // Exit status 0 means all checks passed, 1 that some failed or the code was not version 2, and
    // 3 that nothing was measured.
    return failed == 0 ? 0 : 1;
}

} // namespace PairingV2
