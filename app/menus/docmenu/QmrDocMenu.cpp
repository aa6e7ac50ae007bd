#include "app/menus/docmenu/QmrDocMenu.h"

#include "app/menus/docmenu/OpenWithMenu.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/DocumentHandOff.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/core/WordApp.h"
#include "app/support/OpenExts.h"
#include "app/support/Stats.h"
#include "platform/DefaultApps.h"
#include "platform/Workspace.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/TabGroup.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Why an item is disabled: the parts of the application it needs are not
// there yet, or cannot act in this window.
const char* const kNoEditor = "Editing documents is not available in this version.";
const char* const kNoPdfEdit = "Editing PDFs is not available in this version.";
const char* const kRenameInReader = "Only a document shown in the reader is renamed from this menu.";
const char* const kRenameWhileEditing = "Stop editing first: the editor saves to the document’s current name.";
const char* const kNoWindow = "This menu has no window to act for.";
const char* const kRenameMessage = "The file stays in its folder; this window follows the new name.";
const char* const kNoShare = "Sharing online is not available in this version.";
const char* const kNoClipboard = "The clipboard cannot be reached.";
const char* const kNoFileManager = "No file manager is connected.";
const char* const kOnlyTab = "This tab is the only one in its window.";

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

bool isFile(const std::string& path) {
    std::error_code ec;
    // The error_code overloads report a failed lookup as false instead of throwing, so a path that
    // cannot be examined counts as no file.
    return !path.empty() && fs::exists(path, ec) && !fs::is_directory(path, ec);
}

DocMenuItem command(std::string title, std::string cmd, const std::string& path, std::string accel = {}) {
    DocMenuItem item;
    item.title = std::move(title);
    item.cmd = std::move(cmd);
    item.path = path;
    item.accel = std::move(accel);
    return item;
}

// The item keeps its cmd and path, so greying it out is a matter of display; run() holds its own
// checks.
DocMenuItem disabled(DocMenuItem item, std::string reason) {
    item.enabled = false;
    item.reason = std::move(reason);
    return item;
}

// The item as given when `available`, else disabled with the reason.
DocMenuItem when(bool available, DocMenuItem item, const char* reason) {
    // One arm of the conditional runs, so the item is moved from once.
    return available ? std::move(item) : disabled(std::move(item), reason);
}

void notice(const std::string& title, const std::string& body) {
    // Without an installed notice function the message is dropped silently.
    if (auto& show = reviewBridgeHost().notice) show(title, body);
}

// Brings the window's tab forward in its window.
void bringForward(ReviewWC& wc) {
    if (const auto& tab = wc.window()) tab->makeKeyAndOrderFront();
}

// Sends a command as the reader page sends it: through the window's router,
// with its path check and the document-identity guard.
void sendAsPage(ReviewWC& wc, const std::string& url) {
    platform::NavigationAction action;
    action.url = url;
    // The user did choose a menu item, so the navigation is marked as coming from a gesture.
    action.userGesture = true;
    wc.decidePolicyFor(action);
}

// The path has to be encoded: in "A&B.pdf" a bare "&" would end the value after "A".
std::string pathQuery(const std::string& path) { return "path=" + platform::percentEncodeQueryPart(path); }

} // namespace

QmrDocMenu& QmrDocMenu::shared() {
    // Built on the first call and kept until the program ends, so hooks installed once serve later
    // callers too.
    static QmrDocMenu menu;
    return menu;
}

