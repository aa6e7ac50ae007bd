#include "platform/crypto/Base64.h"

#include <gtest/gtest.h>

using namespace platform::crypto;

TEST(Base64, RoundTripsAndRefusesAnythingLoose) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xff", 2), "AP8="}};
    for (const auto &[plain, coded] : vectors) {
        EXPECT_EQ(encodeBase64(plain), coded);
        EXPECT_EQ(decodeBase64(coded), plain);
    }
    for (const char *bad : {"Zg=", "Zm9v\n", "Zm 9v", "Z===", "Zg=a", "Zm9-", "=Zm9"})
        EXPECT_FALSE(decodeBase64(bad)) << bad;
}
