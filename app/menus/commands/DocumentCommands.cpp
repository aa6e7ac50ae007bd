/*
 * Carries out the menu bar's document actions on a path or a review window. run() picks the action
 * by its string and passes on either the document's path or the front window, and the functions it
 * calls hand the real work to file helpers, the shared QmrDocMenu hooks or the window itself.
 * Rename is the long route: ask, check the window again, move the file, and only then bring the
 * history, the window's paths and the reader into line with the new name.
 */
#include "app/menus/commands/DocumentCommands.h"

#include "app/library/history/DocumentPast.h"
#include "app/menus/docmenu/QmrDocMenu.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/FileActions.h"
#include "app/review/tools/FreeNames.h"
#include "app/support/AnnotSidecars.h"
#include "platform/FileIO.h"


namespace fs = std::filesystem;

namespace DocumentCommands {

namespace {

const char *const kRenameMessage =
    "The file stays in its folder; this window follows the new name.";

void beep() {
    if (const auto &hook = QmrDocMenu::shared().hooks.beep)
        hook();
}

// The error_code overloads keep a file system error from throwing. A missing path or a dangling
// link answers false, while whatever exists and is not a folder passes, so this is wider than a
// test for regular files.
bool isFile(const fs::path &path) {
    std::error_code ec;
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

} // namespace

bool handles(const std::string &action) {
    return action == "copyCurrentDocPath" || action == "renameCurrentDoc" ||
           action == "duplicateCurrentDoc" || action == "editCurrentDoc";
}

void run(const std::string &action, const std::shared_ptr<ReviewWC> &front,
         const std::optional<std::string> &doc) {
    if (action == "copyCurrentDocPath") {
        if (doc)
            copyPath(*doc);
    } else if (action == "renameCurrentDoc") {
        if (front)
            renameDoc(front);
    } else if (action == "duplicateCurrentDoc") {
        if (doc)
            duplicatePath(*doc);
    } else if (action == "editCurrentDoc") {
        // No null check here, unlike the branches above, because editDoc tests the window itself.
        editDoc(front);
    }
}

void copyPath(const std::string &path) {
    if (const auto &copy = QmrDocMenu::shared().hooks.copyText)
        copy(path);
}

void renameDoc(const std::shared_ptr<ReviewWC> &wc) {
    if (!wc || wc->sourcePaths.empty() || !wc->window())
        return;
    // A copy, not a reference: it is compared with the window's path after the prompt, and it
    // still has to hold the old name once sourcePaths has been replaced below.
    const fs::path current = wc->sourcePaths.front();
    if (!isFile(current))
        return;
    const std::string name = current.filename().string();
    void *parent = reinterpret_cast<void *>(wc->window()->hostWindow());
    const auto answer = QMMenuKit::prompt("Rename \u201C" + name + "\u201D", kRenameMessage,
                                          "Rename", "File name", name, parent);
    if (!answer)
        return;
    // The dialog is modal but the window lives on meanwhile: it may have
    // closed or moved to another document.
    if (!wc->window() || wc->sourcePaths.empty() || wc->sourcePaths.front() != current.string())
        return;
    const auto target = renameTarget(current, *answer);
    if (!target)
        return;
    // The move is tried only when the name looks free. Nothing in the window has changed yet, so
    // leaving here keeps it on the old name, in step with the disk.
    if (FreeNames::taken(*target) || platform::FileIO::renameNoReplace(current, *target) != 0) {
        beep();
        return;
    }

    const std::string moved = target->string();
    DocumentPast::moveAll(current.string(), moved);
    wc->sourcePaths = {moved};
    // An open editor saves to where the document is now, not to its old name.
    if (wc->editorDocPath == current.string())
        wc->editorDocPath = moved;
    wc->stampLoadedFile(moved);
    const auto &window = wc->window();
    window->setTitle(target->filename().string());
    window->setRepresentedPath(moved);
    if (const auto &sync = reviewLifecycleHost().syncTitleVisibility)
        sync(*window);
    // Only a reader shows the document from an address built on its path, so other windows are
    // done here.
    if (!wc->isReader)
        return;
    if (auto address = readerURL(annotServedPath(moved), moved))
        wc->loadReader(*address);
}

void duplicatePath(const std::string &path) {
    const auto copy = FileActions::duplicate(path, kMaxDuplicates);
    if (!copy) {
        beep();
        return;
    }
    ReviewWC::reveal({copy->string()});
}

void editDoc(const std::shared_ptr<ReviewWC> &wc) {
    if (!wc || wc->sourcePaths.empty())
        return;
    // An existing editorHost means the editor is open, so the same menu item stops editing then
    // and starts it otherwise.
    QmrDocMenu::shared().run({wc->editorHost ? "stopedit" : "edit", wc->sourcePaths.front(), wc});
}

std::string trimBlanks(const std::string &answer) {
    const auto first = answer.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // The second search cannot fail, since a non-blank was found above. For "  a b " first is 2
    // and the last non-blank is at 4, so 4 - 2 + 1 = 3 characters, "a b", are kept with the inner
    // blank.
    return answer.substr(first, answer.find_last_not_of(" \t") - first + 1);
}

// For /docs/a.pdf the answer " b.pdf " gives /docs/b.pdf, and "a.pdf " gives none because the
// comparison uses the trimmed name. No extension is added: "b" gives /docs/b. The "/" test must
// come before the join, as an answer starting with "/" would replace the folder altogether.
std::optional<fs::path> renameTarget(const fs::path &current, const std::string &answer) {
    const std::string name = trimBlanks(answer);
    if (name.empty() || name == current.filename().string() || name.find('/') != std::string::npos)
        return std::nullopt;
    return current.parent_path() / name;
}

} // namespace DocumentCommands
