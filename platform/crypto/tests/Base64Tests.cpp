#include "platform/crypto/Base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, DecodesStandardTextAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", std::string()},
        {"TQ==", std::string("M")},
        {"TWE=", std::string("Ma")},
        {"TWFu", std::string("Man")},
        {"AP8A", std::string("\0\xff\0", 3)},
        {"+/+/", std::string("\xfb\xff\xbf")},
        {"TWF", std::nullopt},      // length
        {"TW Fu", std::nullopt},    // blank
        {"TWFu\n", std::nullopt},   // line break
        {"TW\nF", std::nullopt},
        {"-_-_", std::nullopt},     // the URL alphabet
        {"T===", std::nullopt},     // too much padding
        {"TQ=a", std::nullopt},     // padding inside
        {"====", std::nullopt},
        {"Zg=A", std::nullopt},
        {"Zm*v", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::crypto::base64Decode(c.text), c.bytes) << c.text;
        if (c.bytes) {
            EXPECT_EQ(platform::crypto::base64Encode(*c.bytes), c.text);
        }
    }
}

TEST(Base64, EncodesOnOneLineAndDecodesWhatItEncodes) {
    EXPECT_EQ(platform::crypto::base64Encode(std::string(100, 'x')).find('\n'), std::string::npos);
    for (std::string bytes : {std::string("f"), std::string("fo"), std::string("foo"), std::string("\xFB\xFF\x00\x01", 4)})
        EXPECT_EQ(platform::crypto::base64Decode(platform::crypto::base64Encode(bytes)), bytes);
}

} // namespace
