// The reader address's theme items and the page's theme audit.
#include "ReaderThemeTestUtil.h"

#include <gtest/gtest.h>

using platform::QueryItem;
using Items = std::vector<QueryItem>;

namespace {

// In theme dark, ptmode system and ptheme night, this list is current on a dark night and stale in
// daylight. The orig, sb and gen items stand around the theme items, so a rebuild shows that the
// others keep their order.
const Items kLastNight = {{"pdf", "/tmp/a.pdf"}, {"orig", "/tmp/a.pdf"}, {"theme", "dark"},
                          {"sb", "1"},           {"ptmode", "system"},   {"ptheme", "night"},
                          {"gen", "3"}};
// Day pages are stated by the absence of ptheme, so this list is complete as it stands for a light
// scheme.
const Items kNoon = {{"pdf", "/tmp/a.pdf"}, {"theme", "light"}, {"ptmode", "system"}};

} // namespace

// The theme audits the page was asked for.
static size_t audits(ReviewWC &wc) {
    // Counting by the function's name keeps other scripts the window evaluates out of the total.
    // The local list lets begin and end refer to the same container.
    auto scripts = static_cast<qmtest::FakeWebView &>(*wc.web).evaluatedScripts();
    return std::count_if(scripts.begin(), scripts.end(), [](const std::string &s) {
        return s.find("__qmrThemeAudit") != std::string::npos;
    });
}

