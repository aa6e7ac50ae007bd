#pragma once
// Pair codes and what every device derives from one without asking a server:
// the normalised form, the code version, and for a version 2 code the key set
// (library id, file key, title key) with which the library's records are
// sealed. The derivation constants are part of the library's format and are
// shared, byte for byte, with the group-writer page.
#include <optional>
#include <string>
#include <string_view>

namespace PairingV2 {

// The version 2 code alphabet: A to Z without I, L and O, then 2 to 9.
inline constexpr const char *alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

// Fixed derivation constants (ASCII). Changing any of them makes every
// existing version 2 library unreachable.
inline constexpr std::string_view kPbkdf2Salt = "qmr-pair-v2";            // 11 bytes
inline constexpr std::string_view kTokenLabel = "quillmar-library-token"; // 22
inline constexpr std::string_view kFileKeyLabel = "quillmar-filekey";     // 16
inline constexpr std::string_view kTitleKeyLabel = "quillmar-titlekey";   // 17
inline constexpr int kPbkdf2Iterations = 600000;
// The prefix hashed before a version 1 code to name its library.
inline constexpr std::string_view kV1Prefix = "tessvale-link-q7:"; // 17
// The sealed record blob's magic and the authenticated data's prefix.
inline constexpr std::string_view kBlobMagic = "QMRE2";

// Full Unicode upper-casing, then only A to Z and 0 to 9 kept, in order.
std::string norm(std::string_view code);

// 2: 16 characters, all from the alphabet; 1: 6 to 15 characters; else 0.
int version(std::string_view code);

// Whether two codes (already normalised) are the same, in time that does not
// depend on where they differ.
bool sameCode(std::string_view a, std::string_view b);

struct Keys {
    std::string token;    // "qm2-" + 32 lower-case hex digits
    std::string fileKey;  // 32 bytes
    std::string titleKey; // 32 bytes
};

// The key set of a version 2 code (any spelling); nothing for other codes or
// when the derivation fails. Cached per normalised code for the process.
std::optional<Keys> derive(std::string_view code);

// Two lower-case hex digits per byte.
std::string hex(std::string_view bytes);

// "window.QMR_V2_PRIME={code:…,token:…,key:…,titleKey:…};" for a version 2
// code; nothing otherwise.
// No reader page is given it (the keys stay out of pages); it is the form in
// which tests and the self-test compare a key set with the pages' own.
std::optional<std::string> primeJS(std::string_view code);

// Opens a sealed record blob ("QMRE2", 12-byte nonce, ciphertext, 16-byte
// tag; AES-256-GCM with the authenticated data "QMRE2|" + record) with
// `key`; the UTF-8 plaintext, or nothing (33 bytes or fewer, another magic,
// another record or key, a changed bit, a plaintext that is not UTF-8).
std::optional<std::string> openBlob(std::string_view blob, std::string_view record,
                                    std::string_view key);

// The other direction, for the self-test's vectors and tests: the blob of
// `plaintext` (not empty) sealed for `record` under `key` with a 12-byte
// `nonce` (the pages draw theirs at random); nothing for wrong lengths.
std::optional<std::string> sealBlob(std::string_view plaintext, std::string_view record,
                                    std::string_view key, std::string_view nonce);

// "--selftest-pair-v2 PATH": the checks against a vector file, printed to
// standard output; the exit status (0 all passed, 1 a failure, 3 unreadable).
int selftestCLI(const std::string &vectorPath);

} // namespace PairingV2
