// The document editor's session on a review tab: entering and leaving, the
// page's messages, the formatting commands, saving in place and as a copy,
// and the questions asked before edits could be lost.
#include "app/review/editing/EditorSession.h"

#include "app/editor/codec/DocumentCodec.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/EngineDataSchemeHandler.h"
#include "app/review/core/ReaderEnvironment.h"
#include "app/review/core/ReaderLoading.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/WordApp.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/editing/EditorLook.h"
#include "app/support/ConfigDocument.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/Dispatch.h"
#include "platform/FilePanels.h"
#include "platform/ScriptValue.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;
namespace Dispatch = platform::Dispatch;

namespace {

const char* const kEditedStatus = "Edited: Ctrl+S saves the real file";
const char* const kEditingStatus = "Editing: saves the real file";
const char* const kTitleSuffix = " · Editing";

EditorHost& hostStore() {
    // A local static is built on first use, so the services can be set or asked for at any point
    // in start-up.
    static EditorHost host;
    return host;
}

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // Drops the leading dot, so "Report.DOCX" gives "docx". The lambda takes unsigned char because
    // tolower is undefined for negative values.
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

void* parentWindow(const ReviewWC& wc) {
    return wc.window() ? reinterpret_cast<void*>(wc.window()->hostWindow()) : nullptr;
}

// editorDirty with its change rule: the live-work record hears of real changes only.
void setDirty(ReviewWC& wc, bool dirty) {
    if (wc.editorDirty == dirty) return;
    wc.editorDirty = dirty;
    // The flag is already changed when the callback runs, so a callback that reads wc.editorDirty
    // sees the new value.
    if (auto& note = reviewLifecycleHost().noteEditorDirty) note(wc, dirty);
}

void setStatus(ReviewWC& wc, const std::string& text) {
    if (wc.editor && wc.editor->chrome) wc.editor->chrome->setStatus(text);
}

// Calls a function of the editor page's `qmrEditor` with JSON arguments.
void pageCall(ReviewWC& wc, const std::string& fn, const nlohmann::json& argument = nullptr) {
    if (!wc.editor || !wc.editor->page) return;
    // The guard makes the call a no-op until the page has defined qmrEditor, so a command sent
    // while the page is still loading is dropped, not queued.
    wc.editor->page->evaluateJavaScript("window.qmrEditor && qmrEditor." + fn + "(" +
                                        platform::scriptValue(argument) + ")");
}

// Before an editor is open only the probe's reasons count. With one open, the reasons found on
// reading the file and those lossFor gives for the present edits follow, without repeats. The
// order matters because plainWhy words them in the order they come.
std::vector<std::string> reasonsNow(const ReviewWC& wc) {
    if (!wc.editor) return wc.editProbeWhy;
    auto carried = EditorLook::unionOfReasons(wc.editor->opened.cannotCarry,
                                              editor::DocumentCodec::lossFor(wc.editor->opened, wc.editor->edited));
    return EditorLook::unionOfReasons(wc.editProbeWhy, carried);
}

void pageMessage(ReviewWC& wc, const platform::ScriptMessage& message) {
    // The body must be an object before it is queried, since value() throws on other JSON types. A
    // message that comes while wc.editor is empty is dropped.
    if (!message.mainFrame || !wc.editor || !message.body.is_object()) return;
    EditorSession& session = *wc.editor;
    const nlohmann::json& body = message.body;
    std::string kind = body.value("kind", "");
    if (kind == "ready") {
        session.pageReady = true;
        // The document is sent in answer to "ready" and not straight after loadUrl, because the
        // page's load function may not exist before then. Returning here also keeps a "doc" in
        // this message from replacing session.edited.
        nlohmann::json payload = EditorSessions::loadPayload(session);
        session.page->evaluateJavaScript("window.qmrEditorLoad && qmrEditorLoad(" + platform::scriptValue(payload) +
                                         ")");
        if (auto& chrome = session.chrome) chrome->focusPage();
        return;
    }
    // The document is taken before the kind is looked at, so a "key" message that carries one has
    // its text in session.edited by the time the save or exit below runs.
    if (body.contains("doc") && body["doc"].is_object()) session.edited = editor::fromJson(body["doc"]);
    if (kind == "changed") {
        // Only the first change after opening or saving sets the flag and the status; later ones
        // just update session.edited. A save clears the flag, so the next change shows the edited
        // status again.
        if (!wc.editorDirty) {
            setDirty(wc, true);
            setStatus(wc, kEditedStatus);
        }
    } else if (kind == "key") {
        std::string command = body.value("cmd", "");
        if (command == "save") wc.saveEditorDocNow();
        else if (command == "exit") wc.exitEditorToRead();
    }
}

} // namespace

