/*
 * Tables of inputs fix how page navigations are sorted and how command URLs turn into handler
 * calls. routeNavigation picks a route from the URL, the download flag and the frame; commandVerb
 * reads the verb from the URL's host, while qpath and qpaths read arguments from its query.
 * ReviewVerbs ties verb names to groups and handlers in static state, so its fixture resets that
 * state after each test.
 */
#include "app/review/core/ReviewCommandRouter.h"
#include "app/review/core/ReviewVerbs.h"

#include <gtest/gtest.h>

namespace {

TEST(ReviewRouterRoute, Decisions) {
    using R = NavigationRoute;
    // The first flag is shouldDownload and the second mainFrame, so a row with true, true is a
    // download in the main frame.
    auto nav = [](std::string url, bool download, bool mainFrame) {
        platform::NavigationAction a;
        a.url = std::move(url);
        a.shouldDownload = download;
        a.mainFrame = mainFrame;
        return a;
    };
    // A qeliz command is obeyed only from the main frame and dropped from a subframe, but the
    // plain http row shows that a web link in a subframe still goes to the browser.
    struct Case {
        platform::NavigationAction action;
        R want;
    } cases[] = {
        {nav("qeliz://pageop?op=rotate", true, true), R::download}, // download wins
        {nav("", false, true), R::allow},
        {nav("qeliz://pageop?op=rotate", false, true), R::command},
        {nav("qeliz://pageop?op=rotate", false, false), R::dropCommand},
        {nav("qeliz:pageop", false, true), R::command}, // no host: cancelled later
        // A local HTML file the application did not generate is foreign.
        {nav("file:///opt/engine/reader.html?pdf=%2Fa.pdf", false, true), R::openInDefaultApp},
        {nav("file:///tmp/Page.HTML", false, true), R::openInDefaultApp},
        {nav("FILE:///tmp/.page.html", false, true), R::openInDefaultApp},
        {nav("file:///tmp/page.htm", false, true), R::openInDefaultApp},
        {nav("file:///tmp/doc.pdf", false, true), R::openInDefaultApp},
        {nav("file:///tmp/folder.html/readme", false, true), R::openInDefaultApp},
        {nav("https://example.org/help", false, true), R::openInBrowser},
        {nav("http://example.org/", false, false), R::openInBrowser},
        {nav("HTTPS://example.org/", false, true), R::allow}, // compared as written
        {nav("about:blank", false, true), R::allow},
        {nav("data:text/html,<b>x</b>", false, true), R::allow},
        {nav("xqpdf://doc?p=%2Fa.pdf", false, true), R::allow},
        {nav("no scheme at all", false, true), R::allow},
    };
    for (const auto& c : cases)
        EXPECT_EQ(routeNavigation(c.action), c.want) << c.action.url;
}

TEST(ReviewRouterRoute, CommandVerbIsTheExactHost) {
    EXPECT_EQ(commandVerb("qeliz://histfav?path=%2Fa"), "histfav");
    EXPECT_EQ(commandVerb("qeliz://HistFav"), "HistFav"); // no case folding
    // Without the two slashes there is no host, and an empty host gives no verb either. The scheme
    // must be written in lower case.
    EXPECT_FALSE(commandVerb("qeliz:histfav"));
    EXPECT_FALSE(commandVerb("qeliz://"));
    EXPECT_FALSE(commandVerb("QELIZ://histfav"));
}

TEST(ReviewVerbsQuery, QpathPrefersAValuedPathItem) {
    // A bare path has no value, so p is used instead, but path= has an empty value and wins. Only
    // the first p counts: p&p=2 gives nothing, although the second one has a value.
    struct {
        const char* url;
        std::optional<std::string> want;
    } cases[] = {
        {"qeliz://x?path=%2Fa.pdf&p=%2Fb.pdf", "/a.pdf"},
        {"qeliz://x?path&p=%2Fb.pdf", "/b.pdf"},
        {"qeliz://x?path=&p=%2Fb.pdf", ""},
        {"qeliz://x?p=1&p=2", "1"},
        {"qeliz://x?p&p=2", std::nullopt},
        {"qeliz://x?p=a+b", "a+b"}, // a plus stays a plus
        {"qeliz://x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qpath(c.url), c.want) << c.url;
}

TEST(ReviewVerbsQuery, QpathsTakesOnlyAnArrayOfStrings) {
    using V = std::vector<std::string>;
    // The first row decodes to ["/a.pdf","/b c.pdf"]. One element that is not a string, such as
    // the 3 in the second row, empties the whole result instead of being skipped.
    struct {
        const char* url;
        V want;
    } cases[] = {
        {"qeliz://x?paths=%5B%22%2Fa.pdf%22%2C%22%2Fb%20c.pdf%22%5D", V{"/a.pdf", "/b c.pdf"}},
        {"qeliz://x?paths=%5B%22%2Fa.pdf%22%2C3%5D", V{}},
        {"qeliz://x?paths=%7B%22a%22%3A1%7D", V{}},
        {"qeliz://x?paths=%2Fa.pdf", V{}},
        {"qeliz://x?other=1", V{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qpaths(c.url), c.want) << c.url;
}

class ReviewVerbsTest : public ::testing::Test {
protected:
    // Installed handlers capture locals of the test body, so they must be gone before another test
    // dispatches.
    void TearDown() override { ReviewVerbs::resetForTests(); }
};

TEST_F(ReviewVerbsTest, SharedNamesReachOneHandlerAndUnknownVerbsNothing) {
    std::vector<std::string> ran;
    // Installing under cull serves sort too, as both share one entry; the handler still sees the
    // verb that was dispatched.
    ASSERT_TRUE(ReviewVerbs::install("cull", [&](const ReviewCommand& c) { ran.push_back("h:" + c.verb); }));
    EXPECT_FALSE(ReviewVerbs::install("nosuchverb", [](const ReviewCommand&) {}));
    // Called for a verb that is in the index but has no handler, here histfav. An unknown verb
    // does not reach it.
    auto missing = [&](const ReviewCommand& c) { ran.push_back("missing:" + c.verb); };

    for (const char* verb : {"sort", "cull", "histfav", "nosuchverb", "Sort"}) {
        ReviewCommand cmd;
        cmd.verb = verb;
        bool known = ReviewVerbs::dispatch(cmd, missing);
        // The result tells whether the name is known, not whether a handler ran: histfav gives
        // true, while Sort fails on its capital letter.
        EXPECT_EQ(known, std::string(verb) != "nosuchverb" && std::string(verb) != "Sort") << verb;
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"h:sort", "h:cull", "missing:histfav"}));
}

TEST_F(ReviewVerbsTest, IndexHoldsEveryGroupAndNoNameTwice) {
    std::map<int, int> perGroup;
    std::set<std::string> seen;
    for (const auto& e : ReviewVerbs::index()) {
        ++perGroup[e.group];
        // insert reports false in second when the name was already there, so a name listed in two
        // entries fails here and is printed.
        for (const auto& n : e.names) EXPECT_TRUE(seen.insert(n).second) << n;
    }
    // Names per group as the verb index lists them (shared names count once each).
    EXPECT_EQ(seen.size(), 25u + 19 + 23 + 19 + 14 + 24 + 30);
    // Both names must lead to the very same entry, not to two equal ones.
    EXPECT_EQ(ReviewVerbs::find("histreveal"), ReviewVerbs::find("reveal"));
    EXPECT_EQ(ReviewVerbs::find("reveal")->group, 203);
    EXPECT_EQ(ReviewVerbs::find("printsaved")->group, 204);
}

} // namespace