std::vector<DocMenuItem> QmrDocMenu::items(const ReviewWC* wc, const std::string& path, bool header) const {
    std::vector<DocMenuItem> out;
    if (!isFile(path))
        return out;
    const std::string ext = OpenExts::extensionOf(path);
    // True implies that wc is not null, so the branches under `reader` may use wc without testing
    // it again.
    const bool reader = wc && wc->isReader;
    auto desktop = reviewBridgeHost().defaultApps;
    auto workspace = reviewWCHost().workspace;

    if (header) {
        DocMenuItem name;
        name.kind = DocMenuItem::Kind::header;
        name.title = fileName(path);
        name.icon = path;
        name.enabled = false;
        out.push_back(std::move(name));
    }
    // Remembers the length here so that the separator below depends on whether an editing or word
    // processor item was added, not on the header.
    const size_t afterHeader = out.size();
    if (wc && wc->editorHost) {
        // While the editor is up these three replace the Edit item. Each depends on its own hook,
        // so one can act while another is greyed out.
        out.push_back(when(bool(hooks.saveEditor), command("Save", "save", path, "<Control>s"), kNoEditor));
        out.push_back(when(bool(hooks.saveEditorCopy), command("Save a Copy…", "savecopy", path), kNoEditor));
        out.push_back(when(bool(hooks.exitEditor), command("Stop Editing", "stopedit", path), kNoEditor));
    } else if (wc && wc->editProbeEditable.has_value()) {
        // PDFs are edited in the reader page itself, which has no editing mode yet.
        out.push_back(when(bool(hooks.enterEditor) && !wc->isPdfEdit,
                           command(wc->isPdfEdit ? "Edit This PDF" : "Edit This Document", "edit", path),
                           wc->isPdfEdit ? kNoPdfEdit : kNoEditor));
    }
    // The word processor the reader's button names (ours passed over),
    // through the same command the button sends.
    if (wc && desktop)
        if (auto app = WordApp::forDocument(*desktop, path))
            out.push_back(command(WordApp::openLabel(*app), "word", path));
    // For a table in the grid with no word processor, the size is 1 with the header and
    // afterHeader is 1 too, so no separator is added and "Open With" follows the name directly.
    if (out.size() > afterHeader)
        out.push_back(DocMenuItem::separator());

    if (ext == "pdf" && reader) {
        out.push_back(when(bool(hooks.shareOnline), command("Share Online…", "shareonline", path), kNoShare));
        out.push_back(DocMenuItem::separator());
    }

    DocMenuItem openWith;
    openWith.kind = DocMenuItem::Kind::submenu;
    openWith.title = "Open With";
    // The submenu is filled while the menu is being built, so the desktop is asked for the file's
    // applications now and not when the submenu opens.
    if (desktop)
        openWith.submenu = OpenWithMenu::openWithSubmenu(*desktop, path);
    else
        openWith.submenu.push_back(disabled(command("No App Can Open This", "", path), "No application list is connected."));
    out.push_back(std::move(openWith));
    out.push_back(when(bool(workspace), command("Show in File Manager", "reveal", path), kNoFileManager));
    // The folder is opened through the desktop as a URL, so this item depends on `desktop` while
    // its two neighbours depend on `workspace`.
    out.push_back(when(bool(desktop), command("Open Enclosing Folder", "enclosing", path), kNoFileManager));
    out.push_back(when(bool(workspace), command("Get Info", "getinfo", path), kNoFileManager));
    out.push_back(DocMenuItem::separator());
    // The reader's own file commands. Renaming reloads the reader at the new
    // path, so it is for reader tabs only, and not under an open editor.
    DocMenuItem renameItem = command("Rename…", "rename", path);
    if (!reader)
        out.push_back(disabled(std::move(renameItem), kRenameInReader));
    else
        out.push_back(when(!wc->editorHost, std::move(renameItem), kRenameWhileEditing));
    // A window is enough here, reader or not, because run() has a direct route for tabs without a
    // page command.
    out.push_back(when(wc != nullptr, command("Duplicate", "duplicate", path, "<Control>d"), kNoWindow));
    out.push_back(when(wc != nullptr, command("Compress", "compress", path), kNoWindow));
    out.push_back(when(bool(hooks.copyFile), command("Copy File", "copyfile", path), kNoClipboard));
    out.push_back(when(bool(hooks.copyText), command("Copy Path", "copypath", path), kNoClipboard));
    if (ext == "pdf" && reader) {
        out.push_back(DocMenuItem::separator());
        out.push_back(command("Compress PDF…", "shrink", path));
    }
    if (reader) {
        out.push_back(DocMenuItem::separator());
        out.push_back(command("Print…", "print", path, "<Control>p"));
    }
    return out;
}

