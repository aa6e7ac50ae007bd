// The window's state as its pages show it: one guarded page call each.
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/core/WordApp.h"
#include "app/review/core/SpeechSynthesizer.h"
#include "platform/Bundle.h"
#include "platform/DefaultApps.h"
#include "platform/Dispatch.h"
#include "platform/ScriptValue.h"
#include "platform/SystemLog.h"
#include "platform/url/UrlComponents.h"

#include <filesystem>

namespace {

// "if(window.f){try{f(<arguments>)}catch(e){}}": a page without the
// function, or whose function throws, is left alone.
std::string guardedCall(const std::string& function, const std::string& arguments) {
    // The arguments are pasted in as script, so callers must quote texts first. For "qmrSpeakDone"
    // and "3" the result is "if(window.qmrSpeakDone){try{qmrSpeakDone(3)}catch(e){}}".
    return "if(window." + function + "){try{" + function + "(" + arguments + ")}catch(e){}}";
}

const char* flag(bool on) { return on ? "true" : "false"; }

// The banner that invites folder pages to ask for full disk access. It adds
// itself once per page, and only to a page with a grid or a stage.
std::string fdaBannerScript(const std::string& markURL) {
    // Without an image address this part stays empty and the banner is built with text and buttons
    // alone. The address is quoted, since it lands inside the script.
    std::string mark = markURL.empty()
                           ? std::string()
                           : "var m=document.createElement('img');m.src=" + BridgeValues::quote(markURL) +
                                 ";m.alt='';m.style.cssText='width:22px;height:22px;border-radius:6px;flex:none';"
                                 "b.appendChild(m);";
    // The id test at the top makes a second injection into the same page do nothing until the
    // banner is dismissed. Its "Turn on" link is an ordinary page command: the click arrives at
    // decidePolicyFor as a navigation with the verb "fda".
    return "(function(){"
           "if(document.getElementById('__fdab'))return;"
           "if(!document.getElementById('grid')&&!document.getElementById('stage'))return;"
           "var b=document.createElement('div');b.id='__fdab';"
           "b.style.cssText='position:fixed;left:14px;bottom:12px;z-index:99999;background:#262420;"
           "color:#F3EAD6;font:12.5px/1.35 system-ui,-apple-system,sans-serif;padding:9px 14px 9px 11px;"
           "border-radius:13px;box-shadow:0 6px 22px rgba(0,0,0,.30);display:flex;align-items:center;gap:12px;"
           "border:1px solid rgba(200,168,114,.34)';" +
           mark +
           "var t=document.createElement('div');"
           "t.innerHTML='Open every folder at full speed<div style=\"opacity:.62;font-size:11px\">"
           "One switch in the desktop\\'s settings</div>';b.appendChild(t);"
           "var a=document.createElement('a');a.href='qeliz://fda';a.textContent='Turn on';"
           "a.style.cssText='color:#23262A;background:#C8A872;font-weight:600;padding:5px 12px;"
           "border-radius:8px;white-space:nowrap;text-decoration:none';b.appendChild(a);"
           "var x=document.createElement('span');x.innerHTML='&times;';x.title='Dismiss';"
           "x.style.cssText='opacity:.45;font-size:15px;cursor:pointer';"
           "x.onclick=function(){b.remove()};b.appendChild(x);"
           "document.body.appendChild(b);})()";
}

} // namespace

void ReviewWC::pushEditState() {
    // A document that cannot be edited gets no call at all, so the page is not told "false" from
    // here and keeps the state it started with.
    if (!web || !editProbeEditable) return;
    std::string reasons = platform::scriptValue(nlohmann::json(editProbeWhy));
    // The page gets a list in either case, so no reasons means an empty list and not null.
    if (reasons == "null") reasons = "[]";
    web->evaluateJavaScript(
        guardedCall("qmrEditState", "true," + reasons + "," + BridgeValues::quote(isPdfEdit ? "pdf" : "doc")));
}

void ReviewWC::pushWordButton() {
    if (!web || !isReader) return;
    // The desktop's application for the document's type stands in for the one
    // word processor the button was made for; the label names it.
    std::string path = sourcePaths.empty() ? std::string() : sourcePaths.front();
    auto& apps = reviewBridgeHost().defaultApps;
    std::optional<platform::DefaultApps::App> app;
    // Without a document path or the default-applications service no application is looked up, and
    // the page is told "false,null,null". The icon may be null even when an application was found.
    if (!path.empty() && apps) app = WordApp::forDocument(*apps, path);
    std::optional<std::string> icon = app ? apps->iconDataURIFor(app->id) : std::nullopt;
    web->evaluateJavaScript(guardedCall("qmrWordButton", std::string(flag(app.has_value())) + "," +
                                                             (icon ? BridgeValues::quote(*icon) : "null") + "," +
                                                             (app ? BridgeValues::quote(WordApp::openLabel(*app)) : "null")));
}

void ReviewWC::pushSetState() {
    // Sends the number of documents in the set and the word for the other way of showing them:
    // "separately" from a reader, "together" from any other page.
    if (!web) return;
    web->evaluateJavaScript(guardedCall(
        "qmrSetState", std::to_string(setPaths.size()) + "," + BridgeValues::quote(isReader ? "separately" : "together")));
}

