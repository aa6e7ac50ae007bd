// Files dropped on a review window (a signature, pages for the thumbnail
// rail, or documents to open in the tab), and the completion every in-place
// page operation shares.
#include "app/library/identity/DocIdentity.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/PDFPageImageSchemeHandler.h"
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReaderLoading.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/PageEdit.h"
#include "app/review/tools/PageOpQuery.h"
#include "app/review/tools/ReaderDropText.h"
#include "platform/AsciiCase.h"

#include <algorithm>
#include <filesystem>
#include <limits>

namespace fs = std::filesystem;
using platform::pdf::PdfDocument;
using platform::pdf::PdfDocumentRef;

namespace {

// The tests run in order and the first match wins, so a page that is signing and also has
// placements answers 'sign'. An error while the placements are read is swallowed and the answer is
// then the empty string.
const char *const kModeProbe =
    "(function(){var "
    "m=document.getElementById('signmodal');if(m&&m.classList.contains('on'))return 'sign';"
    // The reader's Sign mode marks the page's body.
    "if(document.body.classList.contains('signing'))return 'sign';"
    "if(document.body.classList.contains('sa-open'))return 'assist';"
    "try{if(window.__qmrAllPlacements&&JSON.parse(__qmrAllPlacements()).length)return "
    "'dirty';}catch(e){}"
    "return ''})()";
const char *const kArmPending = "window.__qmrSaArmPending&&window.__qmrSaArmPending()";
// The page's view, to come back to after the reload.
const char *const kCaptureView =
    "(function(){try{return window.__qmrCaptureView?JSON.stringify(window.__qmrCaptureView()):''}"
    "catch(e){return ''}})()";

// The size test comes first because the subtraction would wrap round for a text shorter than the
// ending.
bool endsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The lower-cased extension without its dot.
std::string extensionOf(const std::string &path) {
    // "a/Scan.PDF" gives "pdf". A path without an extension stays empty, since substr(1) on an
    // empty string would throw.
    std::string ext = fs::path(path).extension().string();
    return platform::asciiLower(ext.empty() ? ext : ext.substr(1));
}

// A failed script and an answer that is not a string both read as empty, which the callers take as
// no mode, no view to restore or no place on the rail.
std::string textOf(const platform::ScriptResult &result) {
    return result.ok && result.value.is_string() ? result.value.get<std::string>() : std::string();
}

} // namespace

const std::set<std::string> &ReviewWC::signImageExts() {
    // Lower case and without dots, to match what extensionOf returns.
    static const std::set<std::string> exts{"png", "jpg",  "jpeg", "heic", "heif",
                                            "tif", "tiff", "gif",  "webp", "bmp"};
    return exts;
}

// Returns whether a reload of this window's reader was begun, not whether it has finished. The
// page that asked for the operation is told through its own hook either way, and it need not be
// the window's view.
bool ReviewWC::pageOpDone(const std::string &op, const std::string &path, platform::WebView &page) {
    PDFPageImageSchemeHandler::forget(path);
    // The tab may have moved on to another document while the file was
    // rewritten: then its stamp and its page stay as they are.
    const std::string canonical = DocIdentity::norm(path);
    // Both sides pass through the same normalisation before they are compared, and a match with
    // any source counts, not only with the first.
    const bool showsIt =
        std::any_of(sourcePaths.begin(), sourcePaths.end(),
                    [&](const std::string &s) { return DocIdentity::norm(s) == canonical; });
    if (showsIt)
        stampLoadedFile(path);
    // A window that shows the file but is no reader still gets the new stamp above; only the
    // reload needs a reader and its web view.
    const bool reloads = showsIt && isReader && web;
    if (reloads) {
        // Reload on the page the person was on: the view is read first and
        // restored once the new page reports it is ready.
        std::weak_ptr<ReviewWC> weak = weak_from_this();
        // The answer arrives later, when the window may be closed, so it is held weakly and its
        // web view is tested again. The reload starts inside the callback because a new page would
        // no longer have the old view to report.
        web->evaluateJavaScript(kCaptureView, [weak, path](const platform::ScriptResult &result) {
            auto wc = weak.lock();
            if (!wc || !wc->web)
                return;
            std::string view = textOf(result);
            // An empty answer leaves a view that is already waiting as it is.
            if (!view.empty())
                wc->pendingViewRestore = view;
            if (auto address = readerURL(path, path))
                wc->loadReader(*address);
            else
                reloadReaderInPlace(*wc);
        });
    }
    page.evaluateJavaScript("if(window.qmrPageOpDone){try{qmrPageOpDone(" +
                            BridgeValues::quote(op) + "," + BridgeValues::quote(path) +
                            ")}catch(e){}}");
    return reloads;
}

