// The identity guard's fixed cases: controls that must pass, decoys that must
// be caught, which actions the guard holds, and the share decisions. Nothing
// is created on disk: paths that do not exist compare in standardised form.
#include "app/library/identity/DocIdentity.h"

#include "app/support/Stats.h"

#include <iostream>

namespace DocIdentity {

namespace {

// Spelled with "/private" while kAViaTmp is not, so the pair exercises the folding in norm(): both
// reduce to "/tmp/qmr-id/...".
const std::string kA = "/private/tmp/qmr-id/TEST Halvorn statement.pdf";
const std::string kATitle = "TEST Halvorn statement.pdf";
const std::string kAViaTmp = "/tmp/qmr-id/TEST Halvorn statement.pdf";
const std::string kASigned = "/private/tmp/qmr-id/TEST Halvorn statement (signed).pdf";
const std::string kASignedTitle = "TEST Halvorn statement (signed).pdf";
const std::string kB = "/private/tmp/qmr-id/TEST Amazon return.pdf";
const std::string kBTitle = "TEST Amazon return.pdf";
const std::string kMemo = "/private/tmp/qmr-id/TEST Memo.docx";
const std::string kMemoTitle = "TEST Memo.docx";
const std::string kMemoPdf = "/private/tmp/qmr-cache/TEST Memo.pdf";

// One tab as the guard sees it; the control situation unless a case changes it.
struct Situation {
    std::optional<std::string> selected = kA;
    // Binding and page share generation 3, which leaves room for cases on either side: 2 is a
    // stale page, 9 a load the tab never issued.
    std::optional<DocBinding> binding = DocBinding{3, kA, kA, kATitle};
    std::optional<DocDisplayed> displayed = DocDisplayed{3, kA, kA};
    std::optional<std::string> title = kATitle;
    std::optional<std::string> label = kATitle;
    std::optional<std::string> represented = kA;

    IdentityVerdict verdict() const {
        return DocIdentity::verdict(selected, binding, displayed, title, label, represented);
    }
};

struct Report {
    std::ostream& out;
    bool allPassed = true;

