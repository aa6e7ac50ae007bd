#pragma once
// Our PDF document layer: the page tree, boxes, rotation, links, outline and
// writing come from qpdf; text with positions, search, page labels and
// rendering come from poppler, which reads the document's current bytes.
//
// A PdfDocument may be shared between threads: the calls on one document run
// one at a time (neither qpdf nor poppler is safe for concurrent use of one
// document), so concurrent renders of one document wait for each other.
// Different documents never wait for each other, except that inserting pages
// from another document holds both.
//
// Nothing here throws. qpdf's exceptions are caught at this layer and turned
// into a failed result with a reason.
#include "platform/image/Bitmap.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::pdf {

// A rectangle in PDF points. For boxes and link rectangles: default user space
// (origin bottom left). For text and search results: the page as displayed
// (rotation applied), origin top left, y growing downwards.
struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    bool operator==(const Rect&) const = default;
};

enum class PageBox { Media, Crop, Bleed, Trim, Art };

enum class OpenStatus {
    Ok,
    NotFound,   // no file at the path
    Unreadable, // the file exists but could not be read
    Encrypted,  // needs a password that was not given (or was wrong)
    Damaged,    // not a PDF, or too broken to repair
};

// Where a link or an outline entry leads inside its document.
struct Destination {
    // 0-based index of the target page in the document that holds the link, or
    // nullopt when the target is not a page of that document (a removed page,
    // a page of another document, null).
    std::optional<int> page;
    // True when the destination names a page object at all, in this document
    // or not; false for a destination without a page (null, a number).
    bool refersToPage = false;
    // The view: "XYZ" with left, top, zoom; "Fit"; "FitH" with top; and so on.
    // Absent numbers are NaN.
    std::string fit = "XYZ";
    std::vector<double> args;

    static double none() { return std::numeric_limits<double>::quiet_NaN(); }
};

// An action other than a go-to. Opaque: it can be read (kind, uri) and copied
// into another document's outline, where the layer copies the whole object.
struct ForeignAction {
    std::string kind; // the action's /S, such as "URI" or "Launch"
    std::string uri;  // for "URI"
    std::shared_ptr<const void> native; // layer-private handle
};

// What a link annotation or an outline entry does.
struct Target {
    enum class Kind { None, Destination, GoTo, Other };
    Kind kind = Kind::None;
    Destination destination; // for Destination (own /Dest) and GoTo (go-to action)
    ForeignAction action;    // for Other
};

struct Link {
    Rect rect;
    Target target;
};

struct OutlineItem {
    std::string title;
    bool open = false;
    Target target;
    std::vector<OutlineItem> children;
};

// A position in the outline: the child indices from the root down.
using OutlinePath = std::vector<int>;

struct TextBox {
    std::string text; // UTF-8
    Rect box;
    std::vector<Rect> chars; // one per character of `text` (code points)
    bool spaceAfter = false; // the next word on the line follows after a space
};

struct RenderOptions {
    double scale = 1.0; // pixels per point
    PageBox box = PageBox::Crop;
    int extraRotation = 0; // degrees, a multiple of 90, added to the page's own
    // Largest picture to make; bigger requests fail rather than allocate.
    long long maxPixels = 80'000'000;
    // Most image pixels the page may declare, all its images together: the
    // renderer walks every pixel of an image however small it is drawn, so a
    // page over this fails before anything is decoded.
    long long maxImagePixels = 200'000'000;
};

// Raw pixels or an encoded JPEG for a new image page.
struct PageImage {
    image::Bitmap bitmap; // used when jpeg is empty
    std::string jpeg;
    // How the stored pixels turn upright (EXIF values 1..8): the page draws
    // them turned, so a JPEG keeps its bytes. The page size given with the
    // picture is the upright one.
    int orientation = 1;
};

struct Result {
    bool ok = false;
    std::string reason;
    explicit operator bool() const { return ok; }
    static Result success() { return {true, {}}; }
    static Result failure(std::string why) { return {false, std::move(why)}; }
};

class PdfDocument;
using PdfDocumentRef = std::shared_ptr<PdfDocument>;

struct OpenResult {
    OpenStatus status = OpenStatus::Damaged;
    std::string reason;
    PdfDocumentRef document; // set exactly when status is Ok
};

