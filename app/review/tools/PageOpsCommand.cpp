// The "pageop" command of the review window: reading its verb and arguments,
// the questions before the saved file changes, and the hand-over to the
// in-place edits (PageEdit) or the new-file flows (PageOpsNewFiles).
#include "app/library/identity/DocIdentity.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/PageEdit.h"
#include "app/review/tools/PageOpQuery.h"
#include "app/review/tools/PageOpsNewFiles.h"
#include "app/support/GeneratedPages.h"
#include "platform/AsciiCase.h"

#include <algorithm>
#include <filesystem>
#include <numeric>

namespace fs = std::filesystem;
using platform::pdf::PdfDocument;
using platform::pdf::PdfDocumentRef;

namespace {

const char *const kDontAsk = " and Don\u2019t Ask Again";

// Closes a question begun by the caller: "Rotate page 4 in" gains a space, the quoted name and the
// question mark.
std::string inName(const std::string &name) {
    return " \u201c" + name + "\u201d?";
}

// The opened documents of the paths that open, in order; locked ones skipped.
std::vector<PdfDocumentRef> openAll(const std::vector<std::string> &paths) {
    std::vector<PdfDocumentRef> docs;
    for (const auto &p : paths) {
        auto opened = PdfDocument::open(p);
        if (opened.status == platform::pdf::OpenStatus::Ok && opened.document)
            docs.push_back(opened.document);
    }
    return docs;
}

// One document of all the material: itself when one, else their merge.
PdfDocumentRef joined(const std::vector<PdfDocumentRef> &docs) {
    // A single document is used as it is, without a merge. The caller has to make sure the list is
    // not empty.
    if (docs.size() == 1)
        return docs.front();
    std::vector<const PdfDocument *> list;
    for (const auto &d : docs)
        list.push_back(d.get());
    return ReviewWC::pgMerge(list);
}

} // namespace

void ReviewWC::refreshPanels() {
    if (reviewWCHost().reloadSettingsPanelIfOpen)
        reviewWCHost().reloadSettingsPanelIfOpen();
}

// Runs work at once or after a yes, and not at all on cancel. The dialog's answer is waited for
// here, so work runs before this returns. action names the remembered choice and verb labels the
// button, so operations that share an action also share its "don't ask" setting.
void ReviewWC::confirmFileOp(const std::string &action, const std::string &verb,
                             const std::string &title, const std::string &message,
                             std::function<void()> onCancel, std::function<void()> work) {
    const std::string skipKey = "pageops_skip_" + action;
    // Questions are on unless switched off for all operations, or for this action alone, as with
    // "pageops_skip_rotate".
    if (!cfgBool("pageops_confirm", true) || cfgBool(skipKey, false)) {
        work();
        return;
    }
    // Modal on the window that shows this tab (its window id is the toolkit window).
    void *parent = window() ? reinterpret_cast<void *>(window()->hostWindow()) : nullptr;
    VKDialogResult answer = QMMenuKit::ask(title, message, verb, std::string("Cancel"),
                                           verb + kDontAsk, false, true, std::nullopt, parent);
    switch (answer.kind) {
    case VKDialogResult::Kind::confirmed:
        work();
        break;
    case VKDialogResult::Kind::alternate:
        // The choice is stored before the work, and an open settings panel is refreshed to show
        // it.
        cfgSetBool(skipKey, true);
        refreshPanels();
        work();
        break;
    case VKDialogResult::Kind::canceled:
        if (onCancel)
            onCancel();
        break;
    }
}

// Guards the in-place edits: a path from the page is accepted only when it is one of this window's
// own documents.
std::optional<std::string> ReviewWC::ownDocumentOf(const std::string &url) const {
    // The path in the URL comes first, then the window's first document; with neither, the path is
    // empty and there is no result.
    std::string path = qpath(url).value_or(sourcePaths.empty() ? "" : sourcePaths.front());
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec))
        return std::nullopt;
    // Both sides are compared in canonical form, so another spelling of the same file still
    // matches. The path is returned as it was given.
    const std::string canonical = DocIdentity::norm(path);
    if (std::none_of(sourcePaths.begin(), sourcePaths.end(),
                     [&](const std::string &s) { return DocIdentity::norm(s) == canonical; }))
        return std::nullopt;
    return path;
}

