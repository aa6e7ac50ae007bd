/*
 * Checks splitting, refusal, query decoding and building of links, and that built links read back
 * as the same items. The expected values keep absent and empty apart throughout, since a missing
 * host, query or value means something else than an empty one.
 */
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

using platform::QueryItem;
using platform::UrlComponents;

TEST(UrlComponents, SplitsEachPartOfALink) {
    struct Case {
        const char *text;
        const char *scheme;
        std::optional<std::string> host;
        const char *path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    };
    const Case cases[] = {
        {"qeliz://finder?action=open", "qeliz", "finder", "", "action=open", std::nullopt},
        {"QELIZ://Finder/x?", "QELIZ", "Finder", "/x", "", std::nullopt},
        {"file:///tmp/x.pdf", "file", "", "/tmp/x.pdf", std::nullopt, std::nullopt},
        {"https://u:p@h.example:8443/a/b?q=1#top", "https", "h.example", "/a/b", "q=1", "top"},
        {"http://[::1]:80/", "http", "[::1]", "/", std::nullopt, std::nullopt},
        {"qeliz:finder?path=/a", "qeliz", std::nullopt, "finder", "path=/a", std::nullopt},
        {"/relative/only?x", "", std::nullopt, "/relative/only", "x", std::nullopt},
        {"qeliz://fda", "qeliz", "fda", "", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        auto parts = UrlComponents::split(c.text);
        ASSERT_TRUE(parts) << c.text;
        EXPECT_EQ(parts->scheme, c.scheme) << c.text;
        EXPECT_EQ(parts->host, c.host) << c.text;
        EXPECT_EQ(parts->path, c.path) << c.text;
        EXPECT_EQ(parts->query, c.query) << c.text;
        EXPECT_EQ(parts->fragment, c.fragment) << c.text;
    }
}

TEST(UrlComponents, RefusesTextThatIsNotAWellFormedLink) {
    // The refusals come from different steps. Blanks, quotes and bad escapes fail the character
    // check; the port and the unclosed bracket fail while the host is read; the second "#" and the
    // brackets in the query pass both and are refused by split() itself.
    for (const char *text :
         {"qeliz://finder?path=/a b.pdf", "qeliz://finder?path=%2", "qeliz://finder?path=%zz",
          "qeliz://finder?path=\xC3\xA9", "qeliz://finder?path=a\tb", "qeliz://finder?path=\"x\"",
          "qeliz://finder?p=<x>", "qeliz://fin[der", "http://h:port/", "http://[::1/",
          "qeliz://finder?a#b#c", "qeliz://finder?p=[1]"}) {
        EXPECT_FALSE(UrlComponents::split(text)) << text;
    }
}

TEST(UrlComponents, QueryItemsAreDecodedInOrderAndPlusStaysPlus) {
    // The second "a" ends in an escaped plus and a literal one, and both must come out as "+". The
    // last item has its name escaped and a second "=" in its value.
    auto parts = UrlComponents::split("x://h?a=1&flag&empty=&a=%2F%20%26%3D%2B+&%41=b=c");
    ASSERT_TRUE(parts);
    auto items = parts->queryItems();
    ASSERT_TRUE(items);
    const std::vector<QueryItem> expected = {
        {"a", "1"}, {"flag", std::nullopt}, {"empty", ""}, {"a", "/ &=++"}, {"A", "b=c"}};
    EXPECT_EQ(*items, expected);

    EXPECT_FALSE(UrlComponents::split("x://h")->queryItems()) << "no query, no items";
    // A query that is present but empty gives an empty list, not an absent one.
    EXPECT_EQ(UrlComponents::split("x://h?")->queryItems(), std::vector<QueryItem>{});
}

TEST(UrlComponents, BuiltLinksDecodeBackToTheSameBytes) {
    // The values hold the delimiters themselves, a percent sign that looks like an escape, and a
    // byte that is not valid UTF-8; the two valueless items differ only in having "=" or not.
    const std::vector<QueryItem> items = {
        {"path", "/Users/x/Q3 Plan & Budget #2 + notes.pdf"},
        {"path", "/tmp/r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.pdf"},
        {"path", "/tmp/100%=done?.pdf"},
        {"path", std::string("/tmp/latin1-\xE9.pdf")}, // not UTF-8: bytes still travel
        {"flag", std::nullopt},
        {"we ird", ""},
    };
    std::string link = UrlComponents::build("qeliz", "finder", items);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix of
    // the link.
    EXPECT_EQ(
        link.rfind(
            "qeliz://finder?path=/Users/x/Q3%20Plan%20%26%20Budget%20%232%20%2B%20notes.pdf&", 0),
        0u)
        << link;
    auto parts = UrlComponents::split(link);
    ASSERT_TRUE(parts) << link;
    EXPECT_EQ(parts->scheme, "qeliz");
    EXPECT_EQ(parts->host, "finder");
    EXPECT_EQ(parts->queryItems(), items);
    EXPECT_EQ(UrlComponents::build("qeliz", "fda", {}), "qeliz://fda");
}

TEST(UrlComponents, PercentDecodeRefusesMalformedEscapes) {
    // Hex digits in lower case are accepted, though the encoder writes capitals.
    EXPECT_EQ(platform::percentDecode("a%20b%2fc"), "a b/c");
    EXPECT_FALSE(platform::percentDecode("a%2"));
    EXPECT_FALSE(platform::percentDecode("a%g0"));
}