// A list is current when its first theme equals the scheme, its ptmode matches the follows flag,
// and ptheme=night is present exactly when the pages are dark. If one of these fails, all theme,
// ptmode and ptheme items are taken out and fresh ones appended in that order. The function is
// static and works on plain values, so no window fixture is needed.
TEST(FreshSchemeItems, KeepsCurrentListsAndRebuildsStaleOnesWithTheThemeItemsLast) {
    struct Case {
        const char *what;
        Items items;
        std::string scheme;
        // follows true asks for ptmode=system and false for ptmode=perfile; pagesDark true asks
        // for ptheme=night and false for no ptheme at all.
        bool follows, pagesDark;
        // nullopt means the list is current and the address stays as it is.
        std::optional<Items> want;
    };
    // First row traced: theme=dark differs from light, so theme, ptmode and ptheme go, leaving
    // pdf, orig, sb and gen; theme=light and ptmode=system are then appended, and no ptheme
    // because the pages are light. In the row with two themes the leading dark decides, although
    // the second one already says light.
    const Case cases[] = {
        {"last night's address in the afternoon", kLastNight, "light", true, false,
         Items{{"pdf", "/tmp/a.pdf"},
               {"orig", "/tmp/a.pdf"},
               {"sb", "1"},
               {"gen", "3"},
               {"theme", "light"},
               {"ptmode", "system"}}},
        {"last night's address at night", kLastNight, "dark", true, true, std::nullopt},
        {"a noon address at noon", kNoon, "light", true, false, std::nullopt},
        {"a noon address after dark", kNoon, "dark", true, true,
         Items{
             {"pdf", "/tmp/a.pdf"}, {"theme", "dark"}, {"ptmode", "system"}, {"ptheme", "night"}}},
        {"pages switched to per file", kNoon, "light", false, false,
         Items{{"pdf", "/tmp/a.pdf"}, {"theme", "light"}, {"ptmode", "perfile"}}},
        {"any ptheme is stale on day pages",
         Items{{"pdf", "p"}, {"theme", "light"}, {"ptmode", "system"}, {"ptheme", "sepia"}},
         "light", true, false, Items{{"pdf", "p"}, {"theme", "light"}, {"ptmode", "system"}}},
        {"a ptheme without a value is stale too",
         Items{{"pdf", "p"}, {"theme", "light"}, {"ptmode", "system"}, {"ptheme", std::nullopt}},
         "light", true, false, Items{{"pdf", "p"}, {"theme", "light"}, {"ptmode", "system"}}},
        {"dark pages need ptheme night",
         Items{{"pdf", "p"}, {"theme", "dark"}, {"ptmode", "system"}}, "dark", true, true,
         Items{{"pdf", "p"}, {"theme", "dark"}, {"ptmode", "system"}, {"ptheme", "night"}}},
        {"only the first theme counts, and every one goes",
         Items{{"theme", "dark"}, {"pdf", "p"}, {"theme", "light"}, {"ptmode", "system"}}, "light",
         true, false, Items{{"pdf", "p"}, {"theme", "light"}, {"ptmode", "system"}}},
        {"a missing ptmode is stale", Items{{"pdf", "p"}, {"theme", "light"}}, "light", true, false,
         Items{{"pdf", "p"}, {"theme", "light"}, {"ptmode", "system"}}},
        {"a theme without a value is stale",
         Items{{"pdf", "p"}, {"theme", std::nullopt}, {"ptmode", "perfile"}}, "light", false, false,
         Items{{"pdf", "p"}, {"theme", "light"}, {"ptmode", "perfile"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Item vectors compare in order, so an item with the right value in the wrong place fails
        // too.
        EXPECT_EQ(ReviewWC::freshSchemeItems(c.items, c.scheme, c.follows, c.pagesDark), c.want);
    }
}

// The same staleness rule seen from the window: scheme and flags now come from the desktop and the
// configuration, and the loaded items from the page's current address.
TEST_F(ReaderThemeTest, StaleAddressesAreRebuiltFromTheCurrentRules) {
    const std::string reader = platform::fileURLForPath(readerHTMLPath());
    struct Case {
        const char *what;
        // Rows fill this in the order appearance, desktop dark, reading theme, night, night pages.
        // Values left out fall back to night off and night pages on.
        Inputs in;
        Items loaded;
        std::optional<Items> want;
    };
    // The night switch makes the scheme dark even over a light setting. Pages that follow the
    // system are dark whenever the scheme is; per-file pages turn dark only when night and night
    // pages are both on. A missing reading_theme_files key behaves like "system", as the row with
    // the empty text shows.
    const Case cases[] = {
        {"a light address while the desktop went dark",
         {"auto", true, "system"},
         Items{{"pdf", "/d/a.pdf"}, {"theme", "light"}, {"ptmode", "system"}, {"page", "3"}},
         Items{{"pdf", "/d/a.pdf"},
               {"page", "3"},
               {"theme", "dark"},
               {"ptmode", "system"},
               {"ptheme", "night"}}},
        {"night pages at noon in per-file mode",
         {"auto", false, "perfile"},
         Items{{"pdf", "/d/a.pdf"}, {"theme", "light"}, {"ptmode", "perfile"}, {"ptheme", "night"}},
         Items{{"pdf", "/d/a.pdf"}, {"theme", "light"}, {"ptmode", "perfile"}}},
        {"a current address",
         {"auto", true, ""},
         Items{{"pdf", "/d/a.pdf"}, {"theme", "dark"}, {"ptmode", "system"}, {"ptheme", "night"}},
         std::nullopt},
        {"reading themes leave the system",
         {"light", false, "sepia-per-file"},
         Items{{"pdf", "/d/a.pdf"}, {"theme", "light"}, {"ptmode", "system"}},
         Items{{"pdf", "/d/a.pdf"}, {"theme", "light"}, {"ptmode", "perfile"}}},
        {"night forces dark over a light setting",
         {"light", false, "system", true},
         Items{{"pdf", "/d/a.pdf"}, {"theme", "light"}, {"ptmode", "system"}},
         Items{{"pdf", "/d/a.pdf"}, {"theme", "dark"}, {"ptmode", "system"}, {"ptheme", "night"}}},
        {"per-file pages at night with night pages",
         {"auto", false, "perfile", true},
         Items{{"pdf", "/d/a.pdf"}, {"theme", "dark"}, {"ptmode", "perfile"}},
         Items{{"pdf", "/d/a.pdf"}, {"theme", "dark"}, {"ptmode", "perfile"}, {"ptheme", "night"}}},
        {"per-file pages at night without night pages",
         {"auto", false, "perfile", true, false},
         Items{{"pdf", "/d/a.pdf"}, {"theme", "dark"}, {"ptmode", "perfile"}},
         std::nullopt},
        {"an address without pdf is not a reader address",
         {"auto", true, "system"},
         Items{{"theme", "light"}, {"ptmode", "system"}},
         std::nullopt},
    };
    // One window can serve all rows because set() writes all five inputs and erases the keys given
    // as empty text, so nothing carries over from the row before.
    auto wc = readerTab();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set(c.in);
        page(*wc).setCurrentUrl(*withQueryItems(reader, c.loaded));
        auto got = wc->readerURLIfSchemeStale();
        // Rows without a replacement stop here, since the checks below dereference the result.
        if (!c.want) {
            EXPECT_EQ(got, std::nullopt);
            continue;
        }
        ASSERT_TRUE(got);
        // The rebuild touches the query alone; the part before it must come back unchanged.
        EXPECT_EQ(got->substr(0, reader.size()), reader);
        // In the first row page=3 moves ahead of the theme items, because those are removed and
        // appended again at the end.
        EXPECT_EQ(queryItemsOf(*got), c.want);
        // Without a replacement the bridge leaves the test to the window itself.
        EXPECT_FALSE(reviewBridgeHost().readerURLIfSchemeStale);
    }
}

TEST_F(ReaderThemeTest, OnlyAReaderWithTheDelegateInPlaceHasAStaleAddress) {
    set({"auto", true, "system"});
    auto wc = readerTab();
    // With a dark desktop this address is stale twice over: theme is light and ptmode is missing.
    // The positive check that follows shows that the later refusals come from the flags and not
    // from a current address.
    page(*wc).setCurrentUrl(*withQueryItems(platform::fileURLForPath(readerHTMLPath()),
                                            {{"pdf", "/d/a.pdf"}, {"theme", "light"}}));
    EXPECT_TRUE(wc->readerURLIfSchemeStale());
    wc->isReader = false;
    EXPECT_FALSE(wc->readerURLIfSchemeStale());
    wc->isReader = true;
    // The host is set as a whole, so it is read, altered and put back to keep its other members.
    // TearDown restores the one kept in SetUp.
    ReviewLifecycleHost host = reviewLifecycleHost();
    host.appDelegate = false;
    setReviewLifecycleHost(host);
    EXPECT_FALSE(wc->readerURLIfSchemeStale());
    page(*wc).setCurrentUrl("");
    EXPECT_FALSE(wc->readerURLIfSchemeStale());
}

// The call's arguments are the wanted scheme, whether pages follow the system, and whether pages
// are to be dark.
TEST_F(ReaderThemeTest, TheAuditStatesTheSchemeAndBothFlagsToThePage) {
    struct Case {
        Inputs in;
        const char *call;
    };
    // The third row shows that a dark window can have day pages: the appearance is dark, but
    // per-file pages wait for the night switch. The fourth turns that switch on, which darkens
    // both scheme and pages.
    const Case cases[] = {
        {{"auto", true, "system"}, "__qmrThemeAudit('dark',true,true)"},
        {{"auto", false, "system"}, "__qmrThemeAudit('light',true,false)"},
        {{"dark", false, "perfile"}, "__qmrThemeAudit('dark',false,false)"},
        {{"auto", false, "perfile", true}, "__qmrThemeAudit('dark',false,true)"},
    };
    auto wc = readerTab();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        set(c.in);
        wc->auditTheme("after load");
        // The script is evaluated within auditTheme itself, so the newest evaluation belongs to
        // this row without moving the clock.
        EXPECT_NE(page(*wc).evaluations.back().script.find(c.call), std::string::npos);
    }
}

// The asks fall at 0, 2.5 and 5 s. An answer that is no JSON object leads to the next ask, and the
// third such answer ends the audit.
TEST_F(ReaderThemeTest, AnUnmeasuredPageIsAskedThreeTimesIn5sThenEndsUnread) {
    const platform::ScriptResult answers[] = {
        platform::ScriptResult::success(""),          // no audit function, or still loading
        platform::ScriptResult::success("not json"),  // unreadable
        platform::ScriptResult::success("[1,2]"),     // JSON, not an object
        platform::ScriptResult::success(nullptr),     // nothing at all
        platform::ScriptResult::failure("TypeError"), // the evaluation failed
    };
    for (const auto &answer : answers) {
        SCOPED_TRACE(answer.value.dump() + answer.error);
        auto wc = readerTab();
        // Answering at once leaves the retry delay as the sole source of waiting, so the counts
        // below depend on the manual clock alone.
        page(*wc).evaluateResponder = [&](const std::string &) { return answer; };
        std::vector<std::string> outcomes;
        wc->auditTheme("tab came forward", 0, [&](const std::string &o) { outcomes.push_back(o); });
        EXPECT_EQ(audits(*wc), 1u);
        // 2.4 s is just short of the retry; the next 0.1 s reaches 2.5 s and brings the second
        // ask.
        d->advance(platform::seconds(2.4));
        EXPECT_EQ(audits(*wc), 1u);
        d->advance(platform::seconds(0.1));
        EXPECT_EQ(audits(*wc), 2u);
        EXPECT_TRUE(outcomes.empty());
        // At 5 s the third ask and its useless answer fall in the same step, so the outcome is
        // reported without a further wait.
        d->advance(platform::seconds(2.5));
        EXPECT_EQ(audits(*wc), 3u);
        EXPECT_EQ(outcomes, std::vector<std::string>{"unread"});
        d->advance(platform::seconds(10));
        EXPECT_EQ(audits(*wc), 3u);
        // An unread audit still leaves a record: why it ran, what was wanted and when. Light and
        // day are wanted because the test leaves the desktop light and the night switch untouched.
        EXPECT_EQ(wc->lastThemeState.value("mismatch", ""),
                  "NOT MEASURED (the page's theme state is not ready)");
        EXPECT_EQ(wc->lastThemeState.value("reason", ""), "tab came forward");
        EXPECT_EQ(wc->lastThemeState.value("want_scheme", ""), "light");
        EXPECT_EQ(wc->lastThemeState.value("want_pages", ""), "day");
        EXPECT_TRUE(wc->lastThemeState["checked_at"].is_number_integer());
    }
}

TEST_F(ReaderThemeTest, ALoadWhileTheAuditWaitsEndsItSupersededStoringNothing) {
    auto wc = readerTab();
    std::vector<std::string> outcomes;
    wc->auditTheme("after load", 0, [&](const std::string &o) { outcomes.push_back(o); });
    ASSERT_EQ(audits(*wc), 1u);
    // No responder is set, so the evaluation stays pending. Its index is kept now because the load
    // may add evaluations after it.
    size_t audit = page(*wc).evaluations.size() - 1;
    long long gen = wc->loadGen;
    wc->loadReader(address("/tmp/qmr-road/B.pdf"));
    ASSERT_NE(wc->loadGen, gen);
    // On an unchanged load this answer would count as a repaired mismatch, being stored and
    // logged. Arriving after loadGen has moved on, it must do neither.
    page(*wc).answerEvaluation(audit,
                               platform::ScriptResult::success(R"({"mismatch":"x","still":""})"));
    EXPECT_EQ(outcomes, std::vector<std::string>{"superseded"});
    EXPECT_TRUE(wc->lastThemeState.empty());
    EXPECT_FALSE(logHas("theme audit"));

    // A window gone before its retry: the retry ends it superseded too.
    auto gone = readerTab();
    std::vector<std::string> goneOutcomes;
    // The empty answer puts the audit into its 2.5 s wait, during which the window is let go.
    page(*gone).evaluateResponder = [](const std::string &) {
        return platform::ScriptResult::success("");
    };
    gone->auditTheme("after load", 0, [&](const std::string &o) { goneOutcomes.push_back(o); });
    gone->web.reset();
    gone.reset();
    // 3 s passes the retry time. The caller's callback must still run, exactly once, although
    // there is no page left to ask.
    d->advance(platform::seconds(3));
    EXPECT_EQ(goneOutcomes, std::vector<std::string>{"superseded"});
}

// A JSON object ends the audit at the first ask. A mismatch with text gives "wrong" if still holds
// text and "repaired" otherwise; without a mismatch, the after key makes it "right" and its
// absence "unread".
TEST_F(ReaderThemeTest, MeasuredAnswersEndRightRepairedWrongOrUnread) {
    struct Case {
        const char *answer;
        const char *outcome;
        const char *logLine; // empty: nothing logged
    };
    // A still of 7 is not text and counts as empty, so that row ends repaired. Address items the
    // page does not report appear in the log line as empty values, as in "theme= ptheme=".
    const Case cases[] = {
        {R"({"after":{"chrome":"dark"}})", "right", ""},
        {R"({"after":{"chrome":"dark"},"mismatch":""})", "right", ""},
        {R"({"chrome":"dark"})", "unread", ""},
        {R"({"mismatch":"pages are night","still":"","url_theme":"dark","url_ptheme":"night"})",
         "repaired",
         "theme audit: MISMATCH (night schedule changed) on A.pdf: pages are night; address "
         "carried theme=dark "
         "ptheme=night; repaired, read back agreeing"},
        {R"({"mismatch":"chrome unset","still":7})", "repaired",
         "theme audit: MISMATCH (night schedule changed) on A.pdf: chrome unset; address carried "
         "theme= ptheme=; "
         "repaired, read back agreeing"},
        {R"({"mismatch":"pages are day","still":"pages are day","url_theme":"light"})", "wrong",
         "theme audit: MISMATCH (night schedule changed) on A.pdf: pages are day; address carried "
         "theme=light "
         "ptheme=; REPAIR DID NOT TAKE: pages are day"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // The log is compared as a whole list below, so lines written by an earlier row must be
        // gone before this one starts.
        qmtest::resetTestHome();
        auto wc = readerTab();
        page(*wc).evaluateResponder = [&](const std::string &) {
            return platform::ScriptResult::success(c.answer);
        };
        std::vector<std::string> outcomes;
        wc->auditTheme("night schedule changed", 0,
                       [&](const std::string &o) { outcomes.push_back(o); });
        // 10 s runs past both retry times, so a count of one proves that even the unread object is
        // not asked about again.
        d->advance(platform::seconds(10));
        EXPECT_EQ(outcomes, std::vector<std::string>{c.outcome});
        EXPECT_EQ(audits(*wc), 1u);
        // The page's keys land over the window's own.
        nlohmann::json answer = nlohmann::json::parse(c.answer);
        // Where the page and the window use the same key, the page's value wins; the check on
        // reason below shows that keys the page leaves out survive.
        for (auto &[k, v] : answer.items())
            EXPECT_EQ(wc->lastThemeState[k], v) << k;
        EXPECT_EQ(wc->lastThemeState.value("reason", ""), "night schedule changed");
        auto lines = readerLogMessages();
        // Mismatch rows must log exactly one line and nothing else. The other rows may log, but
        // not about the audit.
        if (*c.logLine)
            EXPECT_EQ(lines, std::vector<std::string>{c.logLine});
        else
            EXPECT_EQ(countContaining(lines, "theme audit"), 0);
    }
}

// A refused audit still reports to its caller, as "unread" and at once, without evaluating a
// script or waiting for retries.
TEST_F(ReaderThemeTest, OnlyAReaderWithTheDelegateIsAudited) {
    auto wc = readerTab();
    wc->isReader = false;
    std::vector<std::string> outcomes;
    wc->auditTheme("after load", 0, [&](const std::string &o) { outcomes.push_back(o); });
    // The reader flag is restored first, so the second refusal rests on the missing delegate
    // alone.
    wc->isReader = true;
    ReviewLifecycleHost host = reviewLifecycleHost();
    host.appDelegate = false;
    setReviewLifecycleHost(host);
    wc->auditTheme("after load", 0, [&](const std::string &o) { outcomes.push_back(o); });
    EXPECT_EQ(outcomes, (std::vector<std::string>{"unread", "unread"}));
    EXPECT_EQ(audits(*wc), 0u);
}