class PdfDocument {
public:
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Opens a file or bytes. A document damaged in ways qpdf can repair opens
    // with repaired() true; one that cannot be read at all gives Damaged. A
    // document that needs a user password gives Encrypted unless `password`
    // opens it; a document with only an owner password opens without one.
    static OpenResult open(const std::string& path, const std::string& password = {});
    static OpenResult openBytes(std::string bytes, const std::string& password = {});
    // A new document without pages.
    static PdfDocumentRef createEmpty();

    // A separate document made by writing this one to bytes and reading them
    // back; nothing when that fails. Edits of either never reach the other.
    PdfDocumentRef workingCopy() const;

    bool repaired() const;
    bool encrypted() const; // encrypted on disk (opened with or without a password)

    int pageCount() const;
    bool validPage(int index) const { return index >= 0 && index < pageCount(); }
    // The box in default user space, normalized so x0 <= x1 and y0 <= y1. A
    // missing crop box is the media box; missing bleed, trim and art boxes are
    // the crop box. Nothing for an index out of range.
    std::optional<Rect> box(int page, PageBox which = PageBox::Crop) const;
    // The page's /Rotate, normalized to 0, 90, 180 or 270.
    int rotation(int page) const;

    // Text in reading order, UTF-8 ("" for a page without text or out of range).
    std::string text(int page) const;
    std::vector<TextBox> textBoxes(int page) const;
    // Every occurrence of `query` on the page, as rectangles in display space.
    std::vector<Rect> search(int page, const std::string& query, bool caseSensitive = false) const;
    // The page label ("iv", "A-3"), or the page number as text when the document
    // defines none.
    std::string pageLabel(int page) const;

    // Renders the page's box, rotation included, on opaque white. The picture is
    // max(1, round(side * scale)) pixels each way (halves away from zero), the
    // box's sides swapped when the rotation is a quarter turn. Fails for a
    // page out of range, an empty box, a non-finite or non-positive scale, a
    // picture above maxPixels and a page whose images declare more than
    // maxImagePixels.
    std::optional<image::Bitmap> render(int page, const RenderOptions& options = {}) const;

    // Link annotations of a page in the order of its annotation list.
    std::vector<Link> links(int page) const;
    std::vector<OutlineItem> outline() const;

    // ---- Edits. Each returns false (changing nothing) for bad indices. ----

    bool setRotation(int page, int degrees);
    bool setBox(int page, PageBox which, const Rect& rect);
    bool removePage(int page);
    bool exchangePages(int a, int b);
    // Inserts a copy of page `from` (annotations copied too) at index `at`
    // (0..pageCount). Links on the copy keep their targets.
    bool insertPageCopy(int from, int at);
    // Inserts copies of pages of another document at `at`, in order. Links on
    // the copies that pointed at pages of `other` point at nothing afterwards
    // (Destination::page empty); re-point them with setLinkTarget. The other
    // document is not changed. Fails, inserting nothing, when any index is bad.
    Result insertPagesFrom(const PdfDocument& other, const std::vector<int>& pages, int at);
    // Inserts an empty page (no content) with this media box.
    bool insertBlankPage(int at, const Rect& mediaBox);
    // Inserts a page showing the image over the whole page, sized width x height
    // points.
    Result insertImagePage(int at, const PageImage& image, double width, double height);

    // Removes the link at `index` of links(page).
    bool removeLink(int page, int index);
    // Points the link at `destination` (whose page must be a page of this
    // document). When the link had a go-to action it gets a new go-to action,
    // otherwise a destination of its own.
    bool setLinkTarget(int page, int index, const Destination& destination);

    // Removes the outline entry at `path` with its children.
    bool removeOutlineItem(const OutlinePath& path);
    // Clears the entry's destination and action, leaving a heading.
    bool clearOutlineTarget(const OutlinePath& path);
    // Appends an entry (with its children) as the last top-level entry,
    // creating the outline when there is none. Destinations must name pages of
    // this document; Other actions may come from another document's outline().
    bool appendOutlineItem(const OutlineItem& item);

    // ---- Writing ----

    // The whole document as PDF bytes; nothing (with the reason) on failure.
    std::optional<std::string> bytes(std::string* reason = nullptr) const;
    // Writes the whole document to the open file `fd` from its current
    // position, as it is made (never held whole in memory). `fd` stays open;
    // on failure part of the document may have been written.
    Result writeTo(int fd) const;
    enum class WriteMode { NoReplace, Replace };
    // NoReplace fails when anything exists at `path`; Replace writes through a
    // temporary file and a rename, so readers never see a partial file.
    Result write(const std::string& path, WriteMode mode = WriteMode::NoReplace) const;

    struct Impl;

private:
    explicit PdfDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::pdf
