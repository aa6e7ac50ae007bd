/*
 * Replaces a PDF on disk with an edited copy and tells the window that showed it. start puts the
 * work on the file's own queue, where apply reads, edits and writes, then returns to the main
 * queue for the reload and the toast. Because the file is opened inside the queued job, an edit
 * builds on the one before it.
 */
#include "app/review/tools/PageEdit.h"

#include "app/review/core/ReviewWC.h"
#include "app/review/tools/PageEditQueue.h"
#include "app/support/VersionStore.h"

#include <filesystem>

namespace fs = std::filesystem;
using platform::pdf::PdfDocument;
using platform::pdf::PdfDocumentRef;

namespace PageEdit {

Outcome apply(const std::string &path, const Transform &transform) {
    auto opened = PdfDocument::open(path);
    if (opened.status != platform::pdf::OpenStatus::Ok || !opened.document)
        return Outcome::unreadable;
    PdfDocumentRef edited = transform(std::move(opened.document));
    // Tested before the snapshot, so an edit that is refused leaves no extra version behind.
    if (!edited || edited->pageCount() < 1)
        return Outcome::refused;
    // Each edit keeps the document as it was just before, so one step can be
    // taken back from the version store.
    snapshotVersionFile(path);
    return ReviewWC::atomicWrite(*edited, path) ? Outcome::written : Outcome::notWritten;
}

std::string couldNotUpdate(const std::string &name) {
    return "Couldn\u2019t update " + name;
}

void start(ReviewWC &window, const std::string &op, const std::string &path, Transform transform,
           std::string okText) {
    // Taken once here: later messages go to the page that asked, even if the window has another
    // view by then.
    std::shared_ptr<platform::WebView> web = window.web;
    if (!web)
        return;
    std::weak_ptr<ReviewWC> weak = window.weak_from_this();
    const std::string name = fs::path(path).filename().string();
    PageEditQueue::forFile(path)->async(
        [weak, web, op, path, name, transform = std::move(transform), okText = std::move(okText)] {
            Outcome outcome = apply(path, transform);
            platform::Dispatch::main()->async([weak, web, op, path, name, okText, outcome] {
                auto wc = weak.lock();
                if (outcome != Outcome::written) {
                    if (wc)
                        ReviewWC::pageOpToast(couldNotUpdate(name), *web, true);
                    return;
                }
                // Stays false when the window has closed, so the test below does not reach through
                // a null wc.
                const bool reloads = wc && wc->pageOpDone(op, path, *web);
                ReviewWC::pageOpToast(okText, *web, false);
                // The reload replaces this page: the toast shows again once the new one is up.
                if (reloads && wc->web == web)
                    wc->pendingToast = ReviewWC::PendingToast{okText, false};
            });
        });
}

} // namespace PageEdit
