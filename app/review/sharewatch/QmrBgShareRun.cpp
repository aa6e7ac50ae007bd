/*
 * Runs the reader page for one document in a web view of its own, so that the page can bring its
 * share up to date, and reports one Outcome. start() prepares the view, loads the page and sets a
 * time limit; the page then talks back through script messages, which userContentController sorts.
 * A "bgSyncDone" message, a dead web process, a failed start or the time limit all lead to end(),
 * which tears down the view and calls finish_ once. Callbacks hold the run weakly, so someone else
 * must keep it alive until then.
 */
#include "app/review/sharewatch/QmrBgShareRun.h"

#include "app/review/core/EngineDataSchemeHandler.h"
#include "app/review/core/PDFSchemeHandler.h"
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/sharewatch/QmrShareWatch.h"
#include "app/review/sharewatch/ShareWatchHost.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/AsciiCase.h"
#include "platform/Paths.h"
#include "platform/url/UrlComponents.h"

#include <set>

const char *const QmrBgShareRun::flagsJS =
    "window.__qmrBgSync=true;window.__qmrIdentityAsk=false;window.__qmrIdentityHold=false;";

// Keeps the first error alone, since later ones are often its consequences, and shortens the
// script's address to its last part, for instance "x is null @viewer.js:42". diagJS reads it back
// as "err".
const char *const QmrBgShareRun::errorTrapJS =
    "window.addEventListener('error',function(e){if(!window.__qmrBgErr)window.__qmrBgErr="
    "String(e.message)+' @'+String(e.filename||'').split('/').pop()+':'+e.lineno;});"
    "window.addEventListener('unhandledrejection',function(e){if(!window.__qmrBgErr)"
    "window.__qmrBgErr='rejection: '+String(e.reason&&e.reason.message||e.reason);});";

// Evaluates to a JSON string describing the page when a run stalls. Each part tolerates a page
// that has not loaded far enough, and a thrown error becomes a "diag failed" text, so the log
// still gets something.
const char *const QmrBgShareRun::diagJS =
    "(function(){try{var R=window.QuillmarReader,S=R&&R._share,o=S?S.open():null,"
    "st=document.getElementById('status');"
    "return JSON.stringify({ready:document.readyState,visible:document.visibilityState,"
    "sender:!!window.QuillmarShareOnline,bg:window.__qmrBgSync===true,"
    "open:S?o:null,pages:(S&&o)?S.total():null,said:window.__qmrBgSaid||[],"
    "err:window.__qmrBgErr||null,"
    "status:st?String(st.textContent||'').slice(0,120):''});"
    "}catch(e){return 'diag failed: '+e;}})()";

