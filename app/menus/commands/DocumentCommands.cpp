#include "app/menus/commands/DocumentCommands.h"

#include "app/menus/docmenu/QmrDocMenu.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/ReviewWC.h"
#include "platform/FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace DocumentCommands {

namespace {

const char *const kRenameMessage =
    "The file stays in its folder; this window follows the new name.";

void beep() {
    if (const auto &hook = QmrDocMenu::shared().hooks.beep)
        hook();
}

// Anything at the path, a link that leads nowhere included.
bool taken(const fs::path &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool isFile(const fs::path &path) {
    std::error_code ec;
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

// Writes all of `bytes` to fd; false on a failed write.
bool writeAll(int fd, const char *bytes, size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, bytes, size);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += wrote;
        size -= size_t(wrote);
    }
    return true;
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
    if (taken(*target) || platform::FileIO::renameNoReplace(current, *target) != 0) {
        beep();
        return;
    }

    const std::string moved = target->string();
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
    if (!wc->isReader)
        return;
    if (auto address = readerURL(moved, moved))
        wc->loadReader(*address);
}

void duplicatePath(const std::string &path) {
    const fs::path copy = duplicateTarget(path, taken);
    if (copyExclusive(path, copy) != 0) {
        beep();
        return;
    }
    ReviewWC::reveal({copy.string()});
}

void editDoc(const std::shared_ptr<ReviewWC> &wc) {
    if (!wc || wc->sourcePaths.empty())
        return;
    QmrDocMenu::shared().run({wc->editorHost ? "stopedit" : "edit", wc->sourcePaths.front(), wc});
}

std::string trimBlanks(const std::string &answer) {
    const auto first = answer.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return answer.substr(first, answer.find_last_not_of(" \t") - first + 1);
}

std::optional<fs::path> renameTarget(const fs::path &current, const std::string &answer) {
    const std::string name = trimBlanks(answer);
    if (name.empty() || name == current.filename().string() || name.find('/') != std::string::npos)
        return std::nullopt;
    return current.parent_path() / name;
}

fs::path duplicateName(const fs::path &path, int n) {
    std::string ext = path.extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    std::string name = path.stem().string() + " copy";
    if (n >= 2)
        name += " " + std::to_string(n);
    if (!ext.empty())
        name += "." + ext;
    return path.parent_path() / name;
}

fs::path duplicateTarget(const fs::path &path,
                         const std::function<bool(const fs::path &)> &isTaken) {
    for (int n = 1; n < kMaxDuplicates; ++n) {
        fs::path candidate = duplicateName(path, n);
        if (!isTaken(candidate))
            return candidate;
    }
    return duplicateName(path, kMaxDuplicates);
}

int copyExclusive(const fs::path &from, const fs::path &to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return EINVAL;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    int err = 0;
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || (got > 0 && !writeAll(out, buffer.data(), size_t(got)))) {
            err = errno ? errno : EIO;
            break;
        }
        if (got == 0)
            break;
    }
    ::close(in);
    if (::close(out) != 0 && err == 0)
        err = errno;
    // Only the file made above is removed: O_EXCL made it ours.
    if (err != 0)
        ::unlink(to.c_str());
    return err;
}

} // namespace DocumentCommands
