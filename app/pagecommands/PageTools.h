#pragma once
// Page surgery and the publishing of new files. Every edit works on a working
// copy and returns a new document, or nothing when it refuses; the caller's
// document and the file it came from are never changed. A caller that owns a
// document no one else holds (a fresh read of a file) may hand it over instead
// (the PdfDocumentRef&& forms), which spares the copy. Callers word their own
// messages for a refusal. Page positions are 0-based indices.
//
// All functions are synchronous and keep no state; call them off the main
// queue. Each call uses only its own working copies or the document handed
// over, so calls on different threads do not interfere (a document passed by
// reference is only read).
#include "app/pdf/PDFCompressOptions.h"
#include "platform/image/Bitmap.h"
#include "platform/pdfdoc/PdfDocument.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace PageTools {

using platform::pdf::PdfDocument;
using platform::pdf::PdfDocumentRef;

// ---- Surgery ----

// A separate copy made by writing the document to bytes and reading them
// back; nothing when that fails or the copy is locked (needs a password).
PdfDocumentRef working(const PdfDocument& doc);
bool valid(const PdfDocument& doc, int index);

// Removes links that point at pages no longer in the document and outline
// entries that do (an entry with surviving children stays as a heading). Edits
// `doc` in place.
void prune(PdfDocument& doc);

// Rearranges `doc` in place to the page list (indices may repeat; a repeat
// becomes a copy of the page) and prunes it. Returns `doc`, or nothing for an
// empty list or an index out of range (doc is then unchanged).
PdfDocumentRef arrange(PdfDocumentRef doc, const std::vector<int>& list);

// Each edit below comes in two forms: on a working copy of `doc`, or on the
// document handed over, which is edited and returned itself. A refusal of the
// handed-over form may leave that document partly edited: drop it.
PdfDocumentRef extract(const PdfDocument& doc, const std::vector<int>& order);
PdfDocumentRef extract(PdfDocumentRef&& doc, const std::vector<int>& order);
// Refuses a list that is not a permutation of every index.
PdfDocumentRef reorder(const PdfDocument& doc, const std::vector<int>& order);
PdfDocumentRef reorder(PdfDocumentRef&& doc, const std::vector<int>& order);
// `to` is the page's index in the result.
PdfDocumentRef move(const PdfDocument& doc, int from, int to);
PdfDocumentRef move(PdfDocumentRef&& doc, int from, int to);
// The copy goes right after the page.
PdfDocumentRef duplicate(const PdfDocument& doc, int page);
PdfDocumentRef duplicate(PdfDocumentRef&& doc, int page);
// Refuses an empty set, an index out of range, and a set of every page.
PdfDocumentRef deletePages(const PdfDocument& doc, const std::set<int>& pages);
PdfDocumentRef deletePages(PdfDocumentRef&& doc, const std::set<int>& pages);
// Degrees must be a multiple of 90 (negative ones too); rotations are stored
// in 0..359.
PdfDocumentRef rotate(const PdfDocument& doc, const std::set<int>& pages, int degrees);
PdfDocumentRef rotate(PdfDocumentRef&& doc, const std::set<int>& pages, int degrees);
// `at` is clamped into 0..page count; the new page takes the media box of the
// page before it (the first page when inserting at 0), or US Letter when the
// document has no pages.
PdfDocumentRef insertBlank(const PdfDocument& doc, int at);
PdfDocumentRef insertBlank(PdfDocumentRef&& doc, int at);
// Inserts every page of `other` at `at` (clamped), keeping its internal links
// and appending its outline to the end of this one. `other` is only read.
PdfDocumentRef insertDocument(const PdfDocument& doc, const PdfDocument& other, int at);
PdfDocumentRef insertDocument(PdfDocumentRef&& doc, const PdfDocument& other, int at);
// A copy of the first document with the pages of the others appended.
PdfDocumentRef merge(const std::vector<const PdfDocument*>& docs);
// The document read from bytes, arranged to the list.
PdfDocumentRef part(const std::string& bytes, const std::vector<int>& pages);
// Cuts: a part starts at each cut index (de-duplicated, sorted); no cuts means
// every page alone. Nothing for fewer than 2 pages or a cut outside
// 1..page count-1, or when any part fails.
std::optional<std::vector<PdfDocumentRef>> split(const PdfDocument& doc, std::vector<int> cuts);

// Re-points links of pages copied from `source`: pageMap sends a source page
// index to the index of its copy in `doc`. Links to unmapped pages are left
// for prune.
void remapLinks(PdfDocument& doc, const PdfDocument& source, const std::map<int, int>& pageMap);
// Appends the source outline to the end of `into`'s, keeping entries whose
// targets are mapped pages (and web links); entries at unmapped pages are
// dropped with their children.
void graftOutline(const PdfDocument& source, const std::map<int, int>& pageMap, PdfDocument& into);

