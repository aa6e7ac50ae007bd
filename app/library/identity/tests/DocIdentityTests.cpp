/*
 * Tests how document paths are normalised, how a window's several records of its document are
 * judged against each other, and which actions the resulting verdict holds back. The verdict table
 * starts each row from a Tab whose records agree, changes a little of it and compares the
 * verdict's kind and wording. The guard tests skip that step and pass ready-made verdicts to
 * holds, bucket and ask. The last two tests run the built-in self-test, first into a stream and
 * then through its command-line entry, and check the lines it prints.
 */
#include "app/library/identity/DocIdentity.h"

#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Spelled with the /private prefix that norm folds away, so a row can name the same document a
// second way, as /tmp/qmr-id/A.pdf.
const std::string A = "/private/tmp/qmr-id/A.pdf";
const std::string B = "/private/tmp/qmr-id/B.pdf";

// A window whose records all agree on A.pdf, which gives the verdict ready. A row changes only the
// fields it is about, so any other verdict comes from that change.
struct Tab {
    std::optional<std::string> selected = A;
    // The leading 3 is the load number. The page's confirmation below carries it too, and the two
    // are compared to tell an old confirmation from a current one.
    std::optional<DocBinding> binding = DocBinding{3, A, A, "A.pdf"};
    std::optional<DocDisplayed> displayed = DocDisplayed{3, A, A};
    std::optional<std::string> title = std::string("A.pdf");
    std::optional<std::string> label = std::string("A.pdf");
    std::optional<std::string> represented = A;
    IdentityVerdict verdict() const {
        return DocIdentity::verdict(selected, binding, displayed, title, label, represented);
    }
};

TEST(DocIdentityNorm, FoldsPrivatePrefixesAndStandardises) {
    struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"/private/tmp/qmr-none/x.pdf", "/tmp/qmr-none/x.pdf"},
        {"/private/var/qmr-none/x", "/var/qmr-none/x"},
        {"/private/etc/qmr-none", "/etc/qmr-none"},
        {"/private/tmp", "/private/tmp"}, // the folder itself, without a slash, is not folded
        {"/private/usr/x", "/private/usr/x"},
        {"/qmr-none/a/./b/../c.pdf", "/qmr-none/a/c.pdf"},
        {"/qmr-none/dir/", "/qmr-none/dir"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DocIdentity::norm(c.in), c.out) << c.in;
    // A leading ~ becomes the home folder, here the test's own, so the expected path is built from
    // testHome().
    EXPECT_EQ(DocIdentity::norm("~/x-qmr.pdf"), (qmtest::testHome() / "x-qmr.pdf").string());
}

TEST(DocIdentityNorm, ResolvesSymbolicLinks) {
    fs::path dir = qmtest::makeScratchDir();
    std::ofstream(dir / "real.pdf") << "x";
    fs::create_symlink(dir / "real.pdf", dir / "link.pdf");
    // Both sides go through norm, so the check holds whatever folding or link resolving the
    // scratch folder's own path undergoes.
    EXPECT_EQ(DocIdentity::norm((dir / "link.pdf").string()),
              DocIdentity::norm((dir / "real.pdf").string()));
}

