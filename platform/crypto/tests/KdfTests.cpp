/*
 * Compares both derivations with published results in hex, then checks refused arguments and the
 * wiping of a string. The vectors ask for more than one 32-byte hash block, so joining and cutting
 * blocks is tested as well.
 */
#include "platform/crypto/Kdf.h"

#include "platform/crypto/tests/HexText.h"

#include <gtest/gtest.h>

using namespace platform::crypto;

TEST(Kdf, Pbkdf2Sha256KnownVectors) {
    // The published PBKDF2-HMAC-SHA-256 vectors (scrypt's paper, appendix B).
    auto one = pbkdf2Sha256("passwd", "salt", 1, 64);
    ASSERT_TRUE(one);
    EXPECT_EQ(cryptotest::hex(*one),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    auto many = pbkdf2Sha256("Password", "NaCl", 80000, 64);
    ASSERT_TRUE(many);
    EXPECT_EQ(cryptotest::hex(*many),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

// Each call breaks one rule and keeps the other argument valid, so both checks are exercised.
TEST(Kdf, Pbkdf2RefusesNoIterationsOrNoLength) {
    EXPECT_FALSE(pbkdf2Sha256("p", "s", 0, 32));
    EXPECT_FALSE(pbkdf2Sha256("p", "s", 1, 0));
}

TEST(Kdf, HkdfSha256KnownVectors) {
    // RFC 5869, test cases 1 (salt and info) and 3 (both empty).
    std::string ikm(22, '\x0b');
    std::string salt, info;
    // Builds 13 salt bytes, 00 to 0c; the loop below builds 10 info bytes, f0 to f9.
    for (int i = 0; i <= 0x0c; ++i)
        salt += static_cast<char>(i);
    for (int i = 0xf0; i <= 0xf9; ++i)
        info += static_cast<char>(i);
    // 42 bytes take one full block of 32 and 10 bytes of a second.
    auto withSalt = hkdfSha256(ikm, salt, info, 42);
    ASSERT_TRUE(withSalt);
    EXPECT_EQ(cryptotest::hex(*withSalt),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5"
              "bf34007208d5b887185865");
    auto bare = hkdfSha256(ikm, "", "", 42);
    ASSERT_TRUE(bare);
    EXPECT_EQ(cryptotest::hex(*bare),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
              "9d201395faa4b61a96c8");
    // A different label gives unrelated bytes; too long an output is refused.
    EXPECT_NE(hkdfSha256(ikm, "", "a", 32), hkdfSha256(ikm, "", "b", 32));
    // HKDF numbers its blocks with one byte, so 255 * 32 = 8160 bytes is the most it can give;
    // this asks for 8161.
    EXPECT_FALSE(hkdfSha256(ikm, "", "", 255 * 32 + 1));
}

TEST(Kdf, WipeZeroesEveryByte) {
    std::string secret = "not for long";
    wipe(secret);
    EXPECT_EQ(secret, std::string(12, '\0'));
}