// ---- New files beside the source ----

// What one output file holds.
struct Payload {
    enum class Kind { Data, Pdf, LazyPdf, LazyData };
    Kind kind = Kind::Data;
    std::string data;
    PdfDocumentRef pdf;
    // Made when the file is written, and released before the next one; nothing
    // means the output failed.
    std::function<PdfDocumentRef()> makePdf;
    std::function<std::optional<std::string>()> makeData;

    static Payload bytes(std::string data);
    static Payload document(PdfDocumentRef pdf);
    static Payload lazyPDF(std::function<PdfDocumentRef()> make);
    static Payload lazyData(std::function<std::optional<std::string>()> make);
};

// What to publish: one file, or a folder of files written in list order.
struct NewItem {
    enum class Kind { File, Folder };
    Kind kind = Kind::File;
    std::string path;
    Payload payload;
    std::vector<std::pair<std::string, Payload>> entries;

    static NewItem file(std::string path, Payload payload);
    static NewItem folder(std::string path, std::vector<std::pair<std::string, Payload>> entries);
};

// A complete sentence for the user.
struct WriteFailure {
    std::string message;
};

struct PublishResult {
    bool ok = false;
    std::string path;      // the item's path on success
    WriteFailure failure;  // on failure
};

inline constexpr const char* kCantWriteInFolder =
    "Quillmar can’t write in that folder. Your original is unchanged.";
inline constexpr const char* kCantMakeFolder =
    "Quillmar couldn’t make the new folder. Your original is unchanged.";
inline constexpr const char* kCantWriteEveryPart =
    "Quillmar couldn’t write every part, so nothing was kept. Your original is unchanged.";
inline constexpr const char* kCantWriteFile =
    "Quillmar couldn’t write the new file. Your original is unchanged.";
inline constexpr const char* kNameAppeared =
    "A file with the planned name appeared, so nothing was done.";
inline constexpr const char* kCantPlaceFile =
    "Quillmar couldn’t put the new file in place. Your original is unchanged.";

// The first free path beside `path`: "<stem> <suffix>.<ext>", then
// "<stem> <suffix> 2.<ext>", 3, ... With an empty ext no extension is added
// (folder names). Checked now only: publishNew refuses a name taken later.
std::string newFileBeside(const std::string& path, const std::string& suffix,
                          const std::string& ext = "pdf");
// Writes bytes to a new file; false on any failure, an existing file included.
bool writeNew(const std::string& bytes, const std::string& path);
// Builds the output in a hidden stage folder beside the target and moves it
// into place with one rename that never replaces anything. On failure nothing
// new is left at the target and the stage folder is gone.
PublishResult publishNew(const NewItem& item);

// One page per image (JPEG, PNG, TIFF, GIF, BMP, HEIC or WebP; the first
// page or frame), in order, each page the upright image's pixel size in
// points, the recorded orientation kept; nothing when the list is empty or
// any image cannot be read.
PdfDocumentRef imagesToPDF(const std::vector<std::string>& paths);

// The most pixels one page image may have; larger requests fail.
inline constexpr long long kMaxPageImagePixels = 80'000'000;

// One encoded image (JPEG at quality 90 or PNG) per listed page, in list order;
// an empty list means every page. Nothing when a page is out of range, the
// resolution is not a positive finite number, a page would exceed
// kMaxPageImagePixels, or any render or encoding fails.
std::optional<std::vector<std::string>> pageImages(const PdfDocument& doc, std::vector<int> pages,
                                                   double dpi, bool jpeg);

// ---- Compression ----

// A smaller copy and the sizes it was judged by.
struct Compressed {
    std::string data;
    long long inSize = 0;
    long long outSize = 0;
};

// Names a file for the file form of compress.
struct FileAt {
    std::string path;
};

// A copy at most (1 - minSaving) of the input's size; nothing for empty input,
// any compression failure (unreadable, password protected) or too small a saving.
std::optional<Compressed> compress(const std::string& bytes, double minSaving = 0.1,
                                   const PDFCompressOptions& options = PDFCompressOptions::balanced);
// The document's current bytes, as above.
std::optional<Compressed> compress(const PdfDocument& doc, double minSaving = 0.1,
                                   const PDFCompressOptions& options = PDFCompressOptions::balanced);
// The file's bytes with the balanced preset; nothing when the file cannot be read.
std::optional<Compressed> compress(const FileAt& file, double minSaving);

} // namespace PageTools
