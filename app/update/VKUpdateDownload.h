#pragma once
// Fetching and verifying a build of the update feed, and signing one.
//
// A build is a zip archive of one install root. The root carries its own
// signature in share/quillmar/CodeSignature: "manifest" lists every entry of
// the root (kind, mode, size, SHA-256 and path, one a line, sorted by path),
// "manifest.sig" is the Ed25519 signature of the manifest's bytes and
// "signer.pub" the signer's public key (PEM). An update is accepted only when
// that key is the release key shipped in the running copy
// (<resources>/update-signing.pub), whose id is `teamID`. The archive carries
// an entry for every folder too, so folders unpack with their signed modes.
#include "app/update/VKUpdate.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace VKUpdate {

// What an archive may unpack to; anything more is refused as "unzip failed".
struct UnpackLimits {
    std::uint64_t maxEntries = 100000;
    std::uint64_t maxBytes = 2ull * 1024 * 1024 * 1024;
};
// The limits every unpack uses (tests lower them).
extern UnpackLimits unpackLimits;
// The largest archive the download accepts.
extern std::uint64_t maxDownloadBytes;

// The real `downloadAndVerify`: reuses the build already verified for this
// version, build and digest when its working folder still holds it;
// otherwise fetches the archive (https, or a file URL for the self-test),
// checks its SHA-256, unpacks it and passes the signature, signer and
// identifier gates, and only then replaces the working folder
// tempDir()/"VKUpdate-<appKey>-<version>-<build>". Returns the staged root or
// the error naming the first gate that failed ("download failed" also for a
// version that cannot name a folder). Blocks; never on the main queue.
std::variant<std::filesystem::path, Error> verifiedDownload(const Appcast &appcast);

// Unpacks a zip archive into `into` (an existing folder) without ever writing
// outside it. Refuses absolute paths, "..", links that leave the folder, hard
// links, devices and other special files, set-id bits, an entry that already
// exists, and more entries or bytes than `limits`. The reason, or none. A
// refused archive may leave part of itself in `into`.
std::optional<std::string> unpackArchive(const std::filesystem::path &archive,
                                         const std::filesystem::path &into,
                                         const UnpackLimits &limits);

// The manifest text of a root as the signature gate computes it; none when
// the root holds an entry it cannot describe (a special file, a path with a
// line break) or a file cannot be read.
std::optional<std::string> codeSignatureManifest(const std::filesystem::path &root);

// The signature gate alone: the root's manifest matches it and is signed by
// its signer.pub. The signer's raw public key when it holds, else none.
std::optional<std::string> verifiedSigner(const std::filesystem::path &root);

// The id of an Ed25519 public key (PEM text or its raw 32 bytes): the first
// 16 lower-case hex digits of the SHA-256 of the raw key; empty when the text
// is not such a key.
std::string signingKeyID(const std::string &publicKey);

// Writes the root's CodeSignature folder (manifest, manifest.sig,
// signer.pub) with the Ed25519 private key in `privateKeyPem` (a PEM file),
// replacing an earlier signature. The key's id, or the error.
std::variant<std::string, Error> signRoot(const std::filesystem::path &root,
                                          const std::filesystem::path &privateKeyPem);

// The gate self-test over decoys made from the copy being updated.
struct GateSelftestResult {
    std::vector<std::string> failures;
    std::vector<std::string> notes;
};
GateSelftestResult gateSelftest();

} // namespace VKUpdate
