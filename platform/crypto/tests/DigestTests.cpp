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
    std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto id = randomUUID();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Digest, Base64KnownVectors) {
    // Every padding length, and bytes above 0x7F.
    EXPECT_EQ(base64(""), "");
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foo"), "Zm9v");
    EXPECT_EQ(base64(std::string("\xFB\xFF\x00", 3)), "+/8A");
    EXPECT_EQ(base64(std::string(100, 'x')).find('\n'), std::string::npos) << "one line, however long";
}

TEST(Digest, Base64DecodesWhatItEncodesAndRefusesOtherText) {
    for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                              std::string("\xFB\xFF\x00\x01", 4)})
        EXPECT_EQ(base64Decode(base64(bytes)), bytes);
    for (const char* bad : {"Zg=", "Zg=A", "Z===", "Zm9v\n", "Zm*v"})
        EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
}
