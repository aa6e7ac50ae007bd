#pragma once
// The document-identity guard: does a review tab really show the document it
// names? A tab's page loads on its own schedule, so the window title, the drawn
// tab label, the title-bar file and the page itself can disagree with what the
// tab was asked to load. The verdict compares them all; the review window asks
// for it before every action that changes, sends or prints a document and holds
// the action on a mismatch, so nothing is written to a document the person is
// not looking at.
//
// Pure: no state, any thread. norm() reads the file system (real paths).
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What a tab asked its page to show, recorded by every reader load.
struct DocBinding {
    int64_t gen = 0;           // the tab's load generation when it issued the load
    std::string selected;      // the document the person chose
    std::string expectedPdf;   // the PDF the page was told to load (the converted one for Office)
    std::string expectedTitle; // the file name the window and tab should carry
    friend bool operator==(const DocBinding&, const DocBinding&) = default;
};

// What the page reported it shows.
struct DocDisplayed {
    int64_t gen = 0;  // the load generation the page says it shows (-1 when it sent none)
    std::string pdf;  // the PDF on screen
    std::string orig; // the document it stands for (may be empty)
    friend bool operator==(const DocDisplayed&, const DocDisplayed&) = default;
};

struct IdentityVerdict {
    enum class Kind { loading, mismatch, unknown, ready };
    Kind kind = Kind::unknown;
    std::string why;                  // loading and unknown
    std::vector<std::string> reasons; // mismatch, in the order found

    static IdentityVerdict loading(std::string why) { return {Kind::loading, std::move(why), {}}; }
    static IdentityVerdict mismatch(std::vector<std::string> reasons) {
        return {Kind::mismatch, {}, std::move(reasons)};
    }
    static IdentityVerdict unknown(std::string why) { return {Kind::unknown, std::move(why), {}}; }
    static IdentityVerdict ready() { return {Kind::ready, {}, {}}; }

    bool isReady() const { return kind == Kind::ready; }
    bool isMismatch() const { return kind == Kind::mismatch; }
    // "ready", "loading (why)", "unknown (why)" or "MISMATCH: r1; r2".
    std::string summary() const;
    // "ready", "loading", "unknown" or "mismatch".
    const char* kindName() const;

    friend bool operator==(const IdentityVerdict&, const IdentityVerdict&) = default;
};

namespace DocIdentity {

// A path in the form that compares: "~" expanded, "." and ".." removed, links
// resolved when the file exists, and the macOS "/private/tmp/", "/private/var/"
// and "/private/etc/" spellings folded to their short forms so both spellings
// of one file compare equal. Empty stays empty.
std::string norm(const std::string& path);

// The verdict for a tab. Every input may be absent; missing information gives
// unknown or loading, never ready. `represented` is the title-bar file.
IdentityVerdict verdict(const std::optional<std::string>& selected,
                        const std::optional<DocBinding>& binding,
                        const std::optional<DocDisplayed>& displayed,
                        const std::optional<std::string>& title,
                        const std::optional<std::string>& drawnLabel,
                        const std::optional<std::string>& represented);

// The 28 actions that change, send or print a document.
const std::set<std::string>& consequential();
// Actions a page issues by itself ("autosaveannot", "sharesync"): never counted
// in the usage statistics, their held notice shown at most once per load.
const std::set<std::string>& background();

// True exactly when the verdict is a mismatch and the action is in the set.
bool holds(const std::string& action, const IdentityVerdict& verdict,
           const std::set<std::string>& consequentialSet);

// The decision for a share action: "sharesync" when quiet (a link updating
// itself), else "shareonline" (the person clicked share).
struct AskDecision {
    std::string action;
    bool counted = false;
    bool held = false;
    friend bool operator==(const AskDecision&, const AskDecision&) = default;
};
AskDecision ask(bool quiet, bool again, const IdentityVerdict& verdict);

// The usage counter of a verdict: "identity.action.ready", ".loading",
// ".unknown" or ".mismatch".
std::string bucket(const IdentityVerdict& verdict);

// The past-tense phrase that completes the held notice ("nothing was signed").
std::string heldVerb(const std::string& action);

// The launch mode's fixed cases (controls that must pass, decoys that must be
// caught); prints one PASS or FAIL line per case to `out` (standard output by
// default) and answers whether all passed.
bool selftest();
bool selftest(std::ostream& out);

} // namespace DocIdentity

// The launch mode "--selftest-identity": the statistics gate, then the
// guard's self-test, printed on standard output. 0 when both pass, else 1.
int qmrIdentitySelftestCLI();