void ReviewWC::pushSignatureVault() {
    const ReviewBridgeHost& host = reviewBridgeHost();
    ReviewBridgeHost::SignatureVaultState state = host.signatureVault();
    // An unreadable vault and an empty one both send "[]"; the flag beside it lets the page tell
    // them apart.
    std::string payload = state.readable && state.stored ? *state.stored : "[]";
    if (web)
        web->evaluateJavaScript(
            guardedCall("qmrSignaturesLoad", BridgeValues::quote(payload) + "," + flag(state.readable)));
    // Runs even without a web view, and after the push, with the same state the page was given.
    host.migrateLegacySignatures(*this, state);
}

void ReviewWC::pushSignedSignatures(const std::shared_ptr<platform::WebView>& page) {
    if (!page || sourcePaths.empty()) return;
    const std::string pdf = sourcePaths.front();
    // The reader function and the path are copied here on the calling side, so the background work
    // touches neither the host nor the window. Both the window and the page are held weakly, and a
    // long read does not keep a closed one alive.
    auto read = reviewBridgeHost().signedFieldRects;
    std::weak_ptr<ReviewWC> weakSelf = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = page;
    platform::Dispatch::global()->async([read, pdf, weakSelf, weakPage] {
        nlohmann::json rects = read(pdf);
        // Any answer that is not a list counts as no signed fields, so the page still gets a call
        // and can clear what it showed.
        if (!rects.is_array()) rects = nlohmann::json::array();
        platform::SystemLog::write("Quillmar signassist: pushSignedSignatures signedFields=" +
                                   std::to_string(rects.size()));
        // The result goes back to the main queue, since the window's fields and the web view are
        // used there.
        platform::Dispatch::main()->async([rects, pdf, weakSelf, weakPage] {
            auto self = weakSelf.lock();
            auto page = weakPage.lock();
            // Only into the page that still shows the document that was read.
            if (!self || !page || self->sourcePaths.empty() || self->sourcePaths.front() != pdf) return;
            page->evaluateJavaScript(guardedCall("qmrSignedSignatures", platform::scriptValue(rects)));
        });
    });
}

void ReviewWC::injectFDABanner() {
    if (!web || reviewBridgeHost().hasFullDiskAccess()) return;
    std::filesystem::path mark = platform::Bundle::resourcesDir() / "quillmar.png";
    std::error_code ec;
    // With an error code, exists() answers false instead of throwing, and the banner simply
    // appears without its image.
    std::string markURL =
        std::filesystem::exists(mark, ec) ? platform::fileURLForPath(mark.string()) : std::string();
    web->evaluateJavaScript(fdaBannerScript(markURL));
}

void ReviewWC::attachSpeechEvents() {
    if (!speaker) return;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    // Wraps a window method without arguments as an event callback that does nothing once the
    // window is gone. The get() is needed because shared_ptr has no "->*" operator.
    auto on = [weak](void (ReviewWC::*event)()) {
        return [weak, event] {
            if (auto self = weak.lock()) (self.get()->*event)();
        };
    };
    SpeechSynthesizer::Events events;
    events.willSpeakRange = [weak](long long location, long long length) {
        if (auto self = weak.lock()) self->speechWillSpeakRange(location, length);
    };
    // Starting and continuing share one method, because the page shows both as "playing".
    events.started = on(&ReviewWC::speechStartedOrContinued);
    events.continued = on(&ReviewWC::speechStartedOrContinued);
    events.paused = on(&ReviewWC::speechPaused);
    events.finished = on(&ReviewWC::speechFinished);
    events.cancelled = on(&ReviewWC::speechCancelled);
    speaker->setEvents(std::move(events));
}

void ReviewWC::speechWillSpeakRange(long long location, long long length) {
    if (!web) return;
    // The number sent is speakGen as it stands when the event arrives, not when the speech began.
    // This holds for the other speech pushes as well.
    web->evaluateJavaScript(guardedCall("qmrSpeakRange", std::to_string(location) + "," + std::to_string(length) +
                                                             "," + std::to_string(speakGen)));
}

void ReviewWC::speechStartedOrContinued() {
    if (web) web->evaluateJavaScript(guardedCall("qmrSpeakState", "'playing'," + std::to_string(speakGen)));
}

void ReviewWC::speechPaused() {
    if (web) web->evaluateJavaScript(guardedCall("qmrSpeakState", "'paused'," + std::to_string(speakGen)));
}

void ReviewWC::speechFinished() {
    // Stands outside the web view test, so the awake hold ends even when there is no page left to
    // tell.
    endAwake(speakAwake);
    if (web) web->evaluateJavaScript(guardedCall("qmrSpeakDone", std::to_string(speakGen)));
}

void ReviewWC::speechCancelled() {
    // Sends a "stopped" state rather than qmrSpeakDone, so the page can tell speech that was cut
    // off from speech that reached its end.
    if (web) web->evaluateJavaScript(guardedCall("qmrSpeakState", "'stopped'," + std::to_string(speakGen)));
}