EditorHost& editorServices() { return hostStore(); }
void setEditorServices(EditorHost host) { hostStore() = std::move(host); }

EditorSession::~EditorSession() {
    // Puts an empty handler in place, so a page that is still held elsewhere after the session
    // ends no longer reports to the window.
    if (page) page->setScriptMessageHandler(EditorSessions::kMessageHandler, {});
}

namespace EditorSessions {

// This string is both loaded and compared by the page's navigation policy, so the two uses must
// stay identical or the editor's own load is refused.
const char* const kPageAddress = "xqengine://pdfjs/tool/editor.html";
// The handler is registered and cleared under this name; the destructor clears nothing if the two
// differ.
const char* const kMessageHandler = "qmreditor";

// Maps document colours to their night inks. Keys are normalised through parse and format, so
// "FF0000" and "#ff0000" share the key "#ff0000", with the value "#eb6a6a". A colour that is light
// enough to stay, or that cannot be parsed, gets no entry.
nlohmann::json inkMap(const editor::EditDocument& document) {
    nlohmann::json map = nlohmann::json::object();
    auto add = [&](const std::string& hex) {
        auto colour = EditorLook::parseHexColour(hex);
        if (!colour) return;
        std::string key = EditorLook::hexColour(*colour);
        if (map.contains(key)) return;
        if (auto ink = EditorLook::edNightInk(*colour)) map[key] = EditorLook::hexColour(*ink);
    };
    // Black is added even when no run names it, so the map has an ink for it in an empty document
    // too.
    add("#000000");
    for (const auto& block : document.blocks)
        for (const auto& run : block.runs) add(run.style.color);
    return map;
}

nlohmann::json loadPayload(const EditorSession& session) {
    // After a paper switch with unsaved edits the page must show those edits, while "original"
    // still holds the document as last read or written. The ink map is built from whichever
    // document is shown, so colours added by the edits are covered.
    const editor::EditDocument& doc = session.carried ? session.edited : session.opened;
    return {
        {"doc", editor::toJson(doc)},
        {"original", editor::toJson(session.opened)},
        {"plain", session.plain},
        {"appDark", session.appDark},
        {"paperDark", session.paperDark},
        {"ink", inkMap(doc)},
        {"baseInk", EditorLook::hexColour(kEdNightInk)},
        {"paper", EditorLook::hexColour(kEdNightPaper)},
        {"canvas", EditorLook::hexColour(kEdNightCanvas)},
        {"geometry",
         {{"widthMax", kPageWidthMax}, {"marginH", kPageMarginH}, {"marginV", kPageMarginV}, {"padV", kCanvasPadV}}},
        {"edited", session.carried.has_value()},
    };
}

std::vector<std::string> unsavedTitles(const std::vector<std::shared_ptr<ReviewWC>>& windows) {
    std::vector<std::string> titles;
    for (const auto& wc : windows)
        if (wc && wc->editor && wc->editorDirty)
            titles.push_back(wc->editorDocPath ? fileName(*wc->editorDocPath) : std::string("document"));
    return titles;
}

// Asks about each window with unsaved edits in turn and stops at the first one that is not
// settled. Saves made before that stand. True means no window held the quit back.
bool settleBeforeQuit(const std::vector<std::shared_ptr<ReviewWC>>& windows) {
    for (const auto& wc : windows) {
        if (!wc || !wc->editor || !wc->editorDirty) continue;
        // Brings the window forward first, so the question appears with the document it is about.
        if (wc->window()) wc->window()->makeKeyAndOrderFront();
        switch (wc->editorSavePrompt()) {
        case EditorSaveChoice::save:
            // False covers more than a failed write: choosing Save a Copy in the loss warning also
            // returns false, so the quit stops while the save panel is still to be answered.
            if (!wc->saveEditorDocNow()) return false;
            break;
        case EditorSaveChoice::discard:
            setDirty(*wc, false);
            break;
        case EditorSaveChoice::cancel:
            return false;
        }
    }
    return true;
}

void install() {
    // The button that hands the document to the desktop's word processor,
    // named after it; none when no other application takes the document.
    EditorHost services = editorServices();
    // Hooks that are already set are kept, so services installed earlier, such as a test's fakes,
    // are not replaced.
    if (!services.wordLabel)
        services.wordLabel = [](const std::string& path) -> std::optional<std::string> {
            // Looked up on each call and not captured at install, so a bridge host that is set
            // later is still found.
            auto apps = reviewBridgeHost().defaultApps;
            auto app = apps ? WordApp::forDocument(*apps, path) : std::nullopt;
            if (!app) return std::nullopt;
            return WordApp::openLabel(*app);
        };
    if (!services.openInWord)
        services.openInWord = [](ReviewWC& wc, const std::string& path) { wc.openInWord(path); };
    setEditorServices(std::move(services));
    ReviewVerbs::install("editmode", [](const ReviewCommand& command) {
        if (!command.window) return;
        Stats::record("doc.edit");
        command.window->enterEditorMode();
    });
    // Works on a copy of the present host and puts it back, so the other lifecycle callbacks keep
    // their values.
    ReviewLifecycleHost lifecycle = reviewLifecycleHost();
    lifecycle.editorSavePrompt = [](ReviewWC& wc) { return wc.editorSavePrompt(); };
    lifecycle.saveEditorDocNow = [](ReviewWC& wc) { return wc.saveEditorDocNow(); };
    setReviewLifecycleHost(std::move(lifecycle));
}

} // namespace EditorSessions

