// The application's light or dark look: the scheme rules, the native
// appearance, the script pushed into pages, the sync of open windows, audit
// runs and their one report line, and a desktop flip.
#include "app/review/core/tests/ReaderThemeTestUtil.h"
#include "app/shell/SystemAppearance.h"

#include <gtest/gtest.h>

using platform::ColorScheme;

namespace {

// Builds on the reader theme fixture, which supplies the fake desktop look, the settings helper
// and the fake pages. The helpers here add a tab that is no reader, count the scripts a page was
// given, answer its audits and pick the audit report lines out of the log.
class SystemAppearanceTest : public ReaderThemeTest {
protected:
    // With isReader off, a sync sends this tab the theme but no night pages call, and an audit
    // passes it over.
    std::shared_ptr<ReviewWC> plainTab() {
        auto wc = ReviewWC::create(platform::fileURLForPath(newLoadingFile()));
        wc->isReader = false;
        return wc;
    }
    // Counts scripts, not occurrences: a script that holds the fragment twice adds one.
    static size_t count(ReviewWC& wc, const std::string& fragment) {
        auto scripts = page(wc).evaluatedScripts();
        return std::count_if(scripts.begin(), scripts.end(),
                             [&](const std::string& s) { return s.find(fragment) != std::string::npos; });
    }
    // Only the audit script gets the answer; every other script succeeds with null. The answer
    // travels as JSON text inside a string, not as a parsed object.
    static void answerAudits(ReviewWC& wc, const std::string& answer) {
        page(wc).evaluateResponder = [answer](const std::string& script) {
            return platform::ScriptResult::success(script.find("__qmrThemeAudit") != std::string::npos
                                                       ? nlohmann::json(answer)
                                                       : nlohmann::json());
        };
    }
    // Comparing with rfind at position 0 keeps only lines that begin with the report prefix, so
    // other reader log lines don't disturb the exact comparisons.
    std::vector<std::string> reports() {
        std::vector<std::string> out;
        for (const auto& line : readerLogMessages())
            if (line.rfind("theme check (", 0) == 0) out.push_back(line);
        return out;
    }
};

const char* kRight = R"({"after":{"chrome":"dark"}})";
// A mismatch was found but nothing is still wrong, which the report counts as repaired rather than
// already right.
const char* kRepaired = R"({"mismatch":"pages are day","still":""})";

} // namespace