std::vector<DocMenuItem> QmrDocMenu::tabMenu(const ReviewWC& wc) const {
    std::vector<DocMenuItem> out;
    // The menu speaks for the first source path. If that file is gone, items() returns nothing and
    // the tab's own items stand alone.
    if (!wc.sourcePaths.empty())
        out = items(&wc, wc.sourcePaths.front(), true);
    if (!out.empty())
        out.push_back(DocMenuItem::separator());
    const auto& tab = wc.window();
    // A tab without a group counts as alone, as does a group of one; moving needs at least two
    // tabs.
    const bool alone = !tab || !tab->group() || tab->group()->count() < 2;
    // The path stays empty because run() handles the tab's commands before it looks at a file.
    out.push_back(when(!alone, command("Move Tab to New Window", "movetab", ""), kOnlyTab));
    out.push_back(command("Close Tab", "closetab", ""));
    return out;
}

void QmrDocMenu::run(const Cmd& c) {
    // The strong pointer keeps the window alive until the command is done. It is null when the
    // window is gone or the item was built without one, so the branches that need a window test it
    // first.
    auto wc = c.wc.lock();
    // The tab's own commands act on the tab, whatever it shows.
    if (c.cmd == "movetab" || c.cmd == "closetab") {
        const auto tab = wc ? wc->window() : nullptr;
        // A closed tab has no group, so a second "closetab" for it ends here.
        if (!tab || !tab->group())
            return;
        if (c.cmd == "closetab")
            tab->performClose();
        else if (tab->group()->count() > 1)
            tab->group()->moveToNewWindow(*tab);
        // Must leave before the file check: these items carry an empty path, which would sound the
        // beep.
        return;
    }
    // One gate for the document commands below, which do not test the path themselves.
    if (!isFile(c.path)) {
        if (hooks.beep) hooks.beep();
        return;
    }
    auto desktop = reviewBridgeHost().defaultApps;
    auto workspace = reviewWCHost().workspace;
    const std::string& cmd = c.cmd;

    // rfind with position 0 looks at the start of the string alone, which makes it a prefix test.
    if (cmd.rfind("openapp:", 0) == 0) {
        if (!desktop) return;
        // Asked before the launch, so a refused file reaches no application, and the notice gives
        // the reason.
        if (auto why = DocumentHandOff::refusal(desktop.get(), c.path)) {
            notice("Not Opened", *why);
            return;
        }
        // 8 is the length of "openapp:", so "openapp:/usr/share/applications/viewer.desktop"
        // leaves "/usr/share/applications/viewer.desktop".
        const std::string app = cmd.substr(8);
        // The name is captured by value because the failure may be reported after run() has
        // returned and `c` is gone.
        OpenWithMenu::openInApp(*desktop, {c.path, app}, [name = fileName(c.path)](const std::string& why) {
            notice("Could Not Open the Document", "The application could not be started for “" + name + "”: " + why +
                                                      ". Nothing was changed.");
        });
    } else if (cmd == "edit" || cmd == "stopedit" || cmd == "save" || cmd == "savecopy") {
        if (cmd == "edit") Stats::record("doc.edit");
        // Refers to the hook in place without copying it. The last arm can stand for "savecopy"
        // because the outer condition lets just these four commands in.
        const auto& hook = cmd == "edit"       ? hooks.enterEditor
                           : cmd == "stopedit" ? hooks.exitEditor
                           : cmd == "save"     ? hooks.saveEditor
                                               : hooks.saveEditorCopy;
        if (!wc || !hook) return;
        bringForward(*wc);
        hook(*wc);
    } else if (cmd == "shareonline") {
        // The reader state is tested again: a tab that stopped being a reader since the menu was
        // built shares nothing.
        if (!wc || !wc->isReader || !hooks.shareOnline) return;
        bringForward(*wc);
        hooks.shareOnline(*wc);
    } else if (cmd == "word") {
        // The URL below names no file; the window identifies the document, and c.path has served
        // for the file check.
        if (!wc) return;
        // The reader's own button sends this; the router applies the identity
        // check and the handler picks the application.
        sendAsPage(*wc, "qeliz://openinword");
    } else if (cmd == "reveal") {
        if (workspace) OpenWithMenu::revealPath(*workspace, c.path);
    } else if (cmd == "enclosing") {
        if (desktop)
            desktop->open(platform::fileURLForPath(fs::path(c.path).parent_path().string()), [](std::optional<std::string> error) {
                // An empty optional means the folder opened, so a notice appears just for an
                // error.
                if (error) notice("Could Not Open the Folder", "The folder could not be opened: " + *error + ".");
            });
    } else if (cmd == "getinfo") {
        getInfo(c.path);
    } else if (cmd == "copyfile") {
        // The beep sounds when the hook exists and reports failure. A missing hook does nothing,
        // since its item was greyed out.
        if (hooks.copyFile && !hooks.copyFile(c.path) && hooks.beep) hooks.beep();
    } else if (cmd == "copypath") {
        if (hooks.copyText && !hooks.copyText(c.path) && hooks.beep) hooks.beep();
    } else if (cmd == "rename") {
        // These are the conditions under which items() enables Rename; rename() itself relies on
        // them before it asks.
        if (wc && wc->isReader && !wc->editorHost) rename(*wc, c.path);
    } else if (cmd == "duplicate" || cmd == "compress") {
        if (!wc) return;
        // A reader sends the page's own command; other tabs (a grid, the
        // office view) have no page command for their file and run the same
        // action directly.
        const std::string verb = cmd == "duplicate" ? "duplicatefile" : "compressfile";
        // A reader whose page is missing also takes the direct route below.
        if (wc->isReader && wc->web)
            sendAsPage(*wc, "qeliz://" + verb + "?" + pathQuery(c.path));
        else if (cmd == "duplicate")
            wc->duplicateFile("qeliz://" + verb + "?" + pathQuery(c.path));
        else
            wc->compressFile(c.path, wc->web);
    } else if (cmd == "shrink") {
        if (!wc || !wc->isReader || !wc->web) return;
        bringForward(*wc);
        wc->compressPDF(wc->web);
    } else if (cmd == "print") {
        if (!wc || !wc->isReader || !wc->web) return;
        bringForward(*wc);
        // The script tests for the function first, so a page that has not defined it does nothing
        // instead of raising an error.
        wc->web->evaluateJavaScript("if(window.__qmrPrint){__qmrPrint()}");
    }
    // Anything else is not a command of this menu.
}

