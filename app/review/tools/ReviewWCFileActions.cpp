// The review window's file actions: the folder pages' move, new folder, trash
// and rename, and the reader's rename, duplicate, copy, trash, properties and
// zip of its document. The work itself is FileActions'; this file runs it off
// the main queue and answers the pages.
#include "app/notices/QMMenuKit.h"
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/FileActions.h"
#include "app/review/tools/FreeNames.h"
#include "app/support/AnnotSidecars.h"
#include "app/support/GeneratedPages.h"
#include "menukit/VKMenuStyle.h"
#include "platform/Dispatch.h"
#include "platform/FilePanels.h"
#include "platform/ScriptValue.h"
#include "platform/Workspace.h"
#include "platform/web/TabWindow.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const char* const kTrashed = "Moved to Trash";
const char* const kNotTrashed = "Couldn’t move to Trash";
const char* const kNotCompressed = "Couldn’t compress this file";
const char* const kNoProperties = "No file manager on this computer could show this file’s properties";

// Runs `work` on a global queue and `then` with its answer back on the main
// queue.
template <typename Result>
void offMain(std::function<Result()> work, std::function<void(Result)> then) {
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([work = std::move(work), then = std::move(then)] {
        Result result = work();
        platform::Dispatch::main()->async([then, result = std::move(result)] { then(result); });
    });
}

// The result of `work` posted to the window's page; a window closed meanwhile
// gets no answer (the file work is done all the same).
void runAndPost(std::weak_ptr<ReviewWC> weak, std::function<nlohmann::json()> work) {
    offMain<nlohmann::json>(std::move(work), [weak](nlohmann::json result) {
        if (auto self = weak.lock())
            self->fmPost(result);
    });
}

std::string nameOf(const std::string& path) { return fs::path(path).filename().string(); }

bool isFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

} // namespace

std::string ReviewWC::fmUniqueDest(const std::string& folder, const std::string& name) {
    return FreeNames::fmUniqueDest(folder, name).string();
}

void ReviewWC::fmPost(const nlohmann::json& result) {
    std::string text = platform::scriptValue(result);
    if (text == "null")
        return; // a path that is not UTF-8: nothing the page could read
    std::weak_ptr<platform::WebView> page = web;
    platform::Dispatch::main()->async([page, script = "if(window.fileOpDone){try{fileOpDone(" + text + ")}catch(e){}}"] {
        if (auto view = page.lock())
            view->evaluateJavaScript(script);
    });
}

void ReviewWC::fmMove(std::vector<std::string> paths, std::string dest, bool newFolder) {
    runAndPost(weak_from_this(), ([paths = std::move(paths), dest = std::move(dest), newFolder] {
        return FileActions::move(paths, dest, newFolder);
    }));
}

void ReviewWC::fmNewFolder(std::string parent, std::string name, std::vector<std::string> moving) {
    runAndPost(weak_from_this(), ([parent = std::move(parent), name = std::move(name), moving = std::move(moving)] {
        return FileActions::newFolder(parent, name, moving);
    }));
}

void ReviewWC::fmTrash(std::vector<std::string> paths) {
    auto workspace = reviewWCHost().workspace;
    runAndPost(weak_from_this(), ([paths = std::move(paths), workspace] {
        return FileActions::trash(paths, [workspace](const std::string& path) {
            return workspace && workspace->trash(path);
        });
    }));
}

void ReviewWC::fmRename(std::string path, std::string name) {
    runAndPost(weak_from_this(), ([path = std::move(path), name = std::move(name)] { return FileActions::rename(path, name); }));
}

void ReviewWC::fmPickAndMove(std::vector<std::string> paths) {
    auto panels = reviewWCHost().filePanels;
    if (paths.empty() || !panels)
        return;
    const size_t n = paths.size();
    platform::OpenPanelRequest request;
    request.title = "Choose a folder to move " + std::to_string(n) + " item" + (n == 1 ? "" : "s") + " into";
    request.prompt = "Move Here";
    request.chooseFolders = true;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    // On its own, not over the window: the window may close meanwhile.
    panels->open(request, 0, [weak, paths = std::move(paths)](std::vector<std::string> chosen) {
        auto self = weak.lock();
        if (self && chosen.size() == 1)
            self->fmMove(paths, chosen.front(), false);
    });
}

