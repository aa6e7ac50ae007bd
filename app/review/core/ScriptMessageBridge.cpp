/*
 * Receives the script messages a review tab's page posts and turns each into native work. A
 * message passes the page check, is reduced to a kind, and goes down one chain of branches to a
 * helper, the bridge host or a method of the window. The helpers read the JSON body through the
 * ReviewScriptMessage readers, so a malformed one is dropped or falls back to a plain value, and
 * answers return to the page as JavaScript. Work that finishes later holds the window or the page
 * weakly. Rule-gap reports are also appended to a local JSON-lines file.
 */
#include "app/review/core/ScriptMessageBridge.h"

#include "app/ai/QmrNativeAI.h"
#include "app/library/identity/DocIdentity.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/PageFunctions.h"
#include "app/review/core/ReaderLoading.h"
#include "app/review/core/ReaderWarmer.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewCommandRouter.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/FailureRecords.h"
#include "app/support/QmrTestLaunch.h"
#include "app/support/QmrTiming.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/Bundle.h"
#include "platform/ByteCount.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Memory.h"
#include "platform/Paths.h"

#include <cmath>

namespace fs = std::filesystem;
namespace M = ReviewScriptMessage;
using nlohmann::json;

namespace ScriptMessageBridge {

// Test launches write under the automated home, so their records stay out of the person's own
// support folder.
fs::path ruleGapsPath() {
    fs::path folder =
        qmrTestLaunch() ? fs::path(Stats::automatedHome()) : platform::Paths::supportDir();
    return folder / "rule-gaps.jsonl";
}

// Appends one report as a single JSON line. The size is checked before writing, so the cap limits
// when a record may start, not where the file ends: at 1,999,999 bytes one more record still goes
// in, at 2,000,000 none does.
RuleGapWrite appendRuleGaps(const M::RuleGapReport &report) {
    const fs::path path = ruleGapsPath();
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // A file that does not exist yet sets the error code, which lets the first record through.
    if (!ec && size > 1999999)
        return RuleGapWrite::overCap;
    json record = {{"build", platform::Bundle::buildNumber()},
                   {"detector", report.detector},
                   {"fp", report.fp},
                   {"gaps", report.gaps},
                   {"label", nullptr},
                   {"ts", FailureRecords::iso(platform::Dispatch::clock().wallNow())}};
    std::string line;
    try {
        // Strict handling throws on text that is not valid UTF-8; the record is then given up
        // before the folder or the file is touched.
        line = record.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception &) {
        return RuleGapWrite::failed;
    }
    // The record keeps the platform writer's escaping of "/"; a "/" in JSON
    // text only ever stands inside a string.
    std::string escaped;
    escaped.reserve(line.size() + 8);
    // For example a/b is written as a\/b, which JSON readers turn back into a/b.
    for (char c : line) {
        if (c == '/')
            escaped += "\\/";
        else
            escaped += c;
    }
    // The folder has to exist before the append, which creates the file readable and writable by
    // its owner only.
    platform::Paths::makePrivateFolder(path.parent_path());
    return platform::FileIO::append(path, escaped + "\n", 0600) ? RuleGapWrite::written
                                                                : RuleGapWrite::failed;
}

} // namespace ScriptMessageBridge

