// The review window's side of the document-identity guard: the inputs of the
// verdict, the notes kept for diagnostics, the page's identity flags, and the
// hold that stops an action aimed at a document the person is not looking at.
#include "app/library/identity/DocIdentity.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReaderLoading.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>

namespace {

// The ring keeps 40 notes in memory, while a log line quotes the last 12 at most.
constexpr size_t kRingSize = 40;
constexpr size_t kRecentNotes = 12;

// "HH:mm:ss.SSS" in local time.
std::string noteStamp() {
    auto now = platform::Dispatch::clock().wallNow();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder keeps the sign of the time, so an instant before 1970 may give -250, which is
    // printed as 750.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis < 0 ? millis + 1000 : millis));
    return buffer;
}

std::string recentNotes(const std::vector<std::string>& ring) {
    std::string out;
    // With 40 notes this starts at index 28 and joins 28 to 39, oldest first; with 12 or fewer it
    // starts at 0.
    size_t from = ring.size() > kRecentNotes ? ring.size() - kRecentNotes : 0;
    for (size_t i = from; i < ring.size(); ++i)
        out += (i > from ? " | " : "") + ring[i];
    return out;
}

} // namespace

void ReviewWC::identityNote(const std::string& note) {
    identityRing.push_back(noteStamp() + " " + note);
    // Drops the oldest notes from the front, so the order of the ring stays the order of time that
    // recentNotes relies on.
    if (identityRing.size() > kRingSize)
        identityRing.erase(identityRing.begin(),
                           identityRing.begin() + static_cast<long>(identityRing.size() - kRingSize));
}

std::optional<std::string> ReviewWC::drawnTabLabel() const {
    if (!window_ || !window_->group())
        return std::nullopt;
    platform::TabGroup& group = *window_->group();
    auto tabs = group.tabs();
    // A window alone in its group yields no label, so the verdict is formed without one.
    if (tabs.size() < 2)
        return std::nullopt;
    auto at = std::find_if(tabs.begin(), tabs.end(),
                           [this](const auto& tab) { return tab.get() == window_.get(); });
    if (at == tabs.end())
        return std::nullopt;
    auto labels = group.renderedTabLabels();
    // Labels are matched to tabs by position alone. If the counts differ, an index could pick a
    // neighbour's label and report a mismatch that is not there, so no label is given.
    if (labels.size() != tabs.size())
        return std::nullopt;
    return labels[static_cast<size_t>(at - tabs.begin())];
}

// Gathers what each part of the window claims to show and leaves the judgement to DocIdentity. A
// part with nothing to say is passed as nullopt rather than as an empty text, so that absent and
// empty stay apart.
IdentityVerdict ReviewWC::identityVerdict() const {
    std::optional<std::string> selected;
    if (!sourcePaths.empty())
        selected = sourcePaths.front();
    std::optional<DocBinding> binding;
    if (docBinding)
        binding = *docBinding;
    std::optional<DocDisplayed> displayed;
    if (docDisplayed)
        displayed = *docDisplayed;
    std::optional<std::string> title, represented;
    if (window_) {
        title = window_->title();
        if (!window_->representedPath().empty())
            represented = window_->representedPath();
    }
    return DocIdentity::verdict(selected, binding, displayed, title, drawnTabLabel(), represented);
}

IdentityVerdict ReviewWC::checkIdentity(const std::string& what) {
    if (!isReader || !hasContent || sourcePaths.empty()) {
        // With no document to compare, the hold flag is still cleared, so a page flagged by an
        // earlier check does not stay held. lastIdentity is left as it was.
        if (web)
            web->evaluateJavaScript("window.__qmrIdentityHold=false;window.__qmrIdentityAsk=true;");
        return IdentityVerdict::ready();
    }
    IdentityVerdict verdict = identityVerdict();
    std::string summary = verdict.summary();
    // Sent on every check, before the comparison with lastIdentity, so a page loaded since the
    // last check gets its flags even when the verdict has not changed.
    if (web)
        web->evaluateJavaScript(std::string("window.__qmrIdentityHold=") +
                                (verdict.isMismatch() ? "true" : "false") +
                                ";window.__qmrIdentityAsk=true;");
    // An unchanged summary is not noted, logged or counted again: ten checks in a row with the
    // same mismatch add one "identity.not_ready".
    if (summary == lastIdentity)
        return verdict;
    lastIdentity = summary;
    identityNote("verdict " + what + ": " + summary);
    if (verdict.isMismatch()) {
        qmrReaderLog("identity: window " + bridgeId + " " + summary + " [at " + what +
                     "]; recent: " + recentNotes(identityRing));
        Stats::record("identity.not_ready");
    }
    return verdict;
}

// Logs the hold before anything else, so it leaves a trace even when no sheet can be shown. The
// caller has to drop the action itself; this method just reports it and offers the way back.
void ReviewWC::holdForIdentity(const std::string& action, const IdentityVerdict& verdict) {
    qmrReaderLog("identity: HELD " + action + " on window " + bridgeId + ": " + verdict.summary() +
                 "; recent: " + recentNotes(identityRing));
    bool background = DocIdentity::background().count(action) > 0;
    if (!background)
        Stats::record("identity.held");
    ReviewBridgeHost& host = reviewBridgeHost();
    if (!window_ || host.sheetAttached(*this))
        return; // the action stays dropped; nothing more is shown
    if (background && identityHeldGen == loadGen)
        return; // one sheet per load for actions the page issues by itself
    std::string name = sourcePaths.empty() ? std::string() : platform::Paths::lastPathComponent(sourcePaths.front());
    std::string informative = "The tab is named “" + name +
                              "”, but the page in it is showing another document, so nothing was " +
                              DocIdentity::heldVerb(action) + ". Reopen “" + name +
                              "” to continue. Unsaved changes on this page will not be kept.";
    // Set for every sheet shown, so one raised by the person's own action also silences later
    // background ones of the same load. The person's own actions are not limited this way and can
    // raise the sheet again.
    identityHeldGen = loadGen;
    // The answer may come after the window is gone, so the sheet holds it weakly. Only answer 1
    // reopens the document; any other leaves the page as it is.
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    host.showSheet(*this, "This tab is showing a different document", informative,
                   {"Keep Viewing", "Reopen “" + name + "”"}, [weak](int button) {
                       auto self = weak.lock();
                       if (self && button == 1)
                           self->reopenBoundDocument();
                   });
}

void ReviewWC::reopenBoundDocument() {
    if (sourcePaths.empty())
        return;
    const std::string source = sourcePaths.front();
    qmrReaderLog("identity: reopening " + platform::Paths::lastPathComponent(source) + " on window " + bridgeId + " after a hold");
    std::string ext = std::filesystem::path(source).extension().string();
    // Lower case makes "A.PDF" take the same road as "a.pdf".
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext != ".pdf") {
        reloadReaderInPlace(*this);
        return;
    }
    // A PDF is loaded from a newly made address for its source instead of reloading what the tab
    // has. If no address can be made, it falls back to the reload that other types use.
    if (auto address = readerURL(source, source))
        loadReader(*address);
    else
        reloadReaderInPlace(*this);
}
