#include "app/review/tools/PageEdit.h"

#include "app/pagecommands/PageTools.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/PageEditQueue.h"
#include "platform/FileIO.h"
#include "platform/crypto/Digest.h"

#include <filesystem>

namespace fs = std::filesystem;
using platform::pdf::PdfDocument;
using platform::pdf::PdfDocumentRef;

namespace PageEdit {

Outcome apply(const std::string& path, const Transform& transform) {
    auto opened = PdfDocument::open(path);
    if (opened.status != platform::pdf::OpenStatus::Ok || !opened.document) return Outcome::unreadable;
    PdfDocumentRef edited = transform(*opened.document);
    if (!edited || edited->pageCount() < 1) return Outcome::refused;
    return ReviewWC::atomicWrite(*edited, path) ? Outcome::written : Outcome::notWritten;
}

std::string couldNotUpdate(const std::string& name) { return "Couldn\u2019t update " + name; }

void start(ReviewWC& window, const std::string& op, const std::string& path, Transform transform,
           std::string okText) {
    std::shared_ptr<platform::WebView> web = window.web;
    if (!web) return;
    std::weak_ptr<ReviewWC> weak = window.weak_from_this();
    const std::string name = fs::path(path).filename().string();
    PageEditQueue::forFile(path)->async([weak, web, op, path, name, transform = std::move(transform),
                                         okText = std::move(okText)] {
        Outcome outcome = apply(path, transform);
        platform::Dispatch::main()->async([weak, web, op, path, name, okText, outcome] {
            auto wc = weak.lock();
            if (outcome != Outcome::written) {
                if (wc) ReviewWC::pageOpToast(couldNotUpdate(name), *web, true);
                return;
            }
            if (wc) wc->pageOpDone(op, path, *web);
            ReviewWC::pageOpToast(okText, *web, false);
            // The reader reloads: the toast shows again once the new page is up.
            if (wc && wc->isReader && wc->web == web) wc->pendingToast = ReviewWC::PendingToast{okText, false};
        });
    });
}

} // namespace PageEdit

// ---- The page edits and the atomic replace.

ReviewWC::PdfRef ReviewWC::pgRotate(const Pdf& doc, const std::set<int>& pages, int degrees) {
    auto out = PageTools::rotate(doc, pages, degrees);
    return out ? out : PdfDocument::createEmpty();
}

ReviewWC::PdfRef ReviewWC::pgDelete(const Pdf& doc, const std::set<int>& pages) {
    auto out = PageTools::deletePages(doc, pages);
    return out ? out : PdfDocument::createEmpty();
}

ReviewWC::PdfRef ReviewWC::pgDuplicate(const Pdf& doc, int page) {
    auto out = PageTools::duplicate(doc, page);
    return out ? out : PdfDocument::createEmpty();
}

ReviewWC::PdfRef ReviewWC::pgInsertBlank(const Pdf& doc, int at) {
    auto out = PageTools::insertBlank(doc, at);
    return out ? out : PdfDocument::createEmpty();
}

ReviewWC::PdfRef ReviewWC::pgReorder(const Pdf& doc, int from, int to) {
    auto out = PageTools::move(doc, from, to);
    return out ? out : PdfDocument::createEmpty();
}

ReviewWC::PdfRef ReviewWC::pgExtract(const Pdf& doc, const std::vector<int>& order) {
    auto out = PageTools::extract(doc, order);
    return out ? out : PdfDocument::createEmpty();
}

ReviewWC::PdfRef ReviewWC::pgMerge(const std::vector<const Pdf*>& docs) {
    auto out = PageTools::merge(docs);
    return out ? out : PdfDocument::createEmpty();
}

ReviewWC::PdfRef ReviewWC::pgInsertDoc(const Pdf& doc, const Pdf& other, int at) {
    auto out = PageTools::insertDocument(doc, other, at);
    return out ? out : PdfDocument::createEmpty();
}

bool ReviewWC::atomicWrite(const Pdf& doc, const std::string& path) {
    auto bytes = doc.bytes();
    if (!bytes) return false;
    platform::FileIO::AtomicOptions options;
    options.tempName = ".qmr-pageop-" + platform::crypto::randomUUID() + ".pdf";
    options.keepUserXattrs = true;
    return platform::FileIO::writeAtomic(path, *bytes, options).ok;
}

void ReviewWC::pageOpToast(const std::string& text, platform::WebView& page, bool bad) {
    page.evaluateJavaScript("if(window.qmrToast){try{qmrToast(" + BridgeValues::quote(text) + "," +
                            (bad ? "true" : "false") + ")}catch(e){}}");
}