void QmrDocMenu::rename(ReviewWC& wc, const std::string& path) {
    const std::string name = fileName(path);
    // The prompt takes an untyped parent handle; without a tab it gets null.
    void* parent = wc.window() ? reinterpret_cast<void*>(wc.window()->hostWindow()) : nullptr;
    const auto answer =
        QMMenuKit::prompt("Rename \u201C" + name + "\u201D", kRenameMessage, "Rename", "File name", name, parent);
    // The question is modal but the tab lives on meanwhile: it may have
    // closed or moved on to another document.
    if (!answer || !wc.window() || !wc.isReader || wc.sourcePaths.empty() || wc.sourcePaths.front() != path)
        return;
    bringForward(wc);
    // The rename itself happens behind the router. Path and new name are encoded separately, so an
    // "&" or "=" typed by the user stays part of the name.
    sendAsPage(wc, "qeliz://readerrename?" + pathQuery(path) + "&name=" +
                       platform::percentEncodeQueryPart(*answer));
}

void QmrDocMenu::openAppsMenu(ReviewWC& wc, const std::string& path) {
    auto desktop = reviewBridgeHost().defaultApps;
    if (!desktop || !hooks.popUp || path.empty())
        return;
    // Only documents go to other applications: no menu for a launcher or a program.
    if (auto why = DocumentHandOff::refusal(desktop.get(), path)) {
        // The refusal is told in the page that asked, whereas run() reports the same reason by a
        // notice.
        DocumentHandOff::tell(wc.web.get(), *why);
        return;
    }
    hooks.popUp(wc, OpenWithMenu::openAppsMenu(*desktop, path));
}

void QmrDocMenu::getInfo(const std::string& path) {
    auto workspace = reviewWCHost().workspace;
    const std::string name = fileName(path);
    // Holds its own copy of the name, since the file manager may answer after this method has
    // returned. A missing workspace and a false answer lead to the same message.
    auto unanswered = [name] {
        notice("Get Info Is Not Available",
               "No file manager on this computer answered the request to show the properties of “" + name +
                   "”. Nothing was changed.");
    };
    if (!workspace) {
        unanswered();
        return;
    }
    workspace->showProperties(path, [unanswered](bool shown) {
        if (!shown) unanswered();
    });
}