namespace {

// Log lines use this so that they carry a document's file name and not its folders; a path without
// a last component gives an empty name.
std::string nameOf(const std::string &path) {
    return BridgeValues::lastPathComponent(path).value_or(std::string());
}

std::string boolText(bool b) {
    return b ? "true" : "false";
}

// An open parses the document several times over on worker threads (form
// fields, signed fields, scanned pages), each in its own allocator arena;
// glibc keeps those pages once freed. Handed back once that work is over,
// some seconds after the page is drawn, they are tens of megabytes.
constexpr double kOpenWorkSeconds = 8;

// Returns at once; the memory is handed back later on a background queue, so the main thread does
// not wait for it.
void giveBackOpenMemory() {
    platform::Dispatch::asyncAfter(platform::Dispatch::global(platform::QoS::Utility),
                                   platform::seconds(kOpenWorkSeconds),
                                   [] { platform::Memory::returnFreed(); });
}

// Logs how long a load took to its first paint or first page and closes the matching stall span. A
// kind other than "paint" counts as the first page.
void firstPage(ReviewWC &wc, const json &body) {
    int64_t gen = M::generation(body);
    std::string mark = M::stringField(body, "kind") == "paint" ? "first-paint" : "first-page";
    // Each mark is logged once per load, and a report whose generation is not the load being timed
    // is dropped, so a late message from an earlier load cannot end the newer one's span.
    if (!wc.loadTiming || wc.loadTiming->gen != gen || wc.loadTiming->logged.count(mark))
        return;
    wc.loadTiming->logged.insert(mark);
    // A reference, so that the reset below empties the window's own field; windowWillClose()
    // records a span still held there as failed.
    std::optional<StallSpan> &span = mark == "first-page" ? wc.openSpan : wc.paintSpan;
    if (span) {
        StallLedger::end(*span, true);
        span.reset();
    }
    // Both times are in seconds: a load begun at 12.0 and reported at 12.345 gives 345 ms.
    long long ms = std::llround((readerClockSeconds() - wc.loadTiming->t0) * 1000.0);
    // A missing count becomes 0, and so does an infinite or NaN one, which must not be cast to an
    // integer. Below 1 the log line leaves the pages out.
    double pagesValue = M::numberField(body, "pages").value_or(0);
    long long pages = std::isfinite(pagesValue) ? static_cast<long long>(pagesValue) : 0;
    const std::string &path = wc.loadTiming->path;
    std::string line = "timing: load-to-" + mark + " " + std::to_string(ms) + " ms (load " +
                       std::to_string(gen) + ", " + QmrTiming::size(path);
    if (pages >= 1)
        line += ", " + std::to_string(pages) + " pages";
    if (wc.loadTiming->warm)
        line += ", warm view";
    line += ", " + QmrTiming::stamp() + ") " +
            (mark == "first-page" ? "open_firstpage_ms" : "open_firstpaint_ms") + "=" +
            std::to_string(ms) + " " + QmrTiming::bytes(path) + " " + QmrTiming::keys();
    qmrReaderLog(line);
    // Both follow the paint alone, so the once-per-load check above also keeps them from running
    // twice for one load.
    if (mark == "first-paint") {
        giveBackOpenMemory();
        ReaderWarmer::documentPainted();
    }
}

// Records which document the page says it is showing, then has the window check its identity
// against that.
void displayed(ReviewWC &wc, const json &body) {
    int64_t gen = M::generation(body);
    std::string pdf = M::stringField(body, "pdf");
    std::string orig = M::stringField(body, "orig");
    // Generations only move forward here: once load 5 is confirmed, a message for load 4 is
    // ignored, while 5 again or 6 replaces the record.
    if (wc.docDisplayed && wc.docDisplayed->gen > gen) {
        wc.identityNote("ignored a late confirmation for load " + std::to_string(gen));
        return;
    }
    // This is only noted in the log; the confirmation is still recorded below.
    if (!wc.docBinding && wc.isReader && wc.hasContent)
        qmrReaderLog("identity: window " + wc.bridgeId + " shows " + nameOf(pdf) +
                     " but never bound a load (a reader load outside loadReader)");
    // Stored before the identity check at the end, so that the check runs with this confirmation
    // in place.
    wc.docDisplayed = std::make_shared<const DocDisplayed>(DocDisplayed{gen, pdf, orig});
    wc.identityNote("page confirmed load " + std::to_string(gen) + ": " + nameOf(pdf));
    // The reader's functions exist for sure once it shows its document.
    PageFunctions::ask(wc);
    wc.checkIdentity("page confirmed");
}

// Starts the host's sign-in and reports the outcome to the page that is in the tab when the answer
// comes.
void signIn(ReviewWC &wc) {
    std::weak_ptr<ReviewWC> weak = wc.weak_from_this();
    reviewBridgeHost().signIn(wc, [weak](std::optional<std::string> token,
                                         std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self)
            return;
        // Sent after a failed sign-in as well as a successful one, and before the check for a web
        // view, so it does not depend on this tab still having a page.
        reviewBridgeHost().broadcastToken();
        if (!self->web)
            return;
        if (error)
            self->web->evaluateJavaScript("window.__qmrToast && __qmrToast(" +
                                          BridgeValues::quote("Sign-in failed: " + *error) + ")");
        // Called on failure too, after the toast: the page gets false and the error text, or true
        // and an empty text when a token came without an error.
        self->web->evaluateJavaScript(
            "if(window.QuillmarAccount&&QuillmarAccount._signInDone)QuillmarAccount._signInDone(" +
            boolText(token.has_value()) + "," + BridgeValues::quote(error.value_or("")) + ");");
    });
}

// Rebuilds the message as a command address and sends it through the shared dispatcher; a body
// that gives no address is logged and goes no further.
void assistRun(ReviewWC &wc, const std::string &kind, const json &body) {
    auto url = M::assistCommandURL(kind, body);
    if (!url) {
        qmrReaderLog("sign-stops: dropped a malformed " + kind + " request from the page");
        return;
    }
    // The same operation the router's verbs of these names run.
    dispatchReviewCommand(ReviewCommand{*url, kind, &wc, wc.web.get(), wc.web});
}

