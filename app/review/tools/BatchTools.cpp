/*
 * Turns chosen files into new output files and folders. The selection functions narrow a list of
 * paths to usable inputs; the step and combining functions then have PageTools do the page work
 * and pass the result to published(), the one route by which output reaches the disk. Failure
 * travels as an empty optional or a null document: the single-file steps and toImages() skip such
 * a file, while merge() and imagesToPdf() give up as a whole. The caller keeps the tallies of a
 * batch and hands them to batchSentence().
 */
#include "app/review/tools/BatchTools.h"

#include "app/pagecommands/PageTools.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/PageOpsNewFiles.h"
#include "app/support/OpenExts.h"
#include "platform/FileIO.h"

#include <algorithm>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using platform::pdf::OpenStatus;
using platform::pdf::PdfDocument;
using platform::pdf::PdfDocumentRef;

namespace BatchTools {
namespace {

// The error_code overload makes a missing or unreachable path count as "not a file" instead of
// throwing in the middle of a selection.
bool isFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The document, or nothing when it does not open or needs a password.
PdfDocumentRef openDoc(const std::string& path) {
    auto opened = PdfDocument::open(path);
    return opened.status == OpenStatus::Ok ? opened.document : nullptr;
}

// Drops the folder and the last extension only: "/a/report.v2.pdf" gives "report.v2".
std::string stemOf(const std::string& path) { return fs::path(path).stem().string(); }

// Returns the path reported by the publishing call rather than the one in the item, so callers
// pass on where the output really landed.
std::optional<std::string> published(const PageTools::NewItem& item) {
    auto result = PageTools::publishNew(item);
    if (!result.ok) return std::nullopt;
    return result.path;
}

// The singular text carries its own number, so it is returned untouched: 1 gives "1 compressed
// copy", 3 gives "3 compressed copies".
std::string plural(int n, const std::string& one, const std::string& many) {
    return n == 1 ? one : std::to_string(n) + " " + many;
}

} // namespace

const std::vector<std::string>& imageExts() {
    // Built once and returned by reference, so callers may keep the reference for the life of the
    // program.
    static const std::vector<std::string> exts{"png", "jpg", "jpeg", "heic", "heif",
                                               "tif", "tiff", "gif", "bmp", "webp"};
    return exts;
}

std::vector<std::string> pdfSelection(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    // The extension is compared first, so the file system is asked only about paths that could
    // qualify. A path listed twice stays listed twice.
    for (const auto& p : paths)
        if (OpenExts::extensionOf(p) == "pdf" && isFile(p)) out.push_back(p);
    return out;
}

std::vector<std::string> imageSelection(const std::vector<std::string>& paths) {
    const auto& exts = imageExts();
    std::vector<std::string> out;
    for (const auto& p : paths)
        if (std::find(exts.begin(), exts.end(), OpenExts::extensionOf(p)) != exts.end() && isFile(p))
            out.push_back(p);
    return out;
}

// The preset supplies a complete set of options and the two flags are then written over it, so the
// caller's choices win whatever the preset holds for them.
PDFCompressOptions compressOptions(const std::string& preset, bool grayscale, bool strip) {
    PDFCompressOptions options = preset == "lossless"   ? PDFCompressOptions::lossless
                                 : preset == "high"     ? PDFCompressOptions::highQuality
                                 : preset == "small"    ? PDFCompressOptions::small
                                 : preset == "smallest" ? PDFCompressOptions::smallest
                                                        : PDFCompressOptions::balanced;
    options.grayscale = grayscale;
    options.stripMetadata = strip;
    return options;
}

std::optional<std::string> compressStep(const std::string& pdf, const PDFCompressOptions& options) {
    // The opened document is dropped at once: this is a gate that turns away locked or damaged
    // files. The compression below works on the raw bytes read from the path.
    if (!openDoc(pdf)) return std::nullopt;
    auto bytes = platform::FileIO::read(pdf);
    if (!bytes) return std::nullopt;
    // No result means the file is skipped, and this is settled before an output name is looked
    // for.
    auto smaller = PageTools::compress(*bytes, kMinSaving, options);
    if (!smaller) return std::nullopt;
    return published(PageTools::NewItem::file(PageTools::newFileBeside(pdf, "(compressed)", "pdf"),
                                              PageTools::Payload::bytes(std::move(smaller->data))));
}

std::optional<std::string> splitStep(const std::string& pdf) {
    auto doc = openDoc(pdf);
    // A one-page file would only be duplicated, so it counts as skipped.
    if (!doc || doc->pageCount() < 2) return std::nullopt;
    auto parts = PageTools::split(*doc, {});
    if (!parts) return std::nullopt;
    const std::string stem = stemOf(pdf);
    // The naming helper gets the zero-based index together with the total page count, while the
    // loop below runs over the parts that split() returned.
    const int count = doc->pageCount();
    std::vector<std::pair<std::string, PageTools::Payload>> entries;
    for (size_t i = 0; i < parts->size(); ++i)
        entries.emplace_back(PageOpsNewFiles::numberedName(stem, int(i), count, "pdf"),
                             PageTools::Payload::document((*parts)[i]));
    return published(PageTools::NewItem::folder(PageTools::newFileBeside(pdf, "(pages)", ""), std::move(entries)));
}

std::optional<std::string> blankStep(const std::string& pdf) {
    auto doc = openDoc(pdf);
    if (!doc) return std::nullopt;
    // Zero-based indices of the pages to keep, in page order. With 5 pages of which the third is
    // blank this becomes 0, 1, 3, 4; 4 differs from 5, so a copy is made.
    std::vector<int> kept;
    for (int i = 0; i < doc->pageCount(); ++i)
        if (!ReviewWC::pageIsBlank(*doc, i)) kept.push_back(i);
    // Nothing to remove, or nothing would be left.
    if (kept.empty() || int(kept.size()) == doc->pageCount()) return std::nullopt;
    // The reference is moved away here, so doc must not be used after this line; the page count
    // comparisons have to come before it.
    auto cleaned = PageTools::extract(std::move(doc), kept);
    if (!cleaned || cleaned->pageCount() == 0) return std::nullopt;
    return published(PageTools::NewItem::file(PageTools::newFileBeside(pdf, "(no blanks)", "pdf"),
                                              PageTools::Payload::document(cleaned)));
}

// Example: compress with made 1 and skipped 2 gives "Made 1 compressed copy. 2 already compact."
std::string batchSentence(const std::string& op, int made, int skipped) {
    struct Words {
        const char *one, *many, *tail, *none;
    };
    // An operation other than compress or split gets the wording for blank pages, so a new
    // operation needs its own branch here.
    const Words words = op == kCompress ? Words{"1 compressed copy", "compressed copies", " already compact.",
                                                "All selected PDFs are already compact."}
                        : op == kSplit  ? Words{"1 file split into pages", "files split into pages", " skipped.",
                                               "Nothing to split (single-page PDFs)."}
                                        : Words{"1 cleaned copy", "cleaned copies", " had no blank pages.",
                                               "No blank pages found in the selection."};
    // With nothing made, skipped files explain why; with no files counted at all there is no
    // reason to give.
    if (made == 0) return skipped > 0 ? words.none : "Nothing to do.";
    std::string sentence = "Made " + plural(made, words.one, words.many) + ".";
    if (skipped > 0) sentence += " " + std::to_string(skipped) + words.tail;
    return sentence;
}

Combined merge(const std::vector<std::string>& pdfs) {
    std::vector<PdfDocumentRef> docs;
    for (const auto& p : pdfs)
        if (auto doc = openDoc(p)) docs.push_back(doc);
    // Unopened files were left out of docs, so a shorter list reveals that at least one failed.
    // Checking before the merge keeps a partial result from being written.
    if (docs.size() != pdfs.size()) return {{}, kMergeUnreadable, "merge_unreadable"};
    // These are borrowed pointers: docs owns the documents and has to stay alive until the merge
    // call returns.
    std::vector<const PdfDocument*> list;
    for (const auto& d : docs) list.push_back(d.get());
    PdfDocumentRef merged = PageTools::merge(list);
    const int pages = merged ? merged->pageCount() : 0;
    // The first path names the output, and it is read only once the merge has produced pages.
    auto out = merged && pages > 0
                   ? published(PageTools::NewItem::file(PageTools::newFileBeside(pdfs.front(), "(merged)", "pdf"),
                                                        PageTools::Payload::document(merged)))
                   : std::nullopt;
    if (!out) return {{}, kMergeFailed, "merge_failed"};
    return {{*out},
            "Merged " + std::to_string(pdfs.size()) + " PDFs into one " + std::to_string(pages) + "-page file.",
            ""};
}

// The first image names the output, so a list that yields a document must have a first entry. One
// image gets the suffix "(PDF)", several get "(combined)".
Combined imagesToPdf(const std::vector<std::string>& images) {
    PdfDocumentRef doc = PageTools::imagesToPDF(images);
    const int pages = doc ? doc->pageCount() : 0;
    auto out = doc ? published(PageTools::NewItem::file(
                         PageTools::newFileBeside(images.front(), images.size() == 1 ? "(PDF)" : "(combined)", "pdf"),
                         PageTools::Payload::document(doc)))
                   : std::nullopt;
    if (!out) return {{}, kImageUnreadable, ""};
    const size_t n = images.size();
    return {{*out},
            "Made a " + std::to_string(pages) + "-page PDF from " + std::to_string(n) + " image" +
                (n == 1 ? "" : "s") + ".",
            ""};
}

Combined toImages(const std::vector<std::string>& pdfs) {
    Combined result;
    // Counts pages of published folders only, so the closing sentence never includes pages of a
    // PDF that was left out.
    int images = 0;
    for (const auto& pdf : pdfs) {
        auto doc = openDoc(pdf);
        if (!doc || doc->pageCount() == 0) continue;
        const std::string stem = stemOf(pdf);
        const int count = doc->pageCount();
        // Each page is drawn when it is written, so only one picture is held at a time.
        std::vector<std::pair<std::string, PageTools::Payload>> entries;
        // Each closure holds its own reference to the document and its own page index, because it
        // runs during publishing, after this loop has ended. A page that cannot be drawn yields
        // nothing instead of an empty picture.
        for (int i = 0; i < count; ++i) {
            entries.emplace_back(PageOpsNewFiles::numberedName(stem, i, count, "png"),
                                 PageTools::Payload::lazyData([doc, i]() -> std::optional<std::string> {
                                     auto one = PageTools::pageImages(*doc, {i}, kPageImageDpi, false);
                                     if (!one || one->empty()) return std::nullopt;
                                     return std::move(one->front());
                                 }));
        }
        auto folder = published(PageTools::NewItem::folder(PageTools::newFileBeside(pdf, "(images)", ""),
                                                           std::move(entries)));
        // A failed folder does not stop the remaining PDFs.
        if (!folder) continue;
        result.outputs.push_back(*folder);
        images += count;
    }
    const int folders = int(result.outputs.size());
    // Two folders with 3 and 1 pages give "Saved 4 page images from 2 PDFs."
    result.message = images == 0 ? kNoPageImages
                                 : "Saved " + std::to_string(images) + " page image" + (images == 1 ? "" : "s") +
                                       " from " + std::to_string(folders) + " PDF" + (folders == 1 ? "" : "s") + ".";
    return result;
}

} // namespace BatchTools
