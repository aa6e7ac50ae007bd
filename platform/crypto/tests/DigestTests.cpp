/*
 * Checks the SHA-256 text of two known inputs and the form and distinctness of a hundred random
 * identifiers.
 */
#include "platform/crypto/Digest.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace platform::crypto;

TEST(Digest, Sha256KnownVectors) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, RandomUuidsHaveTheStandardFormAndDiffer) {
    // The fixed 4 is the version; 8, 9, A or B carries the variant bits 10.
    std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto id = randomUUID();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops repeats, so a smaller size means two identifiers were equal.
    EXPECT_EQ(seen.size(), 100u);
}