// Validates the report, appends it, and logs only the number of candidates, not their contents.
void ruleGaps(const json &body) {
    auto report = M::ruleGapReport(body);
    if (!report) {
        qmrReaderLog("sign-stops: dropped a malformed rule-gap report from the page");
        return;
    }
    std::string count = std::to_string(report->gaps.size());
    switch (ScriptMessageBridge::appendRuleGaps(*report)) {
    case ScriptMessageBridge::RuleGapWrite::overCap:
        qmrReaderLog("sign-stops: rule-gaps.jsonl is over 2 MB; " + count +
                     " candidate(s) not recorded");
        break;
    case ScriptMessageBridge::RuleGapWrite::written:
        qmrReaderLog(
            "sign-stops: " + count +
            " stop(s) Quillmar AI found and the rules missed, recorded as rule candidates");
        break;
    case ScriptMessageBridge::RuleGapWrite::failed:
        break;
    }
}

// One message may carry a counter id, a funnel step, or both; the two are handled separately, and
// a field that is not a string is ignored.
void stat(const json &body) {
    auto id = body.find("id");
    if (id != body.end() && id->is_string()) {
        Stats::record(id->get<std::string>());
        if (id->get<std::string>() == "share.uploaded")
            reviewBridgeHost().scoreAskRecordWin("share");
    }
    auto flow = body.find("flow");
    auto step = body.find("step");
    if (flow != body.end() && flow->is_string() && step != body.end() && step->is_string())
        Stats::funnel(flow->get<std::string>(), step->get<std::string>());
}

// Answers the page's question whether a share must be held back because the tab may not show the
// document it is bound to. The verdict is taken fresh for each question, and DocIdentity::ask()
// weighs it with the two flags.
void identityAsk(ReviewWC &wc, const json &body) {
    std::string nonce = M::identityNonce(body);
    bool quiet = M::flagField(body, "quiet");
    bool again = M::flagField(body, "again");
    IdentityVerdict verdict =
        wc.checkIdentity(std::string("action ") + (quiet ? "sharesync" : "shareonline"));
    DocIdentity::AskDecision decision = DocIdentity::ask(quiet, again, verdict);
    if (decision.counted)
        Stats::record(DocIdentity::bucket(verdict));
    if (decision.held)
        wc.holdForIdentity(decision.action, verdict);
    // The page hears the decision whether or not the share is held; the nonce goes back with it so
    // that the answer can be matched to its question.
    if (wc.web)
        wc.web->evaluateJavaScript(
            "window.QuillmarShareOnline&&QuillmarShareOnline._identityAnswer&&"
            "QuillmarShareOnline._identityAnswer(" +
            BridgeValues::quote(nonce) + "," + boolText(decision.held) + ");");
}

// Logs the two times of a share, in words and again as key=value pairs. A negative time drops the
// whole report; zero is accepted.
void shareTiming(const json &body) {
    M::ShareTiming t = M::shareTiming(body);
    if (t.linkMs < 0 || t.liveMs < 0)
        return;
    std::string link = std::to_string(t.linkMs), live = std::to_string(t.liveMs);
    qmrReaderLog("timing: share click to link on screen " + link +
                 " ms, click to upload answered " + live + " ms (" +
                 platform::formatByteCountFile(static_cast<std::uint64_t>(t.bytes)) +
                 ", ready ahead: " + t.warm + ", " + QmrTiming::stamp() +
                 ") share_link_ms=" + link + " share_live_ms=" + live +
                 " size_bytes=" + std::to_string(t.bytes) + " " + QmrTiming::keys());
}

void clipboard(ReviewWC &wc, const json &body) {
    std::string text = M::stringField(body, "text");
    // The clipboard is touched only when the text passes as a share link; other text, or a failed
    // copy, is answered with false.
    bool copied = M::copyableShareLink(text) && reviewBridgeHost().copyToClipboard(text);
    if (wc.web)
        wc.web->evaluateJavaScript("window.QuillmarShareOnline&&QuillmarShareOnline._copyDone&&"
                                   "QuillmarShareOnline._copyDone(" +
                                   boolText(copied) + ");");
}

// Without a valid id there is nothing to address a reply to, so such a request is dropped
// unanswered.
void meCard(ReviewWC &wc, const json &body) {
    auto id = M::meCardId(body);
    if (!id || !wc.web)
        return;
    // The reply belongs to the page view that asked, and holding it weakly lets the tab close
    // while the answer is under way.
    std::weak_ptr<platform::WebView> page = wc.web;
    reviewBridgeHost().meCard([page, id = *id](bool ok, std::string payload, std::string code) {
        // The web view is reached from the main queue, whichever thread the host answers on.
        platform::Dispatch::main()->async([page, id, ok, payload, code] {
            if (auto web = page.lock())
                web->evaluateJavaScript(QmrNativeAI::replyJS(id, ok, payload, code));
        });
    });
}

