/*
 * Checks AES-256-GCM sealing against published results, then that opening returns the plaintext
 * for unchanged inputs and nothing once one of them is altered or has the wrong length.
 */
#include "platform/crypto/Aead.h"

#include "platform/crypto/tests/HexText.h"

#include <gtest/gtest.h>

using namespace platform::crypto;

namespace {

const std::string kZeroKey(32, '\0');
const std::string kZeroNonce(12, '\0');

} // namespace

TEST(Aead, SealMatchesTheGcmStandardVectors) {
    // The published AES-256 GCM test cases with an all-zero key and nonce.
    auto empty = aes256GcmSeal(kZeroKey, kZeroNonce, "", "");
    ASSERT_TRUE(empty);
    // GCM ciphertext is as long as the plaintext, so empty input gives only a tag, which still
    // depends on key and nonce.
    EXPECT_EQ(empty->ciphertext, "");
    EXPECT_EQ(cryptotest::hex(empty->tag), "530f8afbc74536b9a963b4f1c4cb738b");
    auto block = aes256GcmSeal(kZeroKey, kZeroNonce, std::string(16, '\0'), "");
    ASSERT_TRUE(block);
    EXPECT_EQ(cryptotest::hex(block->ciphertext), "cea7403d4d606b6e074ec5d3baf39d18");
    EXPECT_EQ(cryptotest::hex(block->tag), "d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(Aead, OpensOnlyWhatWasSealedWithTheSameKeyNonceAndData) {
    std::string key(32, 'k'), nonce(12, 'n');
    auto sealed = aes256GcmSeal(key, nonce, "r\xC3\xA9sum\xC3\xA9 text", "QMRE2|doc:1");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(aes256GcmOpen(key, nonce, sealed->ciphertext, sealed->tag, "QMRE2|doc:1"),
              "r\xC3\xA9sum\xC3\xA9 text");

    // Takes its string by value, so the sealed original stays intact for the next check. XOR with
    // 1 turns over the lowest bit, as in 'k' (0x6b) to 'j' (0x6a).
    auto flipped = [](std::string s, std::size_t at) {
        s[at] = static_cast<char>(s[at] ^ 1);
        return s;
    };
    EXPECT_FALSE(aes256GcmOpen(key, nonce, sealed->ciphertext, sealed->tag, "QMRE2|doc:2"));
    EXPECT_FALSE(
        aes256GcmOpen(flipped(key, 31), nonce, sealed->ciphertext, sealed->tag, "QMRE2|doc:1"));
    EXPECT_FALSE(
        aes256GcmOpen(key, flipped(nonce, 0), sealed->ciphertext, sealed->tag, "QMRE2|doc:1"));
    EXPECT_FALSE(
        aes256GcmOpen(key, nonce, flipped(sealed->ciphertext, 3), sealed->tag, "QMRE2|doc:1"));
    EXPECT_FALSE(
        aes256GcmOpen(key, nonce, sealed->ciphertext, flipped(sealed->tag, 15), "QMRE2|doc:1"));
}

TEST(Aead, WrongLengthsAreRefused) {
    // Sixteen bytes would be a valid AES-128 key, but this interface takes only 32.
    EXPECT_FALSE(aes256GcmSeal(std::string(16, 'k'), kZeroNonce, "x", ""));
    EXPECT_FALSE(aes256GcmSeal(kZeroKey, std::string(16, 'n'), "x", ""));
    auto sealed = aes256GcmSeal(kZeroKey, kZeroNonce, "x", "");
    ASSERT_TRUE(sealed);
    // GCM itself permits 12-byte tags; the opener still insists on the full 16.
    EXPECT_FALSE(
        aes256GcmOpen(kZeroKey, kZeroNonce, sealed->ciphertext, sealed->tag.substr(0, 12), ""));
}
