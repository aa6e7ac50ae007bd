// The page edits of the review window and the atomic replace of a document
// file: small, self-contained pieces that the edit queue and the benchmarks use.
#include "app/pagecommands/PageTools.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewWC.h"
#include "platform/FileIO.h"
#include "platform/crypto/Digest.h"

using platform::pdf::PdfDocument;

// The edits share one pattern: the document is moved into a PageTools function and its result
// returned, with a newly created empty document in place of a null one. The caller's handle is
// given up by the call, so only the returned one may be used afterwards. atomicWrite puts a
// finished document on disk, and pageOpToast shows a message in the page.
ReviewWC::PdfRef ReviewWC::pgRotate(PdfRef &&doc, const std::set<int> &pages, int degrees) {
    auto out = PageTools::rotate(std::move(doc), pages, degrees);
    return out ? out : PdfDocument::createEmpty();
}

ReviewWC::PdfRef ReviewWC::pgDelete(PdfRef &&doc, const std::set<int> &pages) {
    auto out = PageTools::deletePages(std::move(doc), pages);
    return out ? out : PdfDocument::createEmpty();
}

ReviewWC::PdfRef ReviewWC::pgDuplicate(PdfRef &&doc, int page) {
    auto out = PageTools::duplicate(std::move(doc), page);
    return out ? out : PdfDocument::createEmpty();
}

ReviewWC::PdfRef ReviewWC::pgInsertBlank(PdfRef &&doc, int at) {
    auto out = PageTools::insertBlank(std::move(doc), at);
    return out ? out : PdfDocument::createEmpty();
}

ReviewWC::PdfRef ReviewWC::pgReorder(PdfRef &&doc, int from, int to) {
    auto out = PageTools::move(std::move(doc), from, to);
    return out ? out : PdfDocument::createEmpty();
}

ReviewWC::PdfRef ReviewWC::pgExtract(PdfRef &&doc, const std::vector<int> &order) {
    auto out = PageTools::extract(std::move(doc), order);
    return out ? out : PdfDocument::createEmpty();
}

// Unlike the other edits this one consumes nothing: the pointers are borrowed and must stay valid
// during the call.
ReviewWC::PdfRef ReviewWC::pgMerge(const std::vector<const Pdf *> &docs) {
    auto out = PageTools::merge(docs);
    return out ? out : PdfDocument::createEmpty();
}

// Only doc is consumed; other is read and stays the caller's.
ReviewWC::PdfRef ReviewWC::pgInsertDoc(PdfRef &&doc, const Pdf &other, int at) {
    auto out = PageTools::insertDocument(std::move(doc), other, at);
    return out ? out : PdfDocument::createEmpty();
}

bool ReviewWC::atomicWrite(const Pdf &doc, const std::string &path) {
    platform::FileIO::AtomicOptions options;
    // The random part keeps simultaneous writes apart, and the leading dot makes batesInputList
    // and organizeDocList pass over the temporary file.
    options.tempName = ".qmr-pageop-" + platform::crypto::randomUUID() + ".pdf";
    // The replacement is a new file, so the user's extended attributes on the old one would
    // otherwise be lost.
    options.keepUserXattrs = true;
    // Written straight into the temporary file: a large document is never
    // held in memory whole a second time.
    auto fill = [&doc](int fd) {
        auto written = doc.writeTo(fd);
        return platform::FileIO::WriteResult{written.ok, written.reason};
    };
    return platform::FileIO::writeAtomic(path, fill, options).ok;
}

// The text is quoted into a script literal, so quotes in a file name cannot break the call.
void ReviewWC::pageOpToast(const std::string &text, platform::WebView &page, bool bad) {
    page.evaluateJavaScript("if(window.qmrToast){try{qmrToast(" + BridgeValues::quote(text) + "," +
                            (bad ? "true" : "false") + ")}catch(e){}}");
}