// ---- Entering and leaving

namespace {

const char *const kOpeningSuffix = " · Opening for editing…";
const char *const kOpeningToast = "Opening {} for editing…";
const char *const kStillOpeningToast = "Still opening {} for editing…";
// A read that answers sooner shows its progress in the title only.
constexpr platform::Duration kToastAfter = std::chrono::milliseconds(600);
constexpr platform::Duration kStillOpeningEvery = std::chrono::seconds(3);

std::string named(const char *pattern, const std::string &name) {
    std::string text = pattern;
    // The pattern must contain "{}": without it find returns npos and replace throws. Only the
    // first "{}" is filled, so braces in a file name come through unchanged.
    return text.replace(text.find("{}"), 2, name);
}

// A read for the editor under way: the window's title before it, and the
// timers that keep the reader's toast up until the read answers.
struct Opening {
    std::string title;
    platform::Timer first, reminder;
};

// The reads under way, one per window. Main thread.
std::map<const ReviewWC *, Opening> &openings() {
    static std::map<const ReviewWC *, Opening> pending;
    return pending;
}

// The editor over `document` as read from `path`: the page, its chrome and
// the window's editor state. Main thread.
void startEditor(ReviewWC &wc, const std::string &path, const editor::EditDocument &document) {
    const EditorHost& host = editorServices();
    auto factory = reviewWCHost().webViews;
    if (!host.makeChrome || !factory)
        return;

    auto session = std::make_shared<EditorSession>();
    session->opened = document;
    session->edited = document;
    session->plain = document.format == "txt";
    session->appDark = readerEnvironment().resolvedScheme() == "dark";
    // The night page needs a dark app as well as a preference other than "light"; a light app
    // shows light paper whatever is stored.
    session->paperDark = session->appDark && ReviewWC::editorPaperPref() != "light";

    platform::WebViewConfig config;
    // The view is made from this config, so the scheme handler has to be in it before makeWebView.
    EngineDataSchemeHandler::install(config);
    session->page = factory->makeWebView(config);
    // The window owns the session, the session owns the page and the page keeps the handler. A
    // strong pointer in the handler would close that ring and keep the window alive for good.
    std::weak_ptr<ReviewWC> weak = wc.weak_from_this();
    session->page->setScriptMessageHandler(EditorSessions::kMessageHandler, [weak](const platform::ScriptMessage& m) {
        if (auto self = weak.lock()) pageMessage(*self, m);
    });
    // The page is the editor's own: it goes nowhere, and nothing reaches the
    // network from it.
    session->page->setNavigationPolicy([](const platform::NavigationAction& action) {
        // The whole address is compared, so even the same page with a query or fragment added is
        // refused.
        return action.url == EditorSessions::kPageAddress ? platform::NavigationPolicy::allow
                                                          : platform::NavigationPolicy::cancel;
    });

    EditorChromeSpec spec;
    spec.plain = session->plain;
    spec.appDark = session->appDark;
    spec.paperDark = session->paperDark;
    if (host.wordLabel) spec.wordLabel = host.wordLabel(path);
    // reasonsNow cannot serve here: wc.editor does not hold this session yet, so it would leave
    // out what reading the file found.
    if (ReviewWC::editFidelityWarnEnabled())
        spec.notice = EditorLook::noticeText(
            EditorLook::unionOfReasons(wc.editProbeWhy, document.cannotCarry));
    spec.status = kEditingStatus;

    // Turns a window method into a callback that does nothing once the window is gone, since the
    // tool row's controls may outlast it.
    auto act = [weak](void (ReviewWC::*method)()) {
        return [weak, method] {
            if (auto self = weak.lock()) ((*self).*method)();
        };
    };
    EditorActions actions;
    actions.read = act(&ReviewWC::exitEditorToRead);
    actions.bold = act(&ReviewWC::edBold);
    actions.italic = act(&ReviewWC::edItalic);
    actions.underline = act(&ReviewWC::edUnderline);
    actions.fonts = act(&ReviewWC::edFonts);
    actions.color = act(&ReviewWC::edColor);
    actions.save = act(&ReviewWC::edSave);
    actions.saveCopy = act(&ReviewWC::edSaveCopy);
    actions.paper = act(&ReviewWC::edTogglePaper);
    actions.word = act(&ReviewWC::edOpenInWord);
    actions.noticeClose = act(&ReviewWC::hideEditorNotice);
    actions.align = [weak](int segment) {
        if (auto self = weak.lock()) self->edAlign(segment);
    };

    session->chrome = host.makeChrome(wc, *session->page, spec, std::move(actions));
    if (!session->chrome) return;
    wc.editor = session;
    wc.editorDocPath = path;
    wc.editorHost = session->chrome->hostView();
    wc.editorNotice = session->chrome->noticeView();
    // Scroll, canvas and text are one native view here, because the page draws all three itself.
    wc.editorScroll = session->page->nativeView();
    wc.editorCanvas = session->page->nativeView();
    wc.editorText = session->page->nativeView();
    wc.editorSeg = session->chrome->switchView();
    wc.editorStatus = session->chrome->statusView();
    setDirty(wc, false);
    if (wc.window())
        wc.window()->setTitle(fileName(path) + kTitleSuffix);
    // Loading comes last because pageMessage ignores messages while wc.editor is empty; a "ready"
    // that came earlier would be lost and the page would stay without its document.
    session->page->loadUrl(EditorSessions::kPageAddress);
}

} // namespace