// Chooses who gets the drop: the compare intake, the signature import or the page rail. Where a
// reader page exists its mode must be known first, so the choice is finished in the script's
// callback.
void ReviewWC::readerDrop(const std::vector<std::string> &paths, DropPoint point) {
    ReviewWCHost &host = reviewWCHost();
    // An intake window keeps the drop even without a handler: it is then ignored, not opened as
    // documents.
    if (isCompareIntake) {
        if (host.compareIntakeDrop)
            host.compareIntakeDrop(*this, paths, point);
        return;
    }
    if (!isReader || !web) {
        readerDropToPages(paths, point);
        return;
    }
    const bool oneSignature = paths.size() == 1 && signImageExts().contains(extensionOf(paths[0]));
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    web->evaluateJavaScript(
        kModeProbe, [weak, paths, point, oneSignature](const platform::ScriptResult &r) {
            auto wc = weak.lock();
            if (!wc)
                return;
            const std::string mode = textOf(r);
            auto importSignature = [](ReviewWC &w, const std::string &file) {
                if (reviewWCHost().signImportDropped && w.web)
                    reviewWCHost().signImportDropped(w, file, *w.web);
            };
            // Sign mode takes the first file whatever its extension and leaves the rest: three
            // dropped files import one. The other modes below want exactly one file with an image
            // extension.
            if (mode == "sign" && !paths.empty()) {
                importSignature(*wc, paths[0]);
            } else if (oneSignature && (mode == "assist" || mode == "dirty") && wc->web) {
                std::weak_ptr<ReviewWC> again = wc;
                // The import waits until the arming script has run, but its result is not looked
                // at, so a page without that function still gets the signature. The second wait
                // needs its own weak hold on the window.
                wc->web->evaluateJavaScript(kArmPending, [again, importSignature, file = paths[0]](
                                                             const platform::ScriptResult &) {
                    if (auto w = again.lock())
                        importSignature(*w, file);
                });
            } else {
                wc->readerDropToPages(paths, point);
            }
        });
}

// Inserts the dropped PDFs where the page's rail says, or opens the files in the tab. The two ways
// take different lists: for a.pdf with b.txt, an insertion uses only a.pdf, while opening passes
// on both.
void ReviewWC::readerDropToPages(const std::vector<std::string> &paths, DropPoint point) {
    auto openHere = [](ReviewWC &wc, const std::vector<std::string> &files) {
        if (reviewWCHost().openHere)
            reviewWCHost().openHere(wc, files);
    };
    std::vector<std::string> pdfs;
    for (const auto &p : paths)
        if (endsWith(platform::asciiLower(p), ".pdf"))
            pdfs.push_back(p);
    const std::string source = sourcePaths.empty() ? "" : sourcePaths.front();
    std::error_code ec;
    // An insertion needs a reader page, at least one dropped PDF and a first source that is itself
    // a PDF present on disk. The error code keeps exists from throwing; a failed look-up counts as
    // absent.
    if (!isReader || pdfs.empty() || !endsWith(platform::asciiLower(source), ".pdf") ||
        !fs::exists(source, ec) || !web) {
        openHere(*this, paths);
        return;
    }
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    // The source path is captured at the time of the drop, so the pages go into the document that
    // was shown then, even if the window has moved on before the page answers.
    web->evaluateJavaScript(
        ReaderDropText::railProbe(point, container.height),
        [weak, paths, pdfs, source, openHere](const platform::ScriptResult &result) {
            auto wc = weak.lock();
            if (!wc)
                return;
            if (auto at = ReaderDropText::railIndex(textOf(result)))
                wc->insertDroppedPDFs(pdfs, *at, source);
            else
                openHere(*wc, paths);
        });
}

// Gathers the dropped files into one document, asks for confirmation and only then starts the edit
// of the target file.
void ReviewWC::insertDroppedPDFs(const std::vector<std::string> &paths, std::int64_t at,
                                 const std::string &into) {
    const std::string name = fs::path(into).filename().string();
    std::vector<PdfDocumentRef> docs;
    for (const auto &p : paths) {
        auto opened = PdfDocument::open(p);
        // A file that does not open is left out without a message, and the page count in the
        // question covers only those that did.
        if (opened.status == platform::pdf::OpenStatus::Ok && opened.document)
            docs.push_back(opened.document);
    }
    if (docs.empty())
        return;
    PdfDocumentRef material;
    if (docs.size() == 1) {
        material = docs.front();
    } else {
        // The list borrows plain pointers; docs owns the documents and must outlive the merge.
        std::vector<const PdfDocument *> list;
        for (const auto &d : docs)
            list.push_back(d.get());
        material = pgMerge(list);
    }
    const int n = material->pageCount();
    if (n < 1)
        return;
    const std::string count = PageOpQuery::countText(n);
    // Clamped before it is narrowed: -3 becomes 0 and 5000000000 becomes 2147483647. The target's
    // page count plays no part here.
    const int index =
        static_cast<int>(std::clamp<std::int64_t>(at, 0, std::numeric_limits<int>::max()));
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    // The answer may come much later, so the closure keeps the material itself but the window only
    // weakly. If the window has closed by then, nothing is inserted.
    confirmFileOp(
        "insert", "Insert", "Insert " + count + " into \u201c" + name + "\u201d?",
        "This adds the dropped pages to the saved file. You can remove them the same way.", nullptr,
        [weak, into, material, index, count] {
            auto wc = weak.lock();
            if (!wc)
                return;
            PageEdit::start(
                *wc, "insertfile", into,
                [material, index](PdfDocumentRef d) {
                    return pgInsertDoc(std::move(d), *material, index);
                },
                "Inserted " + count);
        });
}