// Each branch reads its own arguments and stops silently when they are missing or make no sense.
// Edits of the saved file go through inPlace, which asks first; extract, split, merge, splitat and
// toimages are handed to PageOpsNewFiles without a question here. An unknown op does nothing.
void ReviewWC::handlePageOp(const ReviewCommand &command) {
    const std::string &url = command.url;
    const std::string op = platform::asciiLower(urlQuery(url, "op").value_or(""));
    const std::optional<std::string> own = ownDocumentOf(url);
    if (!own)
        return;
    const std::string path = *own;
    const std::string name = fs::path(path).filename().string();

    // Joins the question to the edit. op and path are captured by value because the insertfile
    // branch copies this lambda into a callback that may run after this method has returned.
    auto inPlace = [this, op, path](const std::string &action, const std::string &verb,
                                    const std::string &title, const std::string &message,
                                    PageEdit::Transform transform, std::string okText) {
        // The edit starts only if the window is still there once the question is answered.
        std::weak_ptr<ReviewWC> weak = weak_from_this();
        confirmFileOp(
            action, verb, title, message, nullptr,
            [weak, op, path, transform = std::move(transform), okText = std::move(okText)] {
                if (auto wc = weak.lock())
                    PageEdit::start(*wc, op, path, transform, okText);
            });
    };

    if (op == "rotate" || op == "delete") {
        // A set, so repeats count once and the wording matches the edit: "4,2,4" becomes indexes 1
        // and 3, shown as "2 pages".
        std::set<int> pages = PageOpQuery::idx0(url);
        if (pages.empty())
            return;
        const std::string ptext = PageOpQuery::pagesText(pages);
        if (op == "rotate") {
            // A quarter turn when "deg" is absent or not a whole number.
            int degrees = PageOpQuery::wholeItem(url, "deg").value_or(90);
            inPlace(
                "rotate", "Rotate", "Rotate " + ptext + " in" + inName(name),
                "This changes the saved file. You can rotate back the same way.",
                [pages, degrees](PdfDocumentRef d) {
                    return pgRotate(std::move(d), pages, degrees);
                },
                "Rotated " + ptext);
        } else {
            inPlace(
                "delete", "Delete", "Delete " + ptext + " from" + inName(name),
                "This permanently removes " + ptext + " from the saved file.",
                [pages](PdfDocumentRef d) { return pgDelete(std::move(d), pages); },
                "Deleted " + ptext);
        }
    } else if (op == "duplicate") {
        auto list = PageOpQuery::pages1(url);
        if (list.empty())
            return;
        // Just the first page of the list is duplicated. n stays 1-based for the texts, and the
        // edit gets n - 1.
        const int n = list.front();
        const std::string page = "page " + std::to_string(n);
        inPlace(
            "duplicate", "Duplicate", "Duplicate " + page + " in" + inName(name),
            "This adds a copy of " + page + " to the saved file.",
            [n](PdfDocumentRef d) { return pgDuplicate(std::move(d), n - 1); },
            "Duplicated " + page);
    } else if (op == "insertblank") {
        // Without a position the blank page goes in at 0.
        const int at = PageOpQuery::wholeItem(url, "at").value_or(0);
        inPlace(
            "insert", "Insert", "Insert a blank page into" + inName(name),
            "This adds a blank page to the saved file. You can delete it the same way.",
            [at](PdfDocumentRef d) { return pgInsertBlank(std::move(d), at); },
            "Inserted a blank page");
    } else if (op == "insertfile") {
        const int at = PageOpQuery::wholeItem(url, "at").value_or(0);
        // The picker may answer after the window has closed, so the callback holds it weakly.
        std::weak_ptr<ReviewWC> weak = weak_from_this();
        pickPDFs("Insert PDF", [weak, inPlace, at, name](std::vector<std::string> chosen) {
            auto self = weak.lock(); // inPlace uses the window
            if (!self)
                return;
            auto docs = openAll(chosen);
            if (docs.empty())
                return;
            // Opened and joined before the question, because the question and the toast name the
            // number of pages.
            PdfDocumentRef material = joined(docs);
            const int k = material->pageCount();
            const std::string count = PageOpQuery::countText(k);
            // The edit holds its own reference to the material, which keeps it alive until the
            // queued job has used it.
            inPlace(
                "insert", "Insert", "Insert " + count + " into" + inName(name),
                "This adds the chosen pages to the saved file. You can remove them the same way.",
                [material, at](PdfDocumentRef d) {
                    return pgInsertDoc(std::move(d), *material, at);
                },
                "Inserted " + count);
        });
    } else if (op == "reorder") {
        // Both positions count from 0, and both are required: there is no default for a move.
        auto from = PageOpQuery::wholeItem(url, "from");
        auto to = PageOpQuery::wholeItem(url, "to");
        if (!from || !to)
            return;
        // Shown to the person counting from 1. The wider type keeps the addition from overflowing
        // at the largest int.
        const std::string page = "page " + std::to_string(static_cast<long long>(*from) + 1);
        inPlace(
            "reorder", "Move", "Move " + page + " in" + inName(name),
            "This reorders pages in the saved file.",
            [f = *from, t = *to](PdfDocumentRef d) { return pgReorder(std::move(d), f, t); },
            "Moved " + page);
    } else if (op == "reorderfull") {
        if (!urlQuery(url, "order"))
            return;
        std::vector<int> order = PageOpQuery::listItem(url, "order");
        // Opened here just to learn the page count; the edit itself reads the file again on its
        // queue.
        auto opened = PdfDocument::open(path);
        if (opened.status != platform::pdf::OpenStatus::Ok || !opened.document)
            return;
        const int count = opened.document->pageCount();
        // A valid order holds each index exactly once, so its sorted copy must equal 0, 1, 2 and
        // so on up to the page count.
        std::vector<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> identity(static_cast<size_t>(std::max(count, 0)));
        std::iota(identity.begin(), identity.end(), 0);
        // For three pages, 2,0,1 passes. 0,0,2 is dropped because page 1 is missing, and 0,1,2
        // because it would change nothing.
        if (sorted != identity || order == identity)
            return;
        const std::string pages = std::to_string(count) + " pages";
        // Extracting all pages in the new order gives the reordered document, so no separate edit
        // is needed.
        inPlace(
            "reorder", "Apply", "Reorder " + pages + " in" + inName(name),
            "This saves the new page order into the file. You can rearrange again the same way.",
            [order](PdfDocumentRef d) { return pgExtract(std::move(d), order); },
            "Reordered " + pages);
    } else if (op == "extract") {
        // The list keeps the order and the repeats the page sent, unlike the set used for rotate
        // and delete.
        auto indexes = PageOpQuery::indexList(url);
        if (indexes.empty())
            return;
        PageOpsNewFiles::extract(*this, path, indexes);
    } else if (op == "split") {
        PageOpsNewFiles::split(*this, path);
    } else if (op == "merge") {
        PageOpsNewFiles::merge(*this, path);
    } else if (op == "splitat") {
        auto after = PageOpQuery::listItem(url, "after");
        if (after.empty())
            return;
        PageOpsNewFiles::splitAt(*this, path, after);
    } else if (op == "toimages") {
        // An empty page list is passed on here instead of ending the command.
        PageOpsNewFiles::toImages(*this, path, PageOpQuery::indexList(url),
                                  PageOpQuery::imageRequest(url));
    }
}