// The document is read on a background queue (a large or hostile file takes
// its time there, never the window's); the reader stays, with a toast, until
// the read answers. A second Edit meanwhile does nothing.
void ReviewWC::enterEditorMode() {
    if (!isReader || editor || !editProbeEditable || sourcePaths.empty())
        return;
    const EditorHost &host = editorServices();
    // startEditor checks the same two things again, but asking here avoids a title change, a toast
    // and a file read that could lead nowhere.
    if (!host.makeChrome || !reviewWCHost().webViews)
        return;
    if (openings().count(this))
        return;
    const std::string path = sourcePaths.front();
    const std::string name = fileName(path);

    std::weak_ptr<ReviewWC> weak = weak_from_this();
    // Creating the entry is what marks the read as under way. The reference stays valid while
    // other windows add entries, since a std::map does not move its elements.
    Opening &opening = openings()[this];
    if (window()) {
        opening.title = window()->title();
        window()->setTitle(name + kOpeningSuffix);
    }
    // A read that takes 400 ms erases the entry, and this timer with it, before the 600 ms are up,
    // so no toast appears.
    opening.first = Dispatch::oneShot(Dispatch::main(), kToastAfter, [weak, name] {
        if (auto self = weak.lock())
            self->toastJS(named(kOpeningToast, name));
    });
    opening.reminder = Dispatch::repeating(Dispatch::main(), kStillOpeningEvery, [weak, name] {
        if (auto self = weak.lock())
            self->toastJS(named(kStillOpeningToast, name));
    });
    // The raw pointer serves only as the map key and is never followed; the weak pointer decides
    // whether the window still exists.
    const ReviewWC *key = this;
    Dispatch::global(platform::QoS::UserInitiated)->async([weak, key, path] {
        auto read = std::make_shared<editor::OpenResult>(editor::DocumentCodec::open(path));
        Dispatch::main()->async([weak, key, path, read] {
            // The entry goes before the window is checked. Left behind by a closed window, it
            // would keep its timers running and could block editing in a later window at the same
            // address.
            auto found = openings().find(key);
            std::string title = found != openings().end() ? found->second.title : std::string();
            if (found != openings().end())
                openings().erase(found); // its timers stop
            auto self = weak.lock();
            if (!self)
                return;
            // The old title returns only if the opening title is still showing, so a title set by
            // something else during the read is not overwritten.
            if (self->window() && self->window()->title() == fileName(path) + kOpeningSuffix)
                self->window()->setTitle(title);
            // The tab may have moved on while the file was read.
            if (self->editor || !self->isReader || self->sourcePaths.empty() ||
                self->sourcePaths.front() != path)
                return;
            // A failed read leaves the reader as it was, with the error in the log and in a toast.
            if (!read->ok) {
                qmrReaderLog("[qmr] editor: " + read->error);
                self->toastJS(read->error);
                return;
            }
            startEditor(*self, path, read->document);
        });
    });
}