namespace {

// The handler is installed under this name in start() and removed under it in end(), so both must
// use the same constant.
constexpr const char *kBgRunHandlerName = "quillmar";

// The page actions that ask the native share client to send: the token it
// needs stays on this side, so the page cannot send by itself.
const std::set<std::string> &bgShareClientActions() {
    static const std::set<std::string> actions = {"shareCreate", "shareRevise", "shareRevoke"};
    return actions;
}

// The JSON of a run result's item as the log prints it ("?" when absent).
std::string bgPrintedItem(const nlohmann::json &result, const char *key) {
    if (!result.is_object())
        return "?";
    auto it = result.find(key);
    if (it == result.end())
        return "?";
    // Strings print without quotes and other values as JSON: a rev of 7 and a rev of "7" both
    // print 7. Invalid UTF-8 is replaced, because dump would otherwise throw.
    if (it->is_string())
        return it->get<std::string>();
    return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Accepts a real JSON true and nothing else: 1, "true" or a missing key count as false.
bool bgItemIsTrue(const nlohmann::json &result, const char *key) {
    if (!result.is_object())
        return false;
    auto it = result.find(key);
    return it != result.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

QmrBgShareRun::QmrBgShareRun(std::string key, std::function<void(const Outcome &)> finish)
    : key_(std::move(key)), finish_(std::move(finish)) {}

// The run must be owned by a shared_ptr, because start() and end() call shared_from_this(), which
// throws for an object held any other way.
std::shared_ptr<QmrBgShareRun> QmrBgShareRun::create(std::string key,
                                                     std::function<void(const Outcome &)> finish) {
    return std::make_shared<QmrBgShareRun>(std::move(key), std::move(finish));
}

// Example: the items a=1, pair=x, nosync=0 become a=1, nosync=1, the others keeping their order.
// When no items can be read, the address must at least split to start from an empty list;
// otherwise the result is empty and start() loads the address unchanged.
std::optional<std::string> QmrBgShareRun::backgroundAddress(const std::string &readerAddress) {
    auto items = queryItemsOf(readerAddress);
    if (!items) {
        if (!platform::UrlComponents::split(readerAddress))
            return std::nullopt;
        items.emplace();
    }
    std::vector<platform::QueryItem> kept;
    for (auto &item : *items) {
        // An address's own "nosync" goes too: exactly one, set, ends the list.
        if (item.name != "pair" && item.name != "nosync")
            kept.push_back(std::move(item));
    }
    kept.push_back({"nosync", std::string("1")});
    return withQueryItems(readerAddress, kept);
}

// Each early exit goes through end(), so finish_ can be called before start() returns. The
// callback may drop the owner's last reference, hence the one kept here.
void QmrBgShareRun::start() {
    auto keep = shared_from_this();
    const ShareWatchHost &host = shareWatchHost();
    if (!host.appReady || !host.appReady()) {
        end(TimedOut{});
        return;
    }
    auto address = readerURL(key_, key_);
    if (!address) {
        end(TimedOut{});
        return;
    }
    const std::string url = backgroundAddress(*address).value_or(*address);

    platform::WebViewConfig config = ReviewWC::makeConfig();
    config.width = viewWidth;
    config.height = viewHeight;
    auto addScript = [&config](std::string source) {
        config.addUserScript({std::move(source), platform::UserScriptTime::documentStart, true});
    };
    // These run at document start, so the flags are set and the error trap is listening before the
    // page's own scripts execute.
    addScript(flagsJS);
    addScript(errorTrapJS);
    if (const auto &seed = QmrShareWatch::probeSeedJS())
        addScript(*seed);

    // The page may read its one document and nothing else: the document
    // scheme serves only the run's file, and the configuration grants no file
    // or home-folder access (the engine's pages come through "xqengine").
    if (auto handler = std::dynamic_pointer_cast<PDFSchemeHandler>(
            config.handlerFor(PDFSchemeHandler::scheme)))
        handler->documents()->showOnly(key_);

    std::shared_ptr<platform::WebView> web = host.makeWebView ? host.makeWebView(config) : nullptr;
    if (!web) {
        end(TimedOut{});
        return;
    }
    web->setSize(viewWidth, viewHeight);
    // The run owns the view and the view owns these callbacks; a strong capture would close a
    // cycle and neither would be freed.
    std::weak_ptr<QmrBgShareRun> weak = weak_from_this();
    QmrWeakMsgProxy::install(*web, kBgRunHandlerName, weak);
    web->setNavigationPolicy([weak](const platform::NavigationAction &action) {
        auto self = weak.lock();
        return self ? self->decidePolicyFor(action) : platform::NavigationPolicy::cancel;
    });
    web->setWebProcessTerminatedHandler([weak] {
        if (auto self = weak.lock())
            self->webContentProcessDidTerminate();
    });
    // This must come before loading: decidePolicyFor cancels any navigation while web_ is null,
    // the first one included.
    web_ = web;
    web->loadUrl(ReviewWC::webAddress(url));

    timer_ = platform::Dispatch::oneShot(platform::Dispatch::main(),
                                         platform::seconds(limitSeconds), [weak] {
                                             if (auto self = weak.lock())
                                                 self->diagnoseThenEnd();
                                         });
}

// Once maxNotes is reached further notes are dropped, so a chatty page cannot grow the list and
// the earliest steps are the ones logged.
void QmrBgShareRun::note(std::string text) {
    if (said_.size() < maxNotes)
        said_.push_back(std::move(text));
}

platform::NavigationPolicy
QmrBgShareRun::decidePolicyFor(const platform::NavigationAction &action) {
    if (action.url.empty() || !web_)
        return platform::NavigationPolicy::cancel;
    auto parts = platform::UrlComponents::split(action.url);
    // An address that does not split leaves the scheme empty and falls through to the refusal.
    // Scheme and host ignore case, so they are lowered before comparing.
    const std::string scheme = parts ? platform::asciiLower(parts->scheme) : std::string();
    // Our own local pages only. The reader page is a local file served under
    // "xqengine://pdfjs" (see EngineDataSchemeHandler), so that origin counts
    // as local alongside file addresses; the web, other schemes and other
    // hosts do not.
    if (scheme == "file")
        return platform::NavigationPolicy::allow;
    if (scheme == EngineDataSchemeHandler::scheme && parts->host &&
        platform::asciiLower(*parts->host) == "pdfjs")
        return platform::NavigationPolicy::allow;
    // The refusal is noted with scheme and host but without path or query, which keeps document
    // names and parameters out of the log.
    note("nav:" + (parts ? parts->scheme : std::string()) + "://" +
         (parts && parts->host ? *parts->host : std::string()));
    return platform::NavigationPolicy::cancel;
}

// Messages from subframes, those arriving after the run has ended and those without a string
// "action" are ignored. The action is noted before it is handled, so unknown ones show up in the
// stall report too.
void QmrBgShareRun::userContentController(const platform::ScriptMessage &message) {
    if (!message.mainFrame || !web_)
        return;
    const nlohmann::json &body = message.body;
    if (!body.is_object())
        return;
    auto actionItem = body.find("action");
    if (actionItem == body.end() || !actionItem->is_string())
        return;
    const std::string action = actionItem->get<std::string>();
    note(action);
    auto text = [&body](const char *key) -> std::optional<std::string> {
        auto it = body.find(key);
        if (it == body.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };

    if (action == "bgSyncDone") {
        // The result arrives as JSON text inside the message. Parsing is told not to throw, so
        // broken or missing text, or JSON that is not an object, yields an empty object, and the
        // run still ends as Done.
        nlohmann::json result = nlohmann::json::object();
        if (auto raw = text("result")) {
            auto parsed = nlohmann::json::parse(*raw, nullptr, false);
            if (parsed.is_object())
                result = std::move(parsed);
        }
        end(Done{std::move(result)});
    } else if (action == "bgToast") {
        if (auto msg = text("msg"); msg && !msg->empty())
            QmrShareWatch::say(*msg, key_);
    } else if (action == "shareWatch") {
        if (auto id = text("id"))
            QmrShareWatch::watch(key_, *id);
    } else if (action == "shareUnwatch") {
        if (auto id = text("id"))
            QmrShareWatch::unwatch(*id);
    } else if (action == "stat") {
        if (auto id = text("id")) {
            Stats::record(*id);
            auto flow = text("flow"), step = text("step");
            if (flow && step)
                Stats::funnel(*flow, *step);
        }
    } else if (bgShareClientActions().count(action)) {
        const ShareWatchHost &host = shareWatchHost();
        if (host.shareRequest)
            host.shareRequest(action, body, key_, web_);
        else
            qmrReaderLog("share-watch: " + action + " from the hidden reader: no share client");
    }
}

// Ends at once without diagnosing, since no page is left to answer a script.
void QmrBgShareRun::webContentProcessDidTerminate() {
    end(TimedOut{});
}

// The time limit does not end the run by itself: it asks the page for its state and ends when the
// answer comes. If "bgSyncDone" arrives in between, the run ends as Done and the late answer is
// ignored.
void QmrBgShareRun::diagnoseThenEnd() {
    if (!web_) {
        end(TimedOut{});
        return;
    }
    std::weak_ptr<QmrBgShareRun> weak = weak_from_this();
    web_->evaluateJavaScript(diagJS, [weak](const platform::ScriptResult &r) {
        auto self = weak.lock();
        if (!self || !self->finish_)
            return; // gone, or ended meanwhile (its process ended): said once already
        std::string answer;
        if (r.ok && r.value.is_string())
            answer = r.value.get<std::string>();
        else if (r.ok && !r.value.is_null())
            answer = r.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        else
            answer = "no answer (" + (r.ok ? std::string("nil") : r.error) + ")";
        std::string notes;
        for (const auto &n : self->said_)
            notes += (notes.empty() ? "" : ",") + n;
        qmrReaderLog("share-watch: hidden reader stalled on " +
                     platform::Paths::lastPathComponent(self->key_) + ": said " + notes +
                     "; page " + answer);
        self->end(TimedOut{});
    });
}

// May be called repeatedly: the first call empties web_ and finish_, so later ones find nothing to
// do. The reference kept here guards against the callback releasing the run's last owner while
// this method is still executing.
void QmrBgShareRun::end(const Outcome &outcome) {
    auto keep = shared_from_this();
    timer_.cancel();
    if (auto web = std::move(web_)) {
        web_.reset();
        web->setScriptMessageHandler(kBgRunHandlerName, {});
        web->stopLoading();
        // The navigation policy and the process-end handler may be the very
        // callbacks running now: they are cleared on the next turn of the main
        // queue, which also releases the view outside its own callbacks. Both
        // hold the run weakly and do nothing once it has ended.
        platform::Dispatch::main()->async([web] {
            web->setNavigationPolicy({});
            web->setWebProcessTerminatedHandler({});
        });
    }
    // The callback is moved out before it runs, so a nested end() cannot call it twice. It is also
    // set to null because a moved-from std::function has no defined content, and diagnoseThenEnd
    // tests it.
    if (auto finish = std::move(finish_)) {
        finish_ = nullptr;
        finish(outcome);
    }
}

// The first match wins, so "ok" outranks "skipped", which outranks "unchanged" and "baselined".
// For example {"ok":true,"rev":4} gives "link updated (rev 4)", while an empty object falls to the
// end as "not updated (status ?)".
std::string QmrBgShareRun::summary(const nlohmann::json &result) {
    if (bgItemIsTrue(result, "ok"))
        return "link updated (rev " + bgPrintedItem(result, "rev") + ")";
    if (result.is_object()) {
        if (auto skipped = result.find("skipped"); skipped != result.end() && skipped->is_string())
            return "nothing sent (" + skipped->get<std::string>() + ")";
    }
    if (bgItemIsTrue(result, "unchanged"))
        return "already current";
    if (bgItemIsTrue(result, "baselined"))
        return "fingerprint recorded, nothing sent";
    return "not updated (status " + bgPrintedItem(result, "status") + ")";
}
