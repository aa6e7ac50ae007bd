#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

using platform::text::isValidUtf8;

TEST(Utf8, WellFormedAndIllFormedBytes) {
    struct {
        const char* what;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ASCII", "plain text\n", true},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x93\x84", true},
        {"the last code point", "\xF4\x8F\xBF\xBF", true},
        {"a stray continuation byte", "a\x80", false},
        {"a sequence cut off at the end", "ok \xE2\x80", false},
        {"an overlong slash", "\xC0\xAF", false},
        {"an overlong three-byte form", "\xE0\x80\xAF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"a byte never used", "\xFF", false},
        {"a lead byte followed by ASCII", "\xC3(", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.what;
}