void ReviewWC::teardownEditor() {
    if (!editor) return;
    // The window's editor is emptied before the parts come down, so anything that calls back
    // meanwhile finds no editor and returns. The local pointer keeps the session, and the page in
    // it, alive until the chrome is gone.
    auto session = std::exchange(editor, nullptr);
    session->chrome.reset(); // the reader comes back
    editorHost = editorNotice = editorScroll = editorCanvas = editorText = editorSeg = editorStatus = 0;
    editorKeyMonitor.reset();
    editObserver.reset();
    editorClipObserver.reset();
    setDirty(*this, false);
    editorDocPath.reset();
    // Uses sourcePaths and not the editor's path, which is cleared by now. After Save a Copy,
    // sourcePaths already names the copy.
    if (window() && !sourcePaths.empty()) window()->setTitle(fileName(sourcePaths.front()));
}

void ReviewWC::exitEditorToRead() {
    if (!editor) return;
    // The reader shows the file as it was converted when the tab opened: once
    // the editor wrote it, the reader is rebuilt from the saved file.
    auto leave = [this] {
        // Read before the teardown, which empties editor. It also counts for Discard: edits saved
        // earlier in the session are in the file, so the reader has to be rebuilt even when the
        // latest ones are dropped.
        bool wrote = editor->wroteFile;
        teardownEditor();
        if (wrote) reloadReaderInPlace(*this);
    };
    if (!editorDirty) {
        leave();
        return;
    }
    switch (editorSavePrompt()) {
    case EditorSaveChoice::save:
        // A save that was refused, cancelled or turned into a copy returns false, and the editor
        // stays open with its edits.
        if (saveEditorDocNow()) {
            leave();
            return;
        }
        break;
    case EditorSaveChoice::discard:
        leave();
        return;
    case EditorSaveChoice::cancel:
        break;
    }
    // The switch already moved to "Read" when this was asked for, so staying has to move it back.
    if (editor && editor->chrome) editor->chrome->selectEdit();
}