TEST_F(SystemAppearanceTest, SchemeAppearanceAndPushFollowTheSettingNightAndTheDesktop) {
    struct Case {
        const char* what;
        // In order: the appearance setting, whether the desktop is dark, the pages setting,
        // whether it is night, and whether night pages are on. Trailing values left out keep their
        // defaults.
        Inputs in;
        std::string scheme;
        ColorScheme native;
        // The second argument tells the page whether to go on following the desktop. It mostly
        // goes with a native scheme of followDesktop, but the unknown value \"sepia\" splits them:
        // the chrome follows while the page is told 'light',false.
        const char* told;    // the __qmrScheme call
        const char* pages;   // the __qmrNightPages argument
    };
    const Case cases[] = {
        {"absent follows a light desktop", {"", false}, "light", ColorScheme::followDesktop, "'light',true", "false"},
        {"auto follows a dark desktop", {"auto", true}, "dark", ColorScheme::followDesktop, "'dark',true", "true"},
        {"light on a dark desktop", {"light", true}, "light", ColorScheme::forceLight, "'light',false", "false"},
        {"dark on a light desktop", {"dark", false}, "dark", ColorScheme::forceDark, "'dark',false", "true"},
        {"an unknown value is light but the chrome follows", {"sepia", true}, "light", ColorScheme::followDesktop,
         "'light',false", "false"},
        {"night beats light", {"light", false, "system", true}, "dark", ColorScheme::forceDark, "'dark',false",
         "true"},
        {"night beats auto, and pages stop following", {"auto", false, "", true}, "dark", ColorScheme::forceDark,
         "'dark',false", "true"},
        {"per-file pages take night, not the scheme", {"auto", true, "perfile"}, "dark",
         ColorScheme::followDesktop, "'dark',true", "false"},
        {"per-file pages at night without night pages", {"auto", false, "perfile", true, false}, "dark",
         ColorScheme::forceDark, "'dark',false", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(c.in);
        // Starts from a forced scheme that is never the expected one, so the check passes only if
        // applyAppearance really sets it.
        look->setScheme(ColorScheme::forceLight == c.native ? ColorScheme::forceDark : ColorScheme::forceLight);
        // A mid grey that matches neither review background, so a value left untouched would show.
        look->setReviewBackground({0.5, 0.5, 0.5});
        SystemAppearance::applyAppearance();
        EXPECT_EQ(look->scheme(), c.native);
        // The review background (which the menu bar shows) follows at once.
        EXPECT_EQ(look->reviewBackground(), SystemAppearance::reviewBG(look->isDark()));
        EXPECT_EQ(readerEnvironment().resolvedScheme(), c.scheme);
        const std::string s = c.scheme;
        // A page that defines __qmrScheme gets the call; one that doesn't gets its data-theme
        // attribute written instead. The try block keeps a failing page script from raising an
        // error.
        EXPECT_EQ(SystemAppearance::schemePushJS(false),
                  "try{if(window.__qmrScheme){__qmrScheme(" + std::string(c.told) +
                      ")}else{document.documentElement.dataset.theme='" + s + "'}}catch(e){}");
        // The night pages call is added after the plain push, which must stay the same text.
        EXPECT_EQ(SystemAppearance::schemePushJS(true),
                  SystemAppearance::schemePushJS(false) + ";try{if(window.__qmrNightPages){__qmrNightPages(" +
                      c.pages + ")}}catch(e){}");
    }
    // "appearance" that is not a string counts as "auto".
    set({"", true});
    // The dark desktop makes the case telling: treated as an unknown string like \"sepia\", the
    // number would give light, while auto gives dark.
    updateConfig([](ConfigDict& c) { c["appearance"] = 1; });
    EXPECT_EQ(readerEnvironment().resolvedScheme(), "dark");
    EXPECT_NE(SystemAppearance::schemePushJS(false).find("__qmrScheme('dark',true)"), std::string::npos);
}

TEST_F(SystemAppearanceTest, SyncRethemesEveryWindowAndNightPagesOnlyForReadersFollowingTheScheme) {
    auto reader = readerTab();
    auto plain = plainTab();
    for (bool perFile : {false, true}) {
        SCOPED_TRACE(perFile ? "per file" : "system");
        set({"auto", true, perFile ? "perfile" : "system"});
        // Forced to light first, so that followDesktop afterwards proves the sync also applies the
        // native appearance.
        look->setScheme(ColorScheme::forceLight);
        // Drops what loading and the previous pass evaluated, so the exact lists below hold this
        // sync's scripts alone.
        page(*reader).evaluations.clear();
        page(*plain).evaluations.clear();
        SystemAppearance::syncWebSurfacesToSystem({reader, plain});
        EXPECT_EQ(look->scheme(), ColorScheme::followDesktop);
        const std::string theme =
            "if(window.__setTheme){__setTheme('dark',true)}else{document.documentElement.dataset.theme='dark'}";
        EXPECT_EQ(page(*plain).evaluatedScripts(), std::vector<std::string>{theme});
        std::vector<std::string> want = {theme};
        // With per-file pages the reader decides its own page colour, so the sync sends the theme
        // and nothing more. Otherwise the night call must come after the theme.
        if (!perFile) want.push_back("if(window.__qmrNightPages){__qmrNightPages(true)}");
        EXPECT_EQ(page(*reader).evaluatedScripts(), want);
        EXPECT_EQ(look->reviewBackground(), SystemAppearance::reviewBG(true));
    }
    set({"light", true});
    // The pages were not cleared since the last pass, hence the looser checks below. The second
    // argument of __setTheme is true even for a fixed light setting, unlike that of __qmrScheme.
    // Day pages are sent as an explicit false, which is what turns earlier night pages off.
    SystemAppearance::syncWebSurfacesToSystem({reader});
    EXPECT_TRUE(page(*reader).evaluatedContaining("__setTheme('light',true)"));
    EXPECT_TRUE(page(*reader).evaluatedContaining("__qmrNightPages(false)"));
    look->dark = false;
    // Even with no windows to visit, a sync sets the review background.
    SystemAppearance::syncWebSurfacesToSystem({});
    EXPECT_EQ(look->reviewBackground(), SystemAppearance::reviewBG(false));
    EXPECT_EQ(SystemAppearance::reviewBG(true), (platform::Rgb{0.106, 0.106, 0.114}));
    EXPECT_EQ(SystemAppearance::reviewBG(false), (platform::Rgb{0.957, 0.937, 0.894}));
}

TEST_F(SystemAppearanceTest, ASyncRecoloursLibraryWindowsByTheirPaletteAndLeavesOthers) {
    auto library = plainTab();
    // This flag alone sets the library window apart from the plain tab, so differences between the
    // two below come from it.
    library->isOpenSurface = true;
    auto plain = plainTab();
    // The first two are the same numbers as the light and dark review backgrounds; slate matches
    // neither, so a chosen palette can be told from a default.
    const platform::Rgb cream{0.957, 0.937, 0.894}, pagedark{0.106, 0.106, 0.114},
        slate{0.933, 0.945, 0.957};
    struct Case {
        const char* what;
        bool desktopDark;
        const char* palette; // "open_palette"; empty leaves it out
        platform::Rgb sheet;
        const char* pageGets;
    } cases[] = {
        {"light desktop, no palette", false, "", cream, "\"cream\""},
        {"the desktop turns dark", true, "", pagedark, "\"pagedark\""},
        {"a chosen palette stays in the dark", true, "slate", slate, "\"slate\""},
        {"and in the light", false, "slate", slate, "\"slate\""},
        {"a dark-only sheet is no choice", false, "pagedark", cream, "\"cream\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set({"auto", c.desktopDark});
        updateConfig([&](ConfigDict& config) {
            if (*c.palette)
                config["open_palette"] = c.palette;
            else
                config.erase("open_palette");
        });
        // Both windows live through all the cases, so each sync must replace the colour the
        // previous one left. For example, the last case has to turn slate back into cream although
        // \"pagedark\" is stored.
        SystemAppearance::syncWebSurfacesToSystem({library, plain});
        EXPECT_EQ(library->window()->background(), c.sheet);
        // Scripts pile up over the cases, so only the newest is compared. This relies on the
        // palette being the last script a sync sends to a library page.
        EXPECT_EQ(page(*library).evaluatedScripts().back(),
                  std::string("if(document.body)document.body.dataset.palette=") + c.pageGets);
        EXPECT_EQ(plain->window()->background(), std::nullopt)
            << "a page that is no library keeps the review's";
        EXPECT_EQ(count(*plain, "palette"), 0u);
    }
}

TEST_F(SystemAppearanceTest, ARunWhoseReadersAllAnswerReportsOnceWithNoAnswer0) {
    set({"auto", true});
    auto a = readerTab("/d/a.pdf"), b = readerTab("/d/b.pdf");
    auto plain = plainTab();
    answerAudits(*a, kRight);
    answerAudits(*b, kRepaired);
    // The plain tab sits between the readers to show that it is skipped without ending the run:
    // the report speaks of 2 documents, not 3.
    SystemAppearance::auditReaders({a, plain, b}, "desktop appearance changed");
    EXPECT_EQ(count(*plain, "__qmrThemeAudit"), 0u);
    const std::vector<std::string> want = {
        "theme check (desktop appearance changed): 2 document(s), want dark with night pages; already right 1, "
        "repaired 1, still wrong 0, not read 0, reloaded meanwhile 0, no answer 0"};
    // No time has passed yet: the report is written as soon as the last reader has answered.
    EXPECT_EQ(reports(), want);
    // Goes past the 12 s limit to show that a finished run doesn't report again when its deadline
    // comes.
    d->advance(platform::seconds(13));
    EXPECT_EQ(reports(), want);
}

TEST_F(SystemAppearanceTest, ARunWithASilentReaderReportsAt12sWithNoAnswer1) {
    set({"light", false});
    auto a = readerTab("/d/a.pdf"), silent = readerTab("/d/s.pdf"), loading = readerTab("/d/l.pdf");
    // The three readers end up in three different tallies: one is right, the loading one replies
    // without a usable result and counts as not read, and the silent one has no responder at all
    // and counts as no answer.
    answerAudits(*a, kRight);
    answerAudits(*loading, "");
    SystemAppearance::auditReaders({a, silent, loading}, "night schedule changed");
    d->advance(platform::seconds(11.9));
    EXPECT_TRUE(reports().empty());
    // 11.9 + 0.1 = 12.0 s, the moment the run stops waiting. The tallies add up to the 3
    // documents: 1 right, 1 not read and 1 without an answer.
    d->advance(platform::seconds(0.1));
    const std::vector<std::string> want = {
        "theme check (night schedule changed): 3 document(s), want light with day pages; already right 1, "
        "repaired 0, still wrong 0, not read 1, reloaded meanwhile 0, no answer 1"};
    EXPECT_EQ(reports(), want);
    // A late answer changes nothing.
    size_t last = page(*silent).evaluations.size() - 1;
    // The audit is the last script the silent page was given, so the last index answers it. In
    // time, this answer would have counted as already right.
    page(*silent).answerEvaluation(last, platform::ScriptResult::success(kRight));
    d->advance(platform::seconds(20));
    EXPECT_EQ(reports(), want);

    // No readers: no audit and no report.
    SystemAppearance::auditReaders({plainTab()}, "woke from sleep");
    d->advance(platform::seconds(20));
    EXPECT_EQ(reports(), want);
}

TEST_F(SystemAppearanceTest, ADesktopFlipUnderAutoSyncsAfter150msAndAuditsTheReaders) {
    auto reader = readerTab();
    answerAudits(*reader, kRight);
    // The callback hands over the windows when asked and refers to the local reader, so it must
    // not be called once this test has returned.
    SystemAppearance::observeSystemAppearance([&] { return SystemAppearance::Windows{reader}; });

    set({"dark", false});
    look->flip(true);
    d->advance(platform::seconds(1));
    EXPECT_EQ(count(*reader, "__setTheme"), 0u) << "the setting is not auto";

    set({"auto", false});
    // Setting the desktop back to light makes this flip a real change again.
    look->flip(true);
    d->advance(platform::seconds(0.14));
    EXPECT_EQ(count(*reader, "__setTheme"), 0u);
    // 0.14 + 0.01 = 0.15 s completes the delay. The sync and the audit then both happen, and since
    // the reader answers at once, the report is there without the 12 s wait.
    d->advance(platform::seconds(0.01));
    EXPECT_EQ(count(*reader, "__setTheme('dark',true)"), 1u);
    EXPECT_EQ(count(*reader, "__qmrNightPages(true)"), 1u);
    EXPECT_EQ(count(*reader, "__qmrThemeAudit('dark',true,true)"), 1u);
    EXPECT_EQ(reports(), std::vector<std::string>{
                             "theme check (desktop appearance changed): 1 document(s), want dark with night pages; "
                             "already right 1, repaired 0, still wrong 0, not read 0, reloaded meanwhile 0, "
                             "no answer 0"});
    // Puts an empty handler in place, so that a flip in a later test doesn't reach the reader of
    // this one.
    platform::appearance().onDarkChanged({});
}
