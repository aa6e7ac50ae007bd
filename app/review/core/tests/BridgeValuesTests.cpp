/*
 * Checks the helpers that quote strings as literals and that filter or validate lists, digits and
 * words taken from text. The tests share no state and can run in any order. Non-ASCII input is
 * spelled as UTF-8 byte escapes, so the cases do not depend on the encoding of the source.
 */
#include "app/review/core/BridgeValues.h"

#include <gtest/gtest.h>

using namespace BridgeValues;

// The slash and the less-than sign are escaped so that a text holding </script> cannot close a
// script element around the literal. Input that is not valid UTF-8, such as the lone byte FF,
// gives the empty literal as a whole, not a shortened text.
TEST(BridgeValues, QuotingMakesSafeLiterals) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a/b", "\"a\\/b\""},
        {"</script>", "\"\\u003c\\/script>\""},
        {"line\xE2\x80\xA8sep", "\"line\\u2028sep\""},
        {"back\\slash", "\"back\\\\slash\""},
        {std::string("bad \xFF byte"), "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
    EXPECT_EQ(quoteList({"a", "b\"c"}), (std::vector<std::string>{"\"a\"", "\"b\\\"c\""}));
}

// A vector of pairs keeps the caller's order, z before a. A std::map is already sorted by key, so
// b and a come out as a, b.
TEST(BridgeValues, QuotingAMapKeepsItsOrder) {
    std::vector<std::pair<std::string, std::string>> entries = {{"z", "1"}, {"a", "x/y"}};
    EXPECT_EQ(quoteMap(entries), (std::vector<std::string>{"\"z\":\"1\"", "\"a\":\"x\\/y\""}));
    std::map<std::string, std::string> sorted = {{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(quoteMap(sorted), (std::vector<std::string>{"\"a\":\"1\"", "\"b\":\"2\""}));
}

TEST(BridgeValues, LettersAndDigitsKeepsUnicodeLettersAndNumbers) {
    EXPECT_EQ(lettersAndDigits("AB-12 cd_!"), "AB12cd");
    EXPECT_EQ(lettersAndDigits("\xC3\x89T\xC3\x89"), "\xC3\x89T\xC3\x89");             // ÉTÉ
    // A combining accent is a mark, not a letter, yet it has to stay or decomposed text would lose
    // its accents.
    EXPECT_EQ(lettersAndDigits("e\xCC\x81-x"), "e\xCC\x81x");                            // e + combining acute
    EXPECT_EQ(lettersAndDigits("\xD9\xA3\xD9\xA4 \xE2\x80\x94"), "\xD9\xA3\xD9\xA4");   // Arabic-Indic 3 4, dash
    EXPECT_EQ(lettersAndDigits(""), "");
}

// An entry counts only when all of it reads as a finite number: "4x" and " 5" drop out, and so
// does 1e999, which overflows a double. Dropped entries leave no gap, so positions in the result
// need not match the input.
TEST(BridgeValues, NumberListDropsWhatDoesNotRead) {
    EXPECT_EQ(numberList({"1.5", "-2", "+3", "1e2", "abc", "", "4x", " 5", "nan", "inf", "1e999", "++1", "+-1"}),
              (std::vector<double>{1.5, -2, 3, 100}));
}

TEST(BridgeValues, LastPathComponent) {
    EXPECT_EQ(lastPathComponent(std::string("/a/b/c.pdf")), "c.pdf");
    // A trailing slash is passed over, so a folder still gives its name.
    EXPECT_EQ(lastPathComponent(std::string("/a/b/")), "b");
    EXPECT_EQ(lastPathComponent(std::string("name")), "name");
    EXPECT_EQ(lastPathComponent(std::string("/")), "/");
    EXPECT_EQ(lastPathComponent(std::nullopt), std::nullopt);
}

// Empty text passes, so a caller that needs a number has to check for emptiness itself.
TEST(BridgeValues, DigitsOnlyIsAsciiDigits) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"0042", true}, {"", true},  {"12a", false}, {"1 2", false},
        {"\xD9\xA1\xD9\xA2", false}, // Arabic-Indic digits
        {"-1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isDigitsOnly(c.text), c.ok) << c.text;
}

// The split keeps empty pieces, which is what lets "1,,2" and "1," be refused. Six digits pass as
// a page, seven do not.
TEST(BridgeValues, PageListPieces) {
    EXPECT_TRUE(isPageList(splitKeepingEmpty("1,22,333333", ',')));
    EXPECT_FALSE(isPageList(splitKeepingEmpty("1,,2", ',')));
    EXPECT_FALSE(isPageList(splitKeepingEmpty("1,1234567", ',')));
    EXPECT_FALSE(isPageList(splitKeepingEmpty("1,", ',')));
    EXPECT_FALSE(isPageList(splitKeepingEmpty("1,x", ',')));
    EXPECT_EQ(splitKeepingEmpty(",a,", ','), (std::vector<std::string>{"", "a", ""}));
}

TEST(BridgeValues, KnownWords) {
    std::set<std::string> known = {"link", "answer", "prep", "cold"};
    EXPECT_TRUE(allKnown(splitKeepingEmpty("link+cold", '+'), known));
    EXPECT_FALSE(allKnown(splitKeepingEmpty("link+warm", '+'), known));
    // Splitting empty text leaves an empty piece, which is no known word; a list with no pieces
    // passes.
    EXPECT_FALSE(allKnown(splitKeepingEmpty("", '+'), known));
    EXPECT_TRUE(allKnown({}, known));
}