// Tries the body as a valid request first, then as one that is merely too large, and last treats
// it as malformed.
void nativeAI(ReviewWC &wc, const std::string &kind, const json &body) {
    if (!wc.web)
        return;
    if (auto request = QmrNativeAI::validRequest(body)) {
        // An assistant installed in the host takes the place of the window's own handler.
        if (auto &assist = reviewBridgeHost().nativeAI)
            assist(wc, *request, *wc.web);
        else
            wc.handleNativeAI(*request, wc.web);
        return;
    }
    // An oversized request still yields its id, so the page gets a size_limit failure rather than
    // waiting for a reply; a malformed one is only logged.
    if (auto refusal = QmrNativeAI::sizeRefusal(body)) {
        wc.web->evaluateJavaScript(
            QmrNativeAI::replyJS(refusal->first, false, refusal->second, "size_limit"));
        qmrReaderLog("native-ai: refused an oversized " + kind + " request");
        return;
    }
    qmrReaderLog("native-ai: dropped a malformed " + kind + " request from the page");
}

} // namespace

// The entry point for page messages. A kind that matches no branch below does nothing.
void ReviewWC::userContentController(const platform::ScriptMessage &message) {
    // Only a page of ours showing in the tab speaks for the tab; frames
    // inside it do not.
    if (!message.mainFrame || !web || !isOwnPage(web->url()))
        return;
    auto kind = M::kindOf(message.name, message.body);
    if (!kind)
        return;
    const json &body = message.body;
    ReviewBridgeHost &host = reviewBridgeHost();
    // Holds the window until this method returns: a command or a host call may drop the last other
    // reference to it while members are still in use.
    auto keep = shared_from_this();
    const std::string &k = *kind;
    if (k == "command") {
        // A command sent as a message rather than a navigation: it cannot
        // cancel another one. The page hears it was taken before its handler
        // runs, which may load another page in the tab.
        if (auto command = M::pageCommand(body)) {
            web->evaluateJavaScript(M::commandReceivedScript(command->seq));
            runPageCommand(command->url);
        } else {
            qmrReaderLog("router: dropped a malformed command message from the page");
        }
    } else if (k == "viewready") {
        // Done before the scan information is sent, and the web view is tested again afterwards,
        // since it is a member that the calls in between can reach.
        applyPendingViewRestore();
        // A reader offers to read its scanned pages as soon as it shows them.
        if (isReader && web)
            sendScanInfo(web);
        // The default-application offer is made from here rather than asked
        // for by the page: a navigation the page starts on its own would
        // cancel whatever the page or the window is loading at that moment.
        if (isReader && web && ReviewVerbs::isInstalled("defaultpdf"))
            ReviewVerbs::dispatch({"qeliz://defaultpdf", "defaultpdf", this, web.get()}, {});
    } else if (k == "firstpage") {
        firstPage(*this, body);
    } else if (k == "displayed") {
        displayed(*this, body);
    } else if (k == "openExternal") {
        if (auto url = M::externalWebURL(body))
            openExternally(*url);
    } else if (k == "acct-signin") {
        signIn(*this);
    } else if (k == "acct-signout") {
        // Signing out comes first, so that the broadcast after it goes out with the account
        // already signed out.
        host.signOut();
        host.broadcastToken();
    } else if (k == "signstops" || k == "saocr") {
        assistRun(*this, k, body);
    } else if (k == "sagap") {
        ruleGaps(body);
    } else if (k == "stat") {
        stat(body);
    } else if (k == "shareWatch") {
        std::string id = M::stringField(body, "id");
        // Watching needs a reader with a document, because the share is tied to its path; ending a
        // watch below needs only the share's id.
        if (isReader && !sourcePaths.empty() && !id.empty())
            host.shareWatch(sourcePaths.front(), id);
    } else if (k == "shareUnwatch") {
        std::string id = M::stringField(body, "id");
        if (!id.empty())
            host.shareUnwatch(id);
    } else if (k == "shareCreate" || k == "shareRevise" || k == "shareRevoke") {
        // The document sent is always the reader's own, never a path the page names.
        if (isReader && !sourcePaths.empty())
            host.shareRequest(k, body, sourcePaths.front(), web);
    } else if (k == "identityAsk") {
        identityAsk(*this, body);
    } else if (k == "sharetiming") {
        shareTiming(body);
    } else if (k == "scoreask") {
        host.scoreAsk(*this, body);
    } else if (k == "clipboard") {
        clipboard(*this, body);
    } else if (k == "shareChanged") {
        // The value is passed on with the time the page gave for the change.
        if (auto changed = M::shareChanged(body))
            host.applyConfig("share_changed_doc", changed->value, changed->at);
    } else if (k == "mecard") {
        meCard(*this, body);
    } else if (k == "translate" || k == "ask" || k == "aistatus") {
        nativeAI(*this, k, body);
    }
}