    void line(bool ok, const std::string& text, const std::string& onFail) {
        // One failure keeps this false for the rest of the run, whatever passes later.
        allPassed = allPassed && ok;
        out << (ok ? "PASS" : "FAIL") << "  " << text << (ok ? "" : onFail) << "\n";
    }
};

} // namespace

bool selftest() { return selftest(std::cout); }

bool selftest(std::ostream& out) {
    Report report{out};
    using Kind = IdentityVerdict::Kind;

    struct VerdictCase {
        const char* label;
        // A plain function pointer is enough because the lambdas below capture nothing; they reach
        // only the Situation they are given and the file's constants.
        void (*change)(Situation&);
        Kind want;
    };
    // Order matters: the gate checks below take their sample verdicts from positions 0, 7, 14 and
    // 15 of this table. Add new cases at the end, or update those indexes.
    const VerdictCase cases[] = {
        {"control: plain PDF, page confirmed", [](Situation&) {}, Kind::ready},
        {"control: no tab bar (nothing drawn)", [](Situation& s) { s.label.reset(); }, Kind::ready},
        {"control: /tmp and /private/tmp are one file",
         [](Situation& s) {
             // The binding and title-bar file keep the "/private/tmp" spelling, so this is ready
             // only if every path comparison goes through norm().
             s.selected = kAViaTmp;
             s.displayed = DocDisplayed{3, kAViaTmp, kA};
         },
         Kind::ready},
        {"control: converted Office document",
         [](Situation& s) {
             // The page's PDF must match the converted file and its orig must match the document,
             // so two different paths in one tab still give ready.
             s.binding = DocBinding{1, kMemo, kMemoPdf, kMemoTitle};
             s.displayed = DocDisplayed{1, kMemoPdf, kMemo};
             s.selected = s.represented = kMemo;
             s.title = s.label = kMemoTitle;
         },
         Kind::ready},
        {"control: renamed, rebound, page confirmed",
         [](Situation& s) {
             // A rename done in full: binding, page, titles and title-bar file all move to the new
             // name under generation 4. The later decoy changes only selected and represented,
             // leaving the binding on the old file, and must be caught.
             s.binding = DocBinding{4, kASigned, kASigned, kASignedTitle};
             s.displayed = DocDisplayed{4, kASigned, kASigned};
             s.selected = s.represented = kASigned;
             s.title = s.label = kASignedTitle;
         },
         Kind::ready},
        {"control: signing-run title decoration",
         [](Situation& s) { s.title = s.label = kATitle + " · signing 2 of 5"; }, Kind::ready},
        {"decoy: a decorated title naming another document",
         [](Situation& s) {
             // The decoration is allowed only after the expected title, so this must fail the
             // prefix test. Clearing the label leaves the title as the sole source of the
             // mismatch.
             s.title = kBTitle + " · Editing";
             s.label.reset();
         },
         Kind::mismatch},
        {"decoy: the 2026-10-07 case, tab names A, page shows B",
         [](Situation& s) { s.displayed = DocDisplayed{3, kB, kB}; }, Kind::mismatch},
        {"decoy: drawn label swapped with a neighbor", [](Situation& s) { s.label = kBTitle; },
         Kind::mismatch},
        {"decoy: window and label agree with each other, both wrong",
         [](Situation& s) { s.title = s.label = kBTitle; }, Kind::mismatch},
        {"decoy: document changed without a reload (the pre-P1 rename)",
         [](Situation& s) { s.selected = s.represented = kASigned; }, Kind::mismatch},
        {"decoy: titlebar file points elsewhere", [](Situation& s) { s.represented = kB; },
         Kind::mismatch},
        {"decoy: page confirms a load it was never given",
         [](Situation& s) { s.displayed = DocDisplayed{9, kA, kA}; }, Kind::mismatch},
        {"decoy: stale confirmation from the previous load",
         [](Situation& s) { s.displayed = DocDisplayed{2, kB, kB}; }, Kind::loading},
        {"decoy: page has not confirmed yet", [](Situation& s) { s.displayed.reset(); },
         Kind::loading},
        {"decoy: no binding at all", [](Situation& s) { s.binding.reset(); }, Kind::unknown},
    };
    std::vector<IdentityVerdict> got;
    for (const auto& c : cases) {
        // A fresh control situation each time, so one case's changes cannot leak into the next.
        Situation s;
        c.change(s);
        IdentityVerdict v = s.verdict();
        // Built only to turn the wanted kind into its printable name.
        IdentityVerdict want;
        want.kind = c.want;
        report.line(v.kind == c.want, std::string(c.label) + ": " + v.summary(),
                    std::string("  (want ") + want.kindName() + ")");
        // The move comes last because the report line above still reads v.
        got.push_back(std::move(v));
    }
    // In table order these are the ready, mismatch, loading and unknown samples. The references
    // stay valid because nothing is added to got after this point.
    const IdentityVerdict& R = got[0];
    const IdentityVerdict& M = got[7];
    const IdentityVerdict& Y = got[14];
    const IdentityVerdict& U = got[15];

    // Also used for checks that are not about holding an action, such as the list size; there
    // "held" simply means that the condition is true.
    auto gate = [&](const std::string& label, bool held, bool wantHeld) {
        const char* did = held ? "held" : "runs";
        const char* want = wantHeld ? "held" : "runs";
        report.line(held == wantHeld, "gate: " + label + " -> " + did,
                    std::string("  (want ") + want + ")");
    };
    const auto& set = consequential();
    bool backgroundInside = true;
    for (const auto& a : background())
        backgroundInside = backgroundInside && set.count(a) > 0;
    gate("the list is the 28 actions that change, send or print",
         set.size() == 28 && backgroundInside, true);
    for (const auto& action : set) { // std::set keeps ascending character order
        // Each action is tried against a mismatch and against a ready verdict, giving 56 lines for
        // 28 actions. A guard that held everything would fail the second check.
        gate(action + ", tab names A, page shows B", holds(action, M, set), true);
        gate(action + ", page confirmed (control)", holds(action, R, set), false);
    }
    gate("signsave, page confirmed (control)", holds("signsave", R, set), false);
    // This and the next check pin the rule that missing information does not block: only a proven
    // mismatch does.
    gate("signsave, page not confirmed yet", holds("signsave", Y, set), false);
    gate("signsave, no binding", holds("signsave", U, set), false);
    // "viewready" is not in the consequential set, so it runs even though the verdict is a
    // mismatch.
    gate("a read-only action on a mismatched tab", holds("viewready", M, set), false);
    // A set drops duplicates, so a size of 4 proves that no two verdicts share a counter.
    std::set<std::string> names = {bucket(R), bucket(Y), bucket(M), bucket(U)};
    gate("counters: four verdicts, four names", names.size() == 4, true);

    struct AskCase {
        const char* label;
        bool quiet;
        std::optional<bool> again; // none: either value must give the same answer
        const IdentityVerdict& verdict;
        AskDecision want;
    };
    // The expected decision is written in field order: action, counted, held.
    const AskCase asks[] = {
        {"a share clicked on a confirmed tab", false, false, R, {"shareonline", true, false}},
        {"a share clicked on a tab showing B", false, false, M, {"shareonline", true, true}},
        {"its second look, still confirmed (one share, one count)", false, true, R,
         {"shareonline", false, false}},
        {"its second look finds B", false, true, M, {"shareonline", true, true}},
        {"a share clicked before the page is confirmed", false, false, Y,
         {"shareonline", true, false}},
        {"a link updating itself on a tab showing B", true, std::nullopt, M,
         {"sharesync", false, true}},
        {"a link updating itself on a confirmed tab", true, std::nullopt, R,
         {"sharesync", false, false}},
    };
    for (const auto& c : asks) {
        AskDecision d = ask(c.quiet, c.again.value_or(false), c.verdict);
        // c.again here tests whether a value is present, not whether it is true. With false given,
        // only the first call counts; with none given, ask() must return the wanted decision for
        // both false and true.
        bool ok = d == c.want && (c.again || ask(c.quiet, true, c.verdict) == c.want);
        // No failure note is needed, because the text already prints the decision that was
        // obtained.
        report.line(ok,
                    std::string("ask: ") + c.label + " -> " + d.action +
                        " counted=" + (d.counted ? "true" : "false") +
                        " held=" + (d.held ? "true" : "false"),
                    "");
    }
    return report.allPassed;
}

} // namespace DocIdentity

int qmrIdentitySelftestCLI() {
    // The first four must match what bucket() builds from kindName(); a verdict word changed there
    // has to be changed here and in Stats.
    static const char* const counters[] = {"identity.action.ready", "identity.action.loading",
                                           "identity.action.unknown", "identity.action.mismatch",
                                           "identity.held"};
    std::string missing;
    for (const char* name : counters)
        if (!Stats::known().count(name))
            missing += std::string(missing.empty() ? "" : ", ") + "\"" + name + "\"";
    bool gateOk = missing.empty();
    std::cout << (gateOk ? "PASS" : "FAIL") << "  gate: every identity counter is declared in Stats"
              << (gateOk ? "" : " (missing: [" + missing + "])") << "\n";
    // Runs even when the counter gate failed, so one launch prints both sets of results before the
    // exit code combines them.
    bool ok = DocIdentity::selftest(std::cout);
    std::cout.flush();
    return gateOk && ok ? 0 : 1;
}
