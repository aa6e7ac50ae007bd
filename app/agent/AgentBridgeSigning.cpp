// The annotation and signing routes: an agent reads a document's annotations
// and works the reader's signing assistant, while the person stays in charge.
// Nothing here writes a file: annotations are only read, and the stops and a
// staged signature live in the reader page until the person acts there.
//
// Every page run goes through the web view's async call, and each route
// replies exactly once. The reader's save of its document and the staging of
// a signature are given 60 s; past that the route answers as if the page had
// returned nothing readable.
#include "app/agent/AgentBridge.h"

#include "app/review/core/ReviewWC.h"
#include "app/support/AnnotSidecars.h"
#include "platform/AsciiCase.h"
#include "platform/DecimalText.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/crypto/Base64.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/text/Graphemes.h"
#include "platform/web/WebView.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// How long the reader's document save and a signature's staging may take.
constexpr double kSigningPageLimit = 60;
// The stops text and the signature image, before anything reaches the page.
constexpr size_t kSigningStopsMaxBytes = 48000;
// 8 * 1024 * 1024 bytes. The error text in handleStageSignature() says "over 8 MB", so the two
// have to change together.
constexpr std::uint64_t kSigningImageMaxBytes = 8388608;
// /setsignstops: re-runs after the first run, and the pause before each.
constexpr int kSigningMaxReruns = 40;
// With 40 re-runs this adds at most 20 s of pauses to a request, on top of the time the runs
// themselves take.
constexpr double kSigningRerunDelay = 0.5;

const char* const kSigningNoDetail = "A JavaScript exception occurred";
const char* const kSigningUnreadableAssistant = "the assistant returned nothing readable";
const char* const kSigningUnreadableReader = "the reader returned nothing readable";
const char* const kSigningNoReaderOpen = "no reader window is open; pass the document's path";
const char* const kSigningNext = "the person checks the image and chooses Use signature; nothing is saved before that";

// The page hands back its document as base64 text, which signingLiveDocument() decodes. It is not
// JSON, so signingObjectOf() is no use here.
const char* const kSigningSerialize = "return await serializeB64();";
// img and signer are the argument names that handleStageSignature() passes in. A page without the
// staging function still returns JSON text of an object, so its refusal reaches the agent as a
// normal answer with ok false and not as an unreadable one.
const char* const kSigningStage =
    "return window.__qmrStageSignature ? window.__qmrStageSignature(img, signer) : JSON.stringify({ ok: false, "
    "error: 'this window cannot take a signature' });";
// How many times the reader's agentStops has been entered in the page: read
// before and after a failed run of the stops script, so a run that got as far
// as placing stops is never repeated.
const char* const kSigningEntriesProbe = "window.__qmrSaAgentEntries | 0";

