/*
 * Checks how JSON bodies posted by a page become typed values: action names, generations, command
 * URLs, gap reports, nonces, share timings and links. The tests call free functions on literal
 * JSON, so they need no window or fixture and share no state. Refused input comes back as an empty
 * optional or as a fallback such as -1, an empty string or "unknown". The table-driven tests print
 * the input on failure, because the loop line alone would not tell which row broke.
 */
#include "app/review/core/ReviewScriptMessage.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace M = ReviewScriptMessage;

namespace {

// Each refused case breaks one condition of the accepted one: the handler name, the object shape,
// the type of the action or its key. Array and string bodies must be turned down without a key
// lookup.
TEST(ReviewScriptMessageKind, OnlyObjectsWithAStringActionUnderQuillmar) {
    EXPECT_EQ(M::kindOf("quillmar", json{{"action", "stat"}}), "stat");
    EXPECT_FALSE(M::kindOf("other", json{{"action", "stat"}}));
    EXPECT_FALSE(M::kindOf("quillmar", json::array({"stat"})));
    EXPECT_FALSE(M::kindOf("quillmar", json("stat")));
    EXPECT_FALSE(M::kindOf("quillmar", json{{"action", 3}}));
    EXPECT_FALSE(M::kindOf("quillmar", json{{"kind", "stat"}}));
}

// Fractions are cut, so 12.9 gives 12. Text must be a whole integer with an optional minus: "12a"
// and " 12" are refused rather than read in part. Twenty nines do not fit int64_t and give -1, not
// a wrapped value.
TEST(ReviewScriptMessageFields, GenerationReadsNumbersAndDigitText) {
    struct {
        json gen;
        int64_t want;
    } cases[] = {{12, 12}, {"12", 12}, {12.9, 12}, {"-3", -3}, {"12a", -1}, {" 12", -1},
                 {"", -1},  {true, -1}, {nullptr, -1}, {"99999999999999999999", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(M::generation(json{{"gen", c.gen}}), c.want) << c.gen.dump();
    EXPECT_EQ(M::generation(json::object()), -1);
}

// Unlike the generation, these readers convert nothing: the text "true" is no flag and "5" is no
// number.
TEST(ReviewScriptMessageFields, WrongTypesCountAsMissing) {
    json body = {{"s", 5}, {"f", "true"}, {"n", "5"}};
    EXPECT_EQ(M::stringField(body, "s"), "");
    EXPECT_FALSE(M::flagField(body, "f"));
    EXPECT_FALSE(M::numberField(body, "n"));
    EXPECT_TRUE(M::flagField(json{{"f", true}}, "f"));
}

TEST(ReviewScriptMessageAssist, SignStopsAndScannedPageRequests) {
    // Pages 1 to 200 take 492 digits and 199 commas, 691 characters in all. That is well below the
    // 1401 refused at the end, so it is the count that turns 201 pages down.
    std::string pages200 = "1";
    for (int i = 2; i <= 200; ++i) pages200 += "," + std::to_string(i);
    std::string pages201 = pages200 + ",201";
    // An empty want means no URL is built. A signstops request drops its pages field, even the
    // malformed "x", while saocr requires a valid list.
    struct Case {
        const char* kind;
        json body;
        std::optional<std::string> want;
    } cases[] = {
        {"signstops", {{"token", "42"}, {"pages", "x"}}, "qeliz://signstops?token=42"},
        {"saocr", {{"token", "42"}, {"pages", "1,2,3"}}, "qeliz://saocr?token=42&pages=1,2,3"},
        {"saocr", {{"token", "42"}, {"pages", "1,2,,3"}}, std::nullopt},
        {"saocr", {{"token", "42"}, {"pages", "1234567"}}, std::nullopt},
        {"saocr", {{"token", "42"}, {"pages", pages200}}, "qeliz://saocr?token=42&pages=" + pages200},
        {"saocr", {{"token", "42"}, {"pages", pages201}}, std::nullopt},
        {"saocr", {{"token", "42"}, {"pages", "1&x=2"}}, std::nullopt},
        {"saocr", {{"token", "42"}}, std::nullopt},
        {"signstops", {{"token", std::string(21, '1')}}, std::nullopt},
        {"signstops", {{"token", "12a"}}, std::nullopt},
        {"signstops", {{"token", 12}}, std::nullopt},
        {"signstops", json::object(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(M::assistCommandURL(c.kind, c.body), c.want) << c.kind << " " << c.body.dump();
    EXPECT_FALSE(M::validPageList(std::string(1401, '1')));
}

TEST(ReviewScriptMessageRuleGaps, Reports) {
    json twenty = json::array(), twentyOne = json::array();
    // The first twenty objects go to one array and the last to the other. Putting the twenty in
    // front of it then gives 21 entries, pages 0 to 20, one over the accepted count.
    for (int i = 0; i < 21; ++i) (i < 20 ? twenty : twentyOne).push_back({{"page", i}});
    twentyOne.insert(twentyOne.begin(), twenty.begin(), twenty.end());
    // The gaps travel as JSON text inside the JSON body, hence the dump().
    auto body = [](json gaps) { return json{{"token", "7"}, {"gaps", gaps.dump()}}; };
    EXPECT_TRUE(M::ruleGapReport(body(twenty)));
    EXPECT_FALSE(M::ruleGapReport(body(twentyOne)));
    EXPECT_FALSE(M::ruleGapReport(body(json::array())));
    EXPECT_FALSE(M::ruleGapReport(body(json::array({1}))));
    EXPECT_FALSE(M::ruleGapReport(body(json::object())));
    EXPECT_FALSE(M::ruleGapReport(json{{"token", "7"}, {"gaps", twenty}})); // not a string
    EXPECT_FALSE(M::ruleGapReport(json{{"token", "x"}, {"gaps", twenty.dump()}}));
    // This is one well-formed object, so only its length can refuse it: 7 + 65530 + 3 = 65540
    // bytes, 4 more than 64 KiB.
    json big = {{"token", "7"}, {"gaps", "[{\"a\":\"" + std::string(65530, 'x') + "\"}]"}};
    EXPECT_FALSE(M::ruleGapReport(big));
    // Overlong labels are shortened, not refused: 25 characters become 20 and 70 become 64.
    auto r = M::ruleGapReport(json{{"token", "7"}, {"gaps", "[{\"a\":1}]"},
                                   {"detector", std::string(25, 'd')}, {"fp", std::string(70, 'f')}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->detector, std::string(20, 'd'));
    EXPECT_EQ(r->fp, std::string(64, 'f'));
}

// Unwanted characters are dropped and the rest is kept, so quotes and brackets cannot reach a
// script that quotes the nonce. Letters beyond ASCII stay, while the line separator U+2028 goes.
// Sixty digits are cut to 48.
TEST(ReviewScriptMessageIdentity, NonceKeepsLettersDigitsAndDots) {
    EXPECT_EQ(M::identityNonce(json{{"n", "ab-c.d/e"}}), "abc.de");
    EXPECT_EQ(M::identityNonce(json{{"n", "x'); alert(1);//"}}), "xalert1");
    EXPECT_EQ(M::identityNonce(json{{"n", "é1\u2028z"}}), "é1z");
    EXPECT_EQ(M::identityNonce(json{{"n", std::string(60, '9')}}), std::string(48, '9'));
    EXPECT_EQ(M::identityNonce(json{{"n", 5}}), "");
}

// A negative, missing or non-numeric time becomes -1, and a long one is capped at 3600000 ms, one
// hour. Bytes fall back to 0 and are capped at 2^40, so 2e13 gives 1099511627776. The warm text is
// kept whole when its parts between plus signs are known words. An empty part is tolerated beside
// known ones, but "+" alone is "unknown".
TEST(ReviewScriptMessageShare, TimingClampsAndWarmWords) {
    struct {
        json body;
        int64_t link, live, bytes;
        std::string warm;
    } cases[] = {
        {{{"link_ms", 120.7}, {"live_ms", 900}, {"bytes", 5}, {"warm", "link+prep"}}, 120, 900, 5, "link+prep"},
        {{{"link_ms", -5}, {"live_ms", 5000000}, {"warm", "link++prep"}}, -1, 3600000, 0, "link++prep"},
        {{{"link_ms", "10"}, {"bytes", 2e13}, {"warm", "link+hot"}}, -1, -1, 1099511627776, "unknown"},
        {{{"bytes", -4}, {"warm", "+"}}, -1, -1, 0, "unknown"},
        {{{"warm", "cold"}}, -1, -1, 0, "cold"},
    };
    for (const auto& c : cases) {
        auto t = M::shareTiming(c.body);
        EXPECT_EQ(t.linkMs, c.link) << c.body.dump();
        EXPECT_EQ(t.liveMs, c.live) << c.body.dump();
        EXPECT_EQ(t.bytes, c.bytes) << c.body.dump();
        EXPECT_EQ(t.warm, c.warm) << c.body.dump();
    }
}

// The two link checks differ on case: a link to copy may start with HTTPS, while a URL to open
// outside must have the scheme in lower case.
TEST(ReviewScriptMessageShare, LinksAndChanges) {
    EXPECT_TRUE(M::copyableShareLink("https://share.example/f/abc"));
    EXPECT_TRUE(M::copyableShareLink("HTTPS://share.example/f/abc"));
    EXPECT_FALSE(M::copyableShareLink("http://share.example/f/abc"));
    EXPECT_FALSE(M::copyableShareLink("https:///nohost"));
    EXPECT_FALSE(M::copyableShareLink("https://x.example/" + std::string(2040, 'a')));
    EXPECT_FALSE(M::copyableShareLink("javascript:alert(1)"));

    EXPECT_EQ(M::externalWebURL(json{{"url", "https://example.org/a"}}), "https://example.org/a");
    EXPECT_FALSE(M::externalWebURL(json{{"url", "HTTPS://example.org/a"}}));
    EXPECT_FALSE(M::externalWebURL(json{{"url", "file:///etc/passwd"}}));
    EXPECT_FALSE(M::externalWebURL(json{{"url", "https://exa mple.org"}}));

    // JSON numbers from a page may arrive as doubles. This value is below 2^53, so it converts to
    // the integer exactly.
    auto changed = M::shareChanged(json{{"value", "update"}, {"at", 1700000000123.0}});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->at, 1700000000123);
    EXPECT_FALSE(M::shareChanged(json{{"value", "delete"}}));
    // A time of the wrong type does not spoil the change itself; only its time is left empty.
    EXPECT_FALSE(M::shareChanged(json{{"value", "new"}, {"at", "5"}})->at);

    EXPECT_EQ(M::meCardId(json{{"id", std::string(32, '1')}}), std::string(32, '1'));
    EXPECT_FALSE(M::meCardId(json{{"id", std::string(33, '1')}}));
    EXPECT_FALSE(M::meCardId(json::object()));
}

} // namespace
