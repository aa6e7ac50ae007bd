/*
 * Checks the UTF-8 helpers with tables of labelled cases: validation, counting, trimming,
 * filtering and cutting. The three trims differ in what they remove, and each table holds input
 * that tells its trim from the others. Apart from the validity check, the helpers must also cope
 * with ill-formed bytes, which count as characters, stay in place or are dropped depending on the
 * helper.
 */
#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

using platform::text::isValidUtf8;
using platform::text::keepAlphanumeric;

TEST(Utf8, WellFormedAndIllFormedBytes) {
    // The ill-formed rows cover separate rules: right length but wrong form (overlong), a value
    // outside the permitted range (surrogates, past the last code point), and missing or stray
    // continuation bytes.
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

TEST(Utf8, BlanksAreUnicodeWhiteSpaceAndLineEnds) {
    struct {
        const char* what;
        std::string text;
        size_t nonBlank;
        std::string trimmed;
    } cases[] = {
        {"empty", "", 0, ""},
        {"ASCII blanks and line ends", " \t\r\n a b \n", 2, "a b"},
        {"no-break and ideographic spaces, line separator", "\xC2\xA0x\xE3\x80\x80y\xE2\x80\xA8", 2, "x\xE3\x80\x80y"},
        {"letters beyond ASCII count once each", " \xC3\xA9\xC3\x9F\xF0\x9F\x93\x84 ", 3, "\xC3\xA9\xC3\x9F\xF0\x9F\x93\x84"},
        {"an ill-formed byte is a character", " \xFF ", 1, "\xFF"},
        {"seven letters apart", "A B C D\nE F G", 7, "A B C D\nE F G"},
    };
    // Both helpers run on the same text because they must agree on what is blank: what the trim
    // removes at the ends, the count leaves out everywhere.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::text::nonWhitespaceCount(c.text), c.nonBlank) << c.what;
        EXPECT_EQ(std::string(platform::text::trimWhitespace(c.text)), c.trimmed) << c.what;
    }
}

// The row with line ends shows the difference from trimWhitespace: the blanks beside the line
// feeds stay too, because trimming stops at the first character that is not a blank.
TEST(Utf8, BlanksTrimLeavesLineEnds) {
    const struct {
        const char* what;
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"spaces and tabs", " \t a b\t ", "a b"},
        {"no-break and ideographic spaces", "\xC2\xA0x\xE3\x80\x80", "x"},
        {"line ends stay", "\n a \r\n", "\n a \r\n"},
        {"an ill-formed byte stays", " \xFF ", "\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(platform::text::trimBlanks(c.text)), c.trimmed) << c.what;
}

TEST(Utf8, AsciiTrimLeavesOtherWhiteSpace) {
    // The NUL row passes explicit lengths, since building a std::string from a plain literal would
    // stop at the NUL and leave an empty case.
    struct {
        const char *what;
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"empty", "", ""},
        {"blanks only", " \t\r\n\v\f", ""},
        {"both ends, the inside kept", "\n\t a \n b \r\n", "a \n b"},
        {"no-break and ideographic spaces stay", "\xC2\xA0x\xE3\x80\x80 ", "\xC2\xA0x\xE3\x80\x80"},
        {"a NUL is not a blank", std::string("\0x ", 3), std::string("\0x", 2)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::text::trimAsciiWhitespace(c.text), c.trimmed) << c.what;
}

TEST(Utf8, KeepingLettersAndDigitsCountsCharactersAndDropsBadBytes) {
    // The second argument lists extra characters to keep, so "_" and "-" survive while the slash,
    // the blank and the dot go.
    EXPECT_EQ(keepAlphanumeric("a/b c_d-e.f", "_-", 100), "abc_d-ef");
    EXPECT_EQ(keepAlphanumeric("Ωmega 7 日本", "", 100), "Ωmega7日本");
    // Only the lead byte is dropped; the y after it is not swallowed as part of a broken sequence.
    EXPECT_EQ(keepAlphanumeric("x\xC3y\xFFz", "", 100), "xyz") << "ill-formed bytes are dropped";
    // Three characters of three bytes each, so nine bytes pass a limit of 3.
    EXPECT_EQ(keepAlphanumeric("日本語テキスト", "", 3), "日本語") << "the limit counts characters, not bytes";
    EXPECT_EQ(keepAlphanumeric("", "_", 5), "");
}

TEST(Utf8, PrefixCountsCodePointsNotBytes) {
    // Two stray \xFF bytes use up two of the limit, whereas the cut-off \xE2\x80 counts as one:
    // "ab" plus that sequence fits a limit of 3.
    struct {
        const char* what;
        std::string text;
        size_t limit;
        std::string want;
    } cases[] = {
        {"shorter than the limit", "abc", 5, "abc"},
        {"cut in ASCII", "abcdef", 3, "abc"},
        {"two-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
        {"a four-byte character is kept whole", "a\xF0\x9F\x93\x84z", 2, "a\xF0\x9F\x93\x84"},
        {"an ill-formed byte counts as one", "\xFF\xFFxy", 3, "\xFF\xFFx"},
        {"a cut-off sequence at the end", "ab\xE2\x80", 3, "ab\xE2\x80"},
        {"a limit of none", "abc", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::text::prefixCodePoints(c.text, c.limit), c.want) << c.what;
}