void ReviewWC::edTogglePaper() {
    std::string next = editorPaperPref() == "light" ? "auto" : "light";
    // The preference is written before the restart because startEditor reads it to choose the
    // paper. It is stored even with no editor open.
    updateConfig([&](ConfigDict& config) { config["editor_paper"] = next; });
    if (!editor) return;
    bool wasDirty = editorDirty;
    // Edits, wrote flag, document and path are copied out first, since the teardown clears the
    // window's hold on all of them.
    editor::EditDocument edits = editor->edited;
    bool wrote = editor->wroteFile;
    // The document as read (or as last written) is already here: the new
    // page shows it without reading the file again.
    editor::EditDocument opened = editor->opened;
    std::string path =
        editorDocPath.value_or(sourcePaths.empty() ? std::string() : sourcePaths.front());
    teardownEditor();
    startEditor(*this, path, opened);
    if (!editor) return;
    // Without this the new session would count as never having written, and leaving it would show
    // the reader's old conversion.
    editor->wroteFile = wrote;
    if (wasDirty) {
        editor->edited = std::move(edits);
        // Has to be set before the new page reports "ready": loadPayload sends the edits only when
        // carried holds a value, and otherwise the text as opened.
        editor->carried = editor::toJson(editor->edited);
        setDirty(*this, true);
        setStatus(*this, kEditedStatus);
    }
}

void ReviewWC::hideEditorNotice() {
    if (editor && editor->chrome) editor->chrome->hideNotice();
    editorNotice = 0;
}

std::string ReviewWC::plainWhy() const { return EditorLook::plainWhy(editProbeWhy); }

bool ReviewWC::editFidelityWarnEnabled() {
    auto config = loadConfig();
    auto it = config.find("edit_fidelity_warn");
    // The warning is on unless the setting is a real false; a missing entry or one of another type
    // counts as on.
    return it == config.end() || !it->is_boolean() || it->get<bool>();
}

void ReviewWC::setEditFidelityWarn(bool on) { cfgSetBool("edit_fidelity_warn", on); }

std::string ReviewWC::editorPaperPref() {
    auto config = loadConfig();
    auto it = config.find("editor_paper");
    // A missing or non-string setting reads as "auto", which follows the app's scheme.
    return it != config.end() && it->is_string() ? it->get<std::string>() : "auto";
}

bool ReviewWC::editorPaperIsDark() const {
    return readerEnvironment().resolvedScheme() == "dark" && editorPaperPref() != "light";
}

// ---- Formatting: the page's own commands, so typing, undo and paragraph
// splits stay the page's.

void ReviewWC::edBold() { pageCall(*this, "command", "bold"); }
void ReviewWC::edItalic() { pageCall(*this, "command", "italic"); }
void ReviewWC::edUnderline() { pageCall(*this, "command", "underline"); }

void ReviewWC::edAlign(int segment) {
    // Any segment other than 0 and 1 aligns right.
    pageCall(*this, "command", segment == 0 ? "alignLeft" : segment == 1 ? "alignCenter" : "alignRight");
}

void ReviewWC::edFonts() {
    const auto& choose = editorServices().chooseFont;
    if (!editor || !choose) return;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    // The chooser may answer much later, so the window is held weakly, and pageCall checks again
    // that an editor is open. A cancelled choice sends nothing.
    choose(*this, [weak](std::optional<EditorFontChoice> font) {
        auto self = weak.lock();
        if (!self || !font) return;
        pageCall(*self, "font",
                 {{"family", font->family}, {"sizePt", font->sizePt}, {"bold", font->bold}, {"italic", font->italic}});
    });
}