void ReviewWC::readerRename(const std::string& url, std::weak_ptr<platform::WebView> page) {
    auto path = qpath(url);
    auto typed = urlQuery(url, "name");
    if (!path || !typed || !isFile(*path))
        return;
    auto name = FileActions::readerRenameName(nameOf(*path), *typed);
    if (!name)
        return;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    const std::string from = *path;
    offMain<nlohmann::json>([from, name = *name] { return FileActions::rename(from, name); },
                            [weak, page](nlohmann::json result) {
                                auto self = weak.lock();
                                auto view = page.lock();
                                if (!self || !view)
                                    return;
                                if (!result.contains("renamed")) {
                                    view->evaluateJavaScript("if(window.__qmrRenameFail){__qmrRenameFail()}");
                                    return;
                                }
                                self->followRenamedDocument(result["renamed"].begin()->get<std::string>());
                            });
}

void ReviewWC::followRenamedDocument(const std::string& to, bool reload) {
    const std::string from = sourcePaths.empty() ? std::string() : sourcePaths.front();
    // The same rename seen twice (the page's own, then the folder watcher)
    // is followed once.
    if (from == to)
        return;
    sourcePaths = {to};
    // An open editor saves to where the document is now, not to its old name.
    if (editorDocPath && *editorDocPath == from)
        editorDocPath = to;
    if (reload) {
        stampLoadedFile(to);
    } else {
        // The page shows what it loaded: a save still asks before it
        // replaces a file that changed since.
        for (auto* stamp : {&loadedStamp, &keptOverDisk})
            if (*stamp && (*stamp)->path == from)
                (*stamp)->path = to;
    }
    if (const auto& window = this->window()) {
        window->setTitle(nameOf(to));
        window->setRepresentedPath(to);
        if (auto& sync = reviewLifecycleHost().syncTitleVisibility)
            sync(*window);
    }
    if (!isReader || !reload)
        return;
    // The notes moved with the document (DocumentPast): its kept annotations
    // show again at the new path.
    if (auto address = readerURL(annotServedPath(to), to))
        loadReader(*address);
}

void ReviewWC::duplicateFile(const std::string& url) {
    auto path = qpath(url);
    if (!path || !isFile(*path))
        return;
    offMain<std::optional<fs::path>>([file = *path] { return FileActions::duplicate(file); },
                                     [](std::optional<fs::path> copy) {
                                         if (copy)
                                             ReviewWC::reveal({copy->string()});
                                     });
}

void ReviewWC::trashOpenFile(const std::string& path, std::weak_ptr<platform::WebView> page) {
    const auto& tab = window();
    if (!tab)
        return;
    const std::string name = nameOf(path);
    if (!QMMenuKit::confirm("Move “" + name + "” to the Trash?",
                            "It goes to the Trash and can be restored from there.", "Move to Trash", "Cancel", true,
                            VKPlatform::touch, reinterpret_cast<void*>(tab->hostWindow())))
        return;
    auto workspace = reviewWCHost().workspace;
    if (workspace && workspace->trash(path)) {
        readerToast(page, kTrashed);
        tab->performClose();
    } else {
        readerToast(page, kNotTrashed);
    }
}

void ReviewWC::compressFile(const std::string& path, std::weak_ptr<platform::WebView> page) {
    offMain<std::optional<fs::path>>([file = path] { return FileActions::compress(file); },
                                     [page](std::optional<fs::path> archive) {
                                         if (!archive) {
                                             readerToast(page, kNotCompressed);
                                             return;
                                         }
                                         ReviewWC::reveal({archive->string()});
                                         readerToast(page, "Compressed to “" + archive->filename().string() + "”");
                                     });
}

void ReviewWC::showFinderGetInfo(const std::string& path, std::weak_ptr<platform::WebView> page) {
    auto workspace = reviewWCHost().workspace;
    if (!workspace) {
        readerToast(page, kNoProperties);
        return;
    }
    workspace->showProperties(path, [page](bool shown) {
        if (!shown)
            readerToast(page, kNoProperties);
    });
}