std::string signingJoin(std::initializer_list<const char*> lines) {
    std::string out;
    for (const char* line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// The wait is written into the script as a number of seconds: 30 gives a budget of 30 * 1000 ms.
// The state is polled every 300 ms and returned as soon as no detection, model or OCR work is
// pending. When the budget runs out the state is returned anyway, so the caller may get one that
// still shows work in progress.
std::string signAssistScript(long long wait) {
    return "const budget = " + std::to_string(wait) + " * 1000, t0 = Date.now();\n" +
           signingJoin({
               "if (!window.QuillmarSignAssist) return JSON.stringify({ error: \"assistant not loaded in this window\" });",
               "window.QuillmarSignAssist.open();",
               "while (Date.now() - t0 < budget) {",
               "  const s = JSON.parse(window.__qmrSaState());",
               "  if (!s.detecting && !s.modelPending && !s.ocrPending) return window.__qmrSaState();",
               "  await new Promise(r => setTimeout(r, 300));",
               "}",
               "return window.__qmrSaState();",
           });
}

// The script reads stops, signer and by, the keys of SigningStopsRun::arguments. It waits up to 30
// s, in steps of 200 ms, for the assistant and for a document with pages. Running out of time
// returns an object with ok false, which counts as an answer and is not retried; a thrown
// exception goes through afterFailure() instead.
const std::string& setSignStopsScript() {
    static const std::string script = signingJoin({
        "const t0 = Date.now();",
        "while (!(window.QuillmarSignAssist && window.QuillmarSignAssist.agentStops && window.pdfViewer && "
        "pdfViewer.pagesCount)) {",
        "  if (Date.now() - t0 > 30000) return JSON.stringify({ ok: false, error: \"the document did not finish "
        "opening\" });",
        "  await new Promise(r => setTimeout(r, 200));",
        "}",
        "const r = await window.QuillmarSignAssist.agentStops(JSON.parse(stops), { signer: signer, by: by });",
        "return JSON.stringify(r);",
    });
    return script;
}

json signingError(const std::string& text) { return {{"ok", false}, {"error", text}}; }

// A missing item and an empty one look the same to the callers, which treat both as not given.
std::string signingItem(const AgentQuery& query, const char* name) {
    auto at = query.find(name);
    return at == query.end() ? std::string() : at->second;
}

std::string signingPathItem(const AgentQuery& query) { return platform::Paths::expandTilde(signingItem(query, "path")); }

// The first `count` characters, as a person counts them.
std::string signingCut(const std::string& text, size_t count) {
    // The list is read as holding both ends of the text, so n characters have n + 1 boundaries.
    // With count 40, 41 boundaries return the text whole, while 42 cut it at bounds[40], the byte
    // offset where the 40th character ends. Cutting there never splits a character made of several
    // bytes.
    const auto bounds = platform::text::graphemeBoundaries(text);
    if (bounds.size() <= count + 1) return text;
    return text.substr(0, bounds[count]);
}

std::string signingExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // extension() keeps its dot, and the callers compare without it: "a/Scan.PDF" gives "pdf", and
    // a path without an extension gives an empty string.
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return platform::asciiLower(ext);
}

std::string signingFirstSource(const ReviewWC& window) {
    return window.sourcePaths.empty() ? std::string() : window.sourcePaths.front();
}

// Only the first source counts, and the paths are compared as plain text. Another spelling of the
// same file, through a symbolic link for example, does not match.
bool signingShows(const ReviewWC& window, const std::string& path) {
    return window.isReader && !window.sourcePaths.empty() && window.sourcePaths.front() == path;
}

std::shared_ptr<ReviewWC> signingReaderShowing(const AgentBridgeHost& host, const std::string& path) {
    for (auto& window : AgentBridge::liveWindows(host))
        if (signingShows(*window, path)) return window;
    return nullptr;
}

std::shared_ptr<ReviewWC> signingFirstReader(const AgentBridgeHost& host) {
    for (auto& window : AgentBridge::liveWindows(host))
        if (window->isReader) return window;
    return nullptr;
}

// The key window when it is a reader, else the first reader.
std::shared_ptr<ReviewWC> signingKeyOrFirstReader(const AgentBridgeHost& host) {
    auto key = host.keyReviewWC ? host.keyReviewWC() : nullptr;
    // The key window is asked for window() here because it does not come from the liveWindows()
    // list that the fallback searches.
    if (key && key->isReader && key->window()) return key;
    return signingFirstReader(host);
}

// What a failed page run says: the exception's message ("javascript
// failed: ..."), with its line and the script's file name when `withPlace`.
std::string signingScriptFailure(const platform::ScriptResult& result, bool withPlace) {
    std::string text = "javascript failed: " + (result.error.empty() ? kSigningNoDetail : result.error);
    if (withPlace && !result.error.empty() && result.errorLine > 0) {
        std::string source = result.errorSource;
        while (source.size() > 1 && source.back() == '/') source.pop_back();
        const std::string name = source.substr(source.find_last_of('/') + 1);
        text += " (line " + std::to_string(result.errorLine) + (name.empty() ? "" : ", " + name) + ")";
    }
    return text;
}

// A page result that is JSON text of an object.
std::optional<json> signingObjectOf(const platform::ScriptResult& result) {
    if (!result.ok || !result.value.is_string()) return std::nullopt;
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // and is tested below instead of being thrown through a page callback.
    json parsed = json::parse(result.value.get<std::string>(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// Only a JSON boolean counts. A missing key, the number 1 and the string "true" are all false, and
// none of them makes get() throw.
bool signingIsTrue(const json& object, const char* key) {
    auto at = object.find(key);
    return at != object.end() && at->is_boolean() && at->get<bool>();
}

void signingFront(const AgentBridgeHost& host, ReviewWC& window) {
    if (host.bringToFront) host.bringToFront(window);
    if (host.activate) host.activate();
}

// One reply for a page run that may also run out of time: the first of the
// two answers; the other is dropped.
struct SigningReplyOnce {
    AgentReply reply;
    bool sent = false;
    platform::Timer limit;

    void send(json answer) {
        if (sent) return;
        // Set before reply is called, so an answer that arrives while the reply is still running
        // is dropped as well.
        sent = true;
        limit.cancel();
        reply(std::move(answer));
    }
};

std::shared_ptr<SigningReplyOnce> signingLimitedReply(AgentReply reply, std::function<json()> onTimeOut) {
    auto once = std::make_shared<SigningReplyOnce>();
    once->reply = std::move(reply);
    // The timer's callback holds a reference to the object, so it can still reply when the page
    // never calls back.
    once->limit = platform::Dispatch::oneShot(platform::Dispatch::main(), platform::seconds(kSigningPageLimit),
                                              [once, onTimeOut = std::move(onTimeOut)] {
                                                  // Tested here as well as in send(), so that
                                                  // onTimeOut() is not run for nothing; for
                                                  // annotations it would open and export a stored PDF.
                                                  if (!once->sent) once->send(onTimeOut());
                                              });
    return once;
}

// ---- /annotations

platform::pdf::PdfDocumentRef signingOpenPdf(const std::string& path) {
    std::error_code ec;
    // The error code keeps a failed lookup from throwing. A folder or a missing file gives a null
    // document, which signingAnnotationsAnswer() turns into an error.
    if (path.empty() || !fs::is_regular_file(path, ec)) return nullptr;
    auto opened = platform::pdf::PdfDocument::open(path);
    return opened.document;
}

struct SigningAnnotSource {
    platform::pdf::PdfDocumentRef document;
    std::string source;
};

// The current sidecar when there is one that opens.
std::optional<SigningAnnotSource> signingSidecar(const std::string& path) {
    // No sidecar and a sidecar that does not open both give nullopt, so the callers go on to the
    // file itself in either case.
    if (!annotSidecarExists(path)) return std::nullopt;
    auto document = signingOpenPdf(annotSidecarPath(path));
    if (!document) return std::nullopt;
    return SigningAnnotSource{document, "sidecar"};
}

// The stored copies, when the live document could not be had.
SigningAnnotSource signingStoredAnnotations(const std::string& path) {
    if (auto sidecar = signingSidecar(path)) return *sidecar;
    return {signingOpenPdf(path), "file"};
}

json signingAnnotationsAnswer(const std::string& path, const SigningAnnotSource& from) {
    // The source is named even on failure, so the agent can tell whether the sidecar, the live
    // document or the file was being read.
    if (!from.document) return signingError("could not read a PDF for " + path + " (source: " + from.source + ")");
    auto [items, markdown] = ReviewWC::runAnnotationExport(*from.document, fs::path(path).filename().string());
    json list = json::array();
    for (const auto& item : items)
        list.push_back({{"page", item.page},
                        {"kind", item.kind},
                        {"text", item.text},
                        {"note", item.note},
                        {"author", item.author}});
    return {{"ok", true},
            {"path", path},
            {"source", from.source},
            {"count", items.size()},
            {"annotations", std::move(list)},
            {"markdown", markdown}};
}

// The live document from the page's base64, when it is one.
platform::pdf::PdfDocumentRef signingLiveDocument(const platform::ScriptResult& result) {
    // A failed run, a value that is not text, empty text and bad base64 all end in a null
    // document, and the caller then falls back to the stored copies.
    if (!result.ok || !result.value.is_string()) return nullptr;
    const std::string& text = result.value.get_ref<const std::string&>();
    if (text.empty()) return nullptr;
    auto bytes = platform::crypto::base64Decode(text);
    if (!bytes || bytes->empty()) return nullptr;
    return platform::pdf::PdfDocument::openBytes(std::move(*bytes)).document;
}

// ---- /setsignstops

// One /setsignstops request, kept until it replies.
struct SigningStopsRun : std::enable_shared_from_this<SigningStopsRun> {
    // A copy and not a reference, because the run goes on through page callbacks and timers after
    // handleSetSignStops() has returned.
    AgentBridgeHost host;
    AgentReply reply;
    // Weak, so that a waiting request does not keep a closed window alive. Each step locks it
    // afresh and must expect null.
    std::weak_ptr<ReviewWC> window;
    json arguments;
    int attempts = 0; // re-runs made so far
    platform::Timer pause;

    // One round goes start(), run(), then placed() or afterFailure(); the latter leads to failed()
    // or, by way of retryOr(), back to start(). Each path ends in a single reply. The callbacks
    // capture self, which keeps the object alive between the steps, so it must be owned by a
    // shared_ptr before start() is called.
    void start() {
        auto self = shared_from_this();
        auto wc = window.lock();
        auto web = wc ? wc->web : nullptr;
        if (!web) return failed(platform::ScriptResult::failure("the window is gone"));
        // The count before the run: a run whose failure moved it had entered
        // agentStops and may have placed stops already.
        web->evaluateJavaScript(kSigningEntriesProbe, [self](const platform::ScriptResult& before) {
            // Nothing has been run in this round yet, so trying again cannot place stops twice.
            if (!before.ok || !before.value.is_number_integer()) return self->retryOr(before);
            self->run(before.value.get<long long>());
        });
    }

    void run(long long entriesBefore) {
        auto self = shared_from_this();
        auto wc = window.lock();
        auto web = wc ? wc->web : nullptr;
        if (!web) return failed(platform::ScriptResult::failure("the window is gone"));
        web->callAsyncJavaScript(setSignStopsScript(), arguments,
                                 [self, entriesBefore](const platform::ScriptResult& result) {
                                     // Any object ends the request, including one with ok false.
                                     // Only a run that threw or returned something else is
                                     // considered for another try.
                                     if (auto answer = signingObjectOf(result)) return self->placed(std::move(*answer));
                                     self->afterFailure(result, entriesBefore);
                                 });
    }

    void placed(json answer) {
        // The window may have closed while the script ran. The answer is still sent, with path and
        // window as empty strings.
        auto wc = window.lock();
        if (wc && signingIsTrue(answer, "ok")) signingFront(host, *wc);
        answer["path"] = wc ? signingFirstSource(*wc) : std::string();
        answer["window"] = wc ? wc->bridgeId : std::string();
        reply(std::move(answer));
    }

    void afterFailure(const platform::ScriptResult& result, long long entriesBefore) {
        auto self = shared_from_this();
        auto wc = window.lock();
        auto web = wc ? wc->web : nullptr;
        // The count can no longer be read without a page, so the failure of the run itself is
        // reported.
        if (!web) return failed(result);
        web->evaluateJavaScript(kSigningEntriesProbe, [self, result, entriesBefore](const platform::ScriptResult& after) {
            // When the count cannot be read, nobody can say the stops were not
            // placed: no second run.
            const bool entered = !after.ok || !after.value.is_number_integer() ||
                                 after.value.get<long long>() != entriesBefore;
            // With 3 before and 4 after, the script reached agentStops and its failure is final.
            // With 3 and 3 it failed earlier, for example while the page was loading, and may run
            // again.
            if (entered) return self->failed(result);
            self->retryOr(result);
        });
    }

    // Runs again after a pause while re-runs are left; else the failure.
    void retryOr(const platform::ScriptResult& result) {
        // The first run is not counted in attempts, so 40 re-runs allow 41 rounds. A failed probe
        // before the run uses up a try just like a failed run.
        if (attempts >= kSigningMaxReruns) return failed(result);
        ++attempts;
        auto self = shared_from_this();
        // Kept in a member so that the timer lasts until it fires; a local one would be gone when
        // this function returns.
        pause = platform::Dispatch::oneShot(platform::Dispatch::main(), platform::seconds(kSigningRerunDelay),
                                            [self] { self->start(); });
    }

    void failed(const platform::ScriptResult& result) {
        // A run can succeed and still end up here, when its value was not JSON text of an object;
        // then there is no exception to quote.
        if (!result.ok) return reply(signingError(signingScriptFailure(result, false)));
        reply(signingError(kSigningUnreadableAssistant));
    }
};

} // namespace

void AgentBridge::handleAnnotations(const AgentBridgeHost& host, const AgentQuery& query, AgentReply reply) {
    std::string path = signingPathItem(query);
    // Without a path the host's current document is used. That path is taken as the host gives it,
    // with no "~" expansion.
    if (path.empty() && host.currentDocPath) path = host.currentDocPath().value_or("");
    if (path.empty()) return reply(signingError("path is required (no document is currently open)"));

    // An open reader is asked first, since its page can hold annotations that neither the sidecar
    // nor the file has yet. The order after that is the sidecar, then the file.
    if (auto reader = signingReaderShowing(host, path)) {
        if (!reader->web) return reply(signingAnnotationsAnswer(path, signingStoredAnnotations(path)));
        auto once = signingLimitedReply(std::move(reply), [path] {
            return signingAnnotationsAnswer(path, signingStoredAnnotations(path));
        });
        reader->web->callAsyncJavaScript(kSigningSerialize, json::object(),
                                         [once, path](const platform::ScriptResult& result) {
                                             // After a time-out the agent already has its answer,
                                             // so the result is dropped before the work of
                                             // decoding and exporting it.
                                             if (once->sent) return;
                                             if (auto live = signingLiveDocument(result))
                                                 return once->send(signingAnnotationsAnswer(path, {live, "live"}));
                                             once->send(signingAnnotationsAnswer(path, signingStoredAnnotations(path)));
                                         });
        return;
    }
    // Looked for before the extension is tested, so a file that is not a PDF can still answer when
    // it has a sidecar.
    if (auto sidecar = signingSidecar(path)) return reply(signingAnnotationsAnswer(path, *sidecar));
    if (signingExtension(path) != "pdf")
        return reply(signingError(path + " is not a PDF and has no Quillmar markup sidecar. Annotations are a PDF feature"));
    reply(signingAnnotationsAnswer(path, {signingOpenPdf(path), "file"}));
}

void AgentBridge::handleSignAssist(const AgentBridgeHost& host, const AgentQuery& query, AgentReply reply) {
    const std::string path = signingPathItem(query);
    // A missing or unreadable wait gives 30 s. The clamp then holds it to 1 to 120, so "0" becomes
    // 1 and "500" becomes 120.
    long long wait = platform::decimalValue<long long>(signingItem(query, "wait")).value_or(30);
    wait = std::clamp(wait, 1LL, 120LL);

    std::shared_ptr<ReviewWC> reader = path.empty() ? signingFirstReader(host) : signingReaderShowing(host, path);
    if (!reader)
        return reply(signingError(path.empty() ? "no reader window is open" : "no reader window is showing " + path));
    if (!reader->web) return reply(signingError(kSigningUnreadableAssistant));

    std::weak_ptr<ReviewWC> weak = reader;
    // Taken now, so the reply can name the document even if the window closes while the assistant
    // works.
    const std::string shown = signingFirstSource(*reader);
    reader->web->callAsyncJavaScript(
        signAssistScript(wait), json::object(), [weak, shown, reply](const platform::ScriptResult& result) {
            if (!result.ok) return reply(signingError(signingScriptFailure(result, true)));
            auto state = signingObjectOf(result);
            if (!state) return reply(signingError(kSigningUnreadableAssistant));
            // The script reports a page without the assistant this way, so a string under "error"
            // becomes a failed reply and is not passed on as state.
            auto error = state->find("error");
            if (error != state->end() && error->is_string()) return reply(signingError(error->get<std::string>()));
            auto wc = weak.lock();
            reply({{"ok", true}, {"path", wc ? signingFirstSource(*wc) : shown}, {"state", std::move(*state)}});
        });
}

void AgentBridge::handleSetSignStops(const AgentBridgeHost& host, const AgentQuery& query, AgentReply reply) {
    const std::string stops = signingItem(query, "stops");
    // The size is tested before parsing, so oversized text is never parsed. Empty, oversized and
    // malformed text all give a value that is not an array, and the single test below refuses them
    // together with "{}" and "[]".
    json parsed = stops.empty() || stops.size() > kSigningStopsMaxBytes ? json(nullptr)
                                                                         : json::parse(stops, nullptr, false);
    if (!parsed.is_array() || parsed.empty()) return reply(signingError("stops must be a non-empty JSON list"));

    const std::string path = signingPathItem(query);
    std::shared_ptr<ReviewWC> reader;
    if (!path.empty()) {
        reader = signingReaderShowing(host, path);
        if (!reader) {
            std::error_code ec;
            if (!fs::exists(path, ec)) return reply(signingError("no such file: " + path));
            // Raised only around openReader(), so that the host can tell an opening made for an
            // agent from one made by the person. It has to be lowered again before anything below
            // can return.
            if (host.setAgentIsOpening) host.setAgentIsOpening(true);
            if (host.openReader) host.openReader(path, std::nullopt);
            if (host.setAgentIsOpening) host.setAgentIsOpening(false);
            // The list is read again after opening and searched from its end, so the last matching
            // entry wins. If no window shows the path, reader stays null and the request fails
            // below.
            auto all = host.windows ? host.windows() : std::vector<std::shared_ptr<ReviewWC>>{};
            for (auto it = all.rbegin(); it != all.rend(); ++it)
                if (*it && (*it)->window() && signingShows(**it, path)) {
                    reader = *it;
                    break;
                }
        }
    } else {
        reader = signingKeyOrFirstReader(host);
    }
    if (!reader) return reply(signingError(kSigningNoReaderOpen));

    std::string by = signingCut(signingItem(query, "by"), 40);
    if (by.empty()) by = "Claude";
    auto run = std::make_shared<SigningStopsRun>();
    run->host = host;
    run->reply = std::move(reply);
    run->window = reader;
    // The stops go over as the text that was received, because the page script parses them itself;
    // the parsed copy above serves only as a check.
    run->arguments = {{"stops", stops}, {"signer", signingCut(signingItem(query, "signer"), 120)}, {"by", by}};
    run->start();
}

void AgentBridge::handleStageSignature(const AgentBridgeHost& host, const AgentQuery& query, AgentReply reply) {
    const std::string path = signingPathItem(query);
    const std::string ext = signingExtension(path);
    if (ext != "png" && ext != "jpg" && ext != "jpeg")
        return reply(signingError("the image must be a .png, .jpg or .jpeg file"));
    auto bytes = path.empty() ? std::nullopt : platform::FileIO::read(path, kSigningImageMaxBytes);
    if (!bytes || bytes->empty())
        return reply(signingError("could not read " + path + " (missing, empty, or over 8 MB)"));

    auto reader = signingKeyOrFirstReader(host);
    if (!reader) return reply(signingError("open a document in Quillmar first: the signature box lives in the reader"));
    if (!reader->web) return reply(signingError(kSigningUnreadableReader));

    // The type comes from the file name and not from the bytes: png stays png, while jpg and jpeg
    // both become "image/jpeg".
    const std::string image = "data:image/" + std::string(ext == "png" ? "png" : "jpeg") + ";base64," +
                              platform::crypto::base64Encode(*bytes);
    const json arguments = {{"img", image}, {"signer", signingCut(signingItem(query, "signer"), 120)}};
    std::weak_ptr<ReviewWC> weak = reader;
    auto once = signingLimitedReply(std::move(reply), [] { return signingError(kSigningUnreadableReader); });
    reader->web->callAsyncJavaScript(kSigningStage, arguments, [once, weak, host](const platform::ScriptResult& result) {
        // Tested before anything else, so a result that comes after the time-out does not bring
        // the window to the front.
        if (once->sent) return;
        if (!result.ok) return once->send(signingError(signingScriptFailure(result, false)));
        auto answer = signingObjectOf(result);
        if (!answer) return once->send(signingError(kSigningUnreadableReader));
        auto wc = weak.lock();
        // The reader comes forward only when the page took the signature, because the next step is
        // the person's. A refusal is passed on without taking the focus.
        if (wc && signingIsTrue(*answer, "ok")) signingFront(host, *wc);
        (*answer)["window"] = wc ? wc->bridgeId : std::string();
        (*answer)["saved"] = false;
        (*answer)["next"] = kSigningNext;
        once->send(std::move(*answer));
    });
}