void ReviewWC::edColor() {
    const auto& choose = editorServices().chooseColor;
    if (!editor || !choose) return;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    choose(*this, [weak](std::optional<QmrRGBA> colour) {
        auto self = weak.lock();
        if (!self || !colour) return;
        // The page gets the chosen colour for the document and the ink for display side by side. A
        // null ink means the colour is light enough to be drawn as it is on the night page.
        auto ink = EditorLook::edNightInk(*colour);
        pageCall(*self, "color",
                 {{"color", EditorLook::hexColour(*colour)},
                  {"ink", ink ? nlohmann::json(EditorLook::hexColour(*ink)) : nlohmann::json(nullptr)}});
    });
}

void ReviewWC::edSave() { saveEditorDocNow(); }
void ReviewWC::edSaveCopy() { saveEditorCopy(); }

void ReviewWC::edOpenInWord() {
    if (!editorDocPath) return;
    const EditorHost& host = editorServices();
    std::optional<std::string> label = host.wordLabel ? host.wordLabel(*editorDocPath) : std::nullopt;
    if (!label || !host.openInWord) return;
    if (editorDirty) {
        // "Open in " is eight characters, so "Open in Writer" gives "Writer"; a label of another
        // form is used whole.
        std::string app = label->rfind("Open in ", 0) == 0 ? label->substr(8) : *label;
        VKDialogResult answer = QMMenuKit::ask(
            "Open the saved version in " + app + "?",
            "You have unsaved edits. " + app + " opens the file from disk, so save first to see them there.",
            "Save and Open", std::string("Cancel"), std::string("Open Without Saving"), false, false, std::nullopt,
            parentWindow(*this));
        if (answer.kind == VKDialogResult::Kind::canceled) return;
        // The third answer, opening without saving, passes both checks. A save that returns false
        // stops the hand-off, also when the user turned it into a copy.
        if (answer.kind == VKDialogResult::Kind::confirmed && !saveEditorDocNow()) return;
    }
    // The dialog and the save ran in between, so the path is checked and read again.
    if (editorDocPath) host.openInWord(*this, *editorDocPath);
}

// ---- Saving

EditorSaveChoice ReviewWC::editorSavePrompt() {
    std::string name = editorDocPath ? fileName(*editorDocPath) : std::string("document");
    VKDialogResult answer = QMMenuKit::ask(
        "Save changes to " + name + "?",
        "Saving writes your edits into the real file. Discarding leaves the file exactly as it was.", "Save",
        std::string("Keep Editing"), std::string("Discard Changes"), false, false, std::nullopt, parentWindow(*this));
    switch (answer.kind) {
    case VKDialogResult::Kind::confirmed: return EditorSaveChoice::save;
    case VKDialogResult::Kind::alternate: return EditorSaveChoice::discard;
    case VKDialogResult::Kind::canceled: break;
    }
    return EditorSaveChoice::cancel;
}

// True means the open file itself was written. Callers leave, quit or hand over on true alone, so
// every other outcome has to return false.
bool ReviewWC::saveEditorDocNow() {
    if (!editorDocPath || !editor) return false;
    const std::string path = *editorDocPath;
    // Checked before the loss question, so nobody is asked about overwriting a file that is then
    // refused.
    if (!okToOverwriteInPlace(path)) {
        editorToast("Save canceled: this file is newer on disk");
        return false;
    }
    std::vector<std::string> reasons = reasonsNow(*this);
    if (!reasons.empty() && editFidelityWarnEnabled()) {
        std::string why = EditorLook::plainWhy(reasons);
        FidelityAsk ask;
        // The list can be non-empty while its wording is empty, when it holds just "format" or
        // "unreadable"; the message then speaks of unread content.
        ask.message = why.empty() ? "Saving may drop content Quillmar couldn't read"
                                  : "Saving removes this document's " + why;
        ask.information = "Save a Copy keeps " + fileName(path) +
                          " exactly as it is and puts your edits in a new file.\n\n"
                          "Turn this ask back on any time in Settings.";
        ask.overwrite = "Overwrite " + fileName(path);
        const auto& warn = editorServices().askFidelity;
        FidelityAnswer answer = warn ? warn(*this, ask) : FidelityAnswer{};
        // Cancel is tested first, so a ticked "don't ask again" is stored only with Save a Copy or
        // Overwrite.
        if (answer.choice == FidelityAnswer::Choice::cancel) return false;
        if (answer.dontAskAgain) setEditFidelityWarn(false);
        if (answer.choice == FidelityAnswer::Choice::saveCopy) {
            saveEditorCopy();
            // The copy is written from the panel's callback, and the open file is untouched, so
            // this save reports false whatever becomes of the copy.
            return false;
        }
    }
    return writeEditorDoc(path, false);
}