TEST(DocIdentityVerdict, Matrix) {
    using K = IdentityVerdict::Kind;
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture; they reach A and B
        // because those are at namespace scope.
        void (*change)(Tab&);
        K kind;
        std::string summary; // empty: not compared
    };
    // The load number decides how a page showing B is judged: confirmed for load 2 while the
    // window is on 3, it is merely late and gives loading; confirmed for load 3, it is a mismatch.
    // A confirmation for load 9 is a mismatch even though it names A.
    const Case cases[] = {
        {"control", [](Tab&) {}, K::ready, "ready"},
        {"no selected path", [](Tab& t) { t.selected.reset(); }, K::unknown, "unknown (no document)"},
        {"empty selected path", [](Tab& t) { t.selected = ""; }, K::unknown, "unknown (no document)"},
        {"no binding", [](Tab& t) { t.binding.reset(); }, K::unknown,
         "unknown (no binding: this reader was loaded outside loadReader)"},
        {"no confirmation", [](Tab& t) { t.displayed.reset(); }, K::loading,
         "loading (the page has not confirmed what it shows yet)"},
        {"older confirmation of another document", [](Tab& t) { t.displayed = DocDisplayed{2, B, B}; },
         K::loading, "loading (the page is still on load 2, the window is on load 3)"},
        {"same load, other document", [](Tab& t) { t.displayed = DocDisplayed{3, B, B}; }, K::mismatch,
         "MISMATCH: the page shows B.pdf but was told to show A.pdf; "
         "the page stands for B.pdf but the window holds A.pdf"},
        {"newer load", [](Tab& t) { t.displayed = DocDisplayed{9, A, A}; }, K::mismatch,
         "MISMATCH: the page reports load 9, newer than the window's 3"},
        {"empty orig is not compared", [](Tab& t) { t.displayed = DocDisplayed{3, A, ""}; }, K::ready,
         "ready"},
        {"decorated title", [](Tab& t) { t.title = "A.pdf · signing 2 of 5"; }, K::ready, ""},
        {"title with a counter in parentheses", [](Tab& t) { t.title = "A.pdf (2)"; }, K::mismatch,
         "MISMATCH: the window is titled A.pdf (2) but holds A.pdf"},
        {"absent label", [](Tab& t) { t.label.reset(); }, K::ready, ""},
        {"empty label", [](Tab& t) { t.label = ""; }, K::mismatch,
         "MISMATCH: the tab is labeled  but holds A.pdf"},
        {"empty represented file", [](Tab& t) { t.represented = ""; }, K::ready, ""},
        {"represented elsewhere", [](Tab& t) { t.represented = B; }, K::mismatch,
         "MISMATCH: the titlebar file is B.pdf but the window holds A.pdf"},
        {"selected changed without reload, page not confirmed",
         [](Tab& t) {
             // The titlebar file moves along with the selection, leaving the binding on A as the
             // reported disagreement. A missing confirmation alone would give loading; here the
             // mismatch wins.
             t.selected = B;
             t.represented = B;
             t.displayed.reset();
         },
         K::mismatch, "MISMATCH: the window now holds B.pdf but its page was loaded for A.pdf"},
        {"a disagreement beats an older confirmation",
         [](Tab& t) {
             // A confirmation from load 1 would by itself give loading, but the wrong label must
             // still come out as a mismatch.
             t.label = "B.pdf";
             t.displayed = DocDisplayed{1, A, A};
         },
         K::mismatch, ""},
        {"/tmp spelling of the same file",
         [](Tab& t) {
             // The binding and the titlebar file keep the /private/tmp spelling, so this row is
             // ready only if paths are compared after normalising.
             t.selected = "/tmp/qmr-id/A.pdf";
             t.displayed = DocDisplayed{3, "/tmp/qmr-id/A.pdf", A};
         },
         K::ready, ""},
    };
    for (const auto& c : cases) {
        // A fresh Tab for each row, so one row's change cannot reach the next.
        Tab t;
        c.change(t);
        IdentityVerdict v = t.verdict();
        EXPECT_EQ(v.kind, c.kind) << c.name << ": " << v.summary();
        if (!c.summary.empty()) {
            EXPECT_EQ(v.summary(), c.summary) << c.name;
        }
    }
}

