/*
 * Runs a table of texts through the decoder and, where decoding succeeds, encodes the bytes again
 * and expects the same text.
 */
#include "platform/crypto/Base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, DecodesStandardTextAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    // The explicit length 3 keeps the zero bytes of AP8A, where a plain literal would stop at the
    // first. In +/+/ the digits 62, 63, 62, 63 pack into fb ff bf.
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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::crypto::base64Decode(c.text), c.bytes) << c.text;
        // Refused texts have no bytes to encode.
        if (c.bytes) {
            EXPECT_EQ(platform::crypto::base64Encode(*c.bytes), c.text);
        }
    }
}

} // namespace