void ReviewWC::saveEditorCopy(std::function<void(bool)> done) {
    // An empty callback is replaced, so the paths below can call done without testing it.
    if (!done) done = [](bool) {};
    auto panels = reviewWCHost().filePanels;
    if (!editorDocPath || !editor || !panels) {
        done(false);
        return;
    }
    platform::SavePanelRequest request;
    request.suggestedName = EditorLook::editedCopyName(fileName(*editorDocPath));
    // The panel is limited to the document's own extension; a name without one sets no limit.
    if (std::string ext = lowerExtension(*editorDocPath); !ext.empty()) request.extensions = {ext};
    request.startFolder = fs::path(*editorDocPath).parent_path().string();
    request.canCreateFolders = true;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    panels->save(request, window() ? window()->hostWindow() : 0,
                 [weak, done](std::optional<std::string> chosen) {
                     auto self = weak.lock();
                     // Evaluated left to right: nothing is written if the window is gone or no
                     // name was chosen, and done then gets false.
                     done(self && chosen && self->writeEditorDoc(*chosen, true));
                 });
}

bool ReviewWC::writeEditorDoc(const std::string& target, bool retarget) {
    if (!editor || !editorDocPath) return false;
    // The first path is the document being edited, also when the target is a new file, so
    // editorDocPath must not change before this call.
    editor::SaveResult saved = editor::DocumentCodec::save(*editorDocPath, editor->edited, target);
    // On failure nothing in the session has changed yet: the edits stay marked unsaved and can be
    // saved again.
    if (!saved.ok) {
        QMMenuKit::notice("Could not save", saved.error);
        return false;
    }
    stampLoadedFile(target);
    editor->wroteFile = true;
    // Both sides start again from what was read back after the write, so later losses are judged
    // against the saved file and not the one first opened.
    editor->opened = saved.reread;
    editor->edited = saved.reread;
    // The blocks' places in the file moved with the edit: the page takes the
    // new ones without losing its text, caret or undo.
    pageCall(*this, "rebase", editor::toJson(saved.reread));
    setDirty(*this, false);
    setStatus(*this, EditorLook::savedStatusNow(std::chrono::system_clock::now()));
    // The probe's reasons described the file before this write. Once cleared, reasonsNow rests on
    // the document just read back and on later edits.
    editProbeWhy.clear();
    editProbeEditable = true;
    hideEditorNotice();
    if (retarget) {
        // From here Save writes to the copy. sourcePaths moves too, because leaving the editor
        // takes its title from there and a new Edit opens its first path.
        editorDocPath = target;
        sourcePaths = {target};
        if (window()) {
            window()->setTitle(fileName(target) + kTitleSuffix);
            window()->setRepresentedPath(target);
        }
        if (auto& sync = reviewLifecycleHost().syncTitleVisibility; sync && window()) sync(*window());
    }
    return true;
}

// ---- Toasts

void ReviewWC::editorToast(const std::string& text) {
    // The editor page stands in the reader's place while it is open, so a toast in the reader
    // would not be seen.
    if (editor && editor->page)
        editor->page->evaluateJavaScript("window.__qmrToast && __qmrToast(" + BridgeValues::quote(text) + ")");
    else
        toastJS(text);
}

void ReviewWC::readerToast(std::weak_ptr<platform::WebView> page, const std::string& text) {
    std::string script = "window.__qmrToast && __qmrToast(" + BridgeValues::quote(text) + ")";
    // The script is built at once and run later on the main queue. The page is held weakly, so a
    // toast for a closed page is dropped and does not keep it alive.
    Dispatch::main()->async([page, script] {
        if (auto view = page.lock()) view->evaluateJavaScript(script);
    });
}