TEST(DocIdentityGuard, HoldsOnlyConsequentialActionsOnAMismatch) {
    const auto& set = DocIdentity::consequential();
    // Pins the size of the set: adding or removing an action fails here until the number is
    // changed too.
    EXPECT_EQ(set.size(), 28u);
    // Background actions must also be in the consequential set, since holds is asked with that
    // set.
    for (const auto& a : DocIdentity::background())
        EXPECT_TRUE(set.count(a)) << a;
    auto mismatch = IdentityVerdict::mismatch({"x"});
    EXPECT_TRUE(DocIdentity::holds("signsave", mismatch, set));
    // An action outside the set goes through even on a mismatch.
    EXPECT_FALSE(DocIdentity::holds("viewready", mismatch, set));
    for (const auto& v : {IdentityVerdict::ready(), IdentityVerdict::loading("l"),
                          IdentityVerdict::unknown("u")})
        EXPECT_FALSE(DocIdentity::holds("signsave", v, set)) << v.summary();
    EXPECT_EQ(DocIdentity::bucket(mismatch), "identity.action.mismatch");
    EXPECT_EQ(DocIdentity::bucket(IdentityVerdict::loading("x")), "identity.action.loading");
}

// The expected values are the action, whether it is counted and whether it is held. A repeated ask
// is not counted when the verdict is ready, but is counted when a mismatch holds it. A quiet ask
// becomes sharesync and is not counted, yet a mismatch still holds it.
TEST(DocIdentityGuard, AskCountsOneShareOnceAndNeverTheBackgroundOne) {
    struct {
        bool quiet, again;
        IdentityVerdict v;
        DocIdentity::AskDecision want;
    } cases[] = {
        {false, false, IdentityVerdict::ready(), {"shareonline", true, false}},
        {false, true, IdentityVerdict::ready(), {"shareonline", false, false}},
        {false, true, IdentityVerdict::mismatch({"x"}), {"shareonline", true, true}},
        {false, false, IdentityVerdict::loading("x"), {"shareonline", true, false}},
        {true, false, IdentityVerdict::mismatch({"x"}), {"sharesync", false, true}},
        {true, true, IdentityVerdict::ready(), {"sharesync", false, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DocIdentity::ask(c.quiet, c.again, c.v), c.want)
            << c.quiet << c.again << c.v.summary();
}

// An action without a verb of its own falls back to "changed", as the last row shows.
TEST(DocIdentityGuard, HeldVerbs) {
    struct {
        const char *action, *verb;
    } cases[] = {{"signsave", "signed"},       {"redactsave", "saved"},  {"printsaved", "printed"},
                 {"redactcurrent", "redacted"}, {"trashfile", "moved to the Trash"},
                 {"readerrename", "renamed"},  {"move", "moved"},        {"duplicatefile", "copied"},
                 {"openinword", "exported"},   {"sharesync", "shared"},  {"pageop", "changed"},
                 {"nosuchverb", "changed"}};
    for (const auto& c : cases)
        EXPECT_EQ(DocIdentity::heldVerb(c.action), c.verb) << c.action;
}

TEST(DocIdentitySelftest, EveryCasePassesAndEachLineIsAVerdict) {
    std::ostringstream out;
    EXPECT_TRUE(DocIdentity::selftest(out));
    std::istringstream lines(out.str());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(line.rfind("PASS  ", 0), 0u) << line;
    }
    // 85 lines in all; without the count, a case that silently stopped running would go unnoticed.
    EXPECT_EQ(count, 16 + 62 + 7);
    EXPECT_NE(out.str().find("PASS  gate: trashfile, tab names A, page shows B -> held\n"),
              std::string::npos);
    EXPECT_NE(out.str().find("PASS  ask: a link updating itself on a tab showing B -> sharesync "
                             "counted=false held=true\n"),
              std::string::npos);
}

TEST(DocIdentitySelftest, LaunchModeGatesOnTheStatisticsCounters) {
    // The entry point prints to standard output, so it is captured around the call and released
    // before the checks.
    testing::internal::CaptureStdout();
    int status = qmrIdentitySelftestCLI();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    // The counter check has to be the very first line printed, not just present somewhere.
    EXPECT_EQ(out.rfind("PASS  gate: every identity counter is declared in Stats\n", 0), 0u) << out;
}

} // namespace
