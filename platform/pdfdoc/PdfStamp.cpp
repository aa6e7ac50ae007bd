/*
 * Writes a copy of a PDF with a label on each page that has an area, and does the same for a
 * picture by first making it a one-page PDF. Paths and bytes meet in stampOpened, which opens the
 * source and hands it to stampDocument. That turns each page upright with its lower left corner at
 * 0,0, so label placement need not know about rotation or box offsets. The pages then move under a
 * new page tree and catalog. Label text goes through toWinAnsi first; widths, placement and
 * drawing all work on those one-byte codes.
 */
#include "platform/pdfdoc/PdfStamp.h"

#include "platform/FileIO.h"
#include "platform/image/ImageCodec.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/pdfdoc/QpdfContent.h"
#include "platform/pdfdoc/QpdfFileWrite.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace platform::pdf {

namespace {

using QOH = QPDFObjectHandle;

// Advance widths of Helvetica-Bold for WinAnsi codes, in thousandths of the
// font size (its standard metrics); 0 where the code shows nothing.
constexpr unsigned short kWidths[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,
    975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,
    333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584, 0,
    556, 0, 278, 556, 500, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0, 611, 0,
    0, 278, 278, 500, 500, 350, 556, 1000, 333, 1000, 556, 333, 944, 0, 500, 667,
    278, 333, 556, 556, 556, 556, 280, 556, 333, 737, 370, 556, 584, 333, 737, 333,
    400, 584, 333, 333, 333, 611, 556, 278, 333, 333, 365, 556, 834, 834, 834, 611,
    722, 722, 722, 722, 722, 722, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,
    556, 556, 556, 556, 556, 556, 889, 556, 556, 556, 556, 556, 278, 278, 278, 278,
    611, 611, 611, 611, 611, 611, 611, 584, 611, 611, 611, 611, 611, 556, 611, 556,
};
// Thousandths of the font size, like the widths: at size 10 the label reaches 7.18 above its
// baseline and 2.07 below.
constexpr double kAscent = 718, kDescent = 207;

// Windows-1252 codes 0x80..0x9F and the characters they stand for (five codes
// stand for nothing).
struct HighCode {
    char32_t ch;
    unsigned char code;
};
constexpr HighCode kHighCodes[] = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85},
    {0x2020, 0x86}, {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A},
    {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92},
    {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97},
    {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C},
    {0x017E, 0x9E}, {0x0178, 0x9F},
};

// Codes equal the character in the two ranges tested first, so é (U+00E9) is 0xE9, while €
// (U+20AC) comes from the table as 0x80. Control characters, including U+007F to U+009F, give -1.
int winAnsiCode(char32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    for (const auto& h : kHighCodes) {
        if (h.ch == c) return h.code;
    }
    return -1;
}

// The next code point of well-formed UTF-8 at `at`, or -1 for a malformed
// sequence (stray or missing continuation bytes, overlong forms, surrogates).
long nextCodePoint(std::string_view s, size_t& at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b = byte(at);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) return -1;
    // Example: for E2 82 AC the first byte leaves 2, the second makes it 0x82 and the third
    // 0x20AC, the euro sign.
    long cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int i = 1; i <= extra; ++i) {
        if (at + i >= s.size() || (byte(at + i) & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    static const long minimum[] = {0, 0x80, 0x800, 0x10000};
    // The minimum for each length rejects overlong forms: C0 AF decodes to 0x2F, which is below
    // the 0x80 that two bytes must reach.
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    at += static_cast<size_t>(extra) + 1;
    return cp;
}

// Hex form needs no escaping of parentheses or backslashes and keeps codes above 0x7F readable in
// the stream: "A1" becomes <4131>.
std::string hexString(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "<";
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    out.push_back('>');
    return out;
}

// Reads only the page's own entry, so callers push inherited attributes down first. A box without
// area is returned as it is; callers test for that.
std::optional<Rect> mediaBox(QOH page) {
    QOH box = page.getKey("/MediaBox");
    if (!box.isArray() || box.getArrayNItems() != 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        QOH item = box.getArrayItem(i);
        if (!item.isNumber()) return std::nullopt;
        v[i] = item.getNumericValue();
        if (!std::isfinite(v[i])) return std::nullopt;
    }
    // The corners may be stored in either order: 612 792 0 0 gives the same box as 0 0 612 792.
    return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// The matrix that takes the page's user space to the upright page as
// displayed, whose lower left corner is 0,0.
std::string uprightMatrix(const Rect& box, int rotation) {
    double w = box.width(), h = box.height(), x0 = box.x0, y0 = box.y0;
    double a = 1, b = 0, c = 0, d = 1, e = -x0, f = -y0;
    // Example with the box 0 0 612 792 and rotation 90: the matrix is 0 -1 1 0 0 612. The corner
    // 0,0 goes to 0,612, the top left of a page now 792 wide and 612 high.
    switch (rotation) {
    case 90: a = 0, b = -1, c = 1, d = 0, e = -y0, f = w + x0; break;
    case 180: a = -1, b = 0, c = 0, d = -1, e = w + x0, f = h + y0; break;
    case 270: a = 0, b = 1, c = -1, d = 0, e = h + y0, f = -x0; break;
    default: break;
    }
    return num(a) + " " + num(b) + " " + num(c) + " " + num(d) + " " + num(e) + " " + num(f) + " cm";
}

// Both are indirect objects made once per document, so the pages refer to them instead of each
// holding a copy. `halo` is set only when the style asks for one.
struct LabelResources {
    QOH font;
    QOH halo; // ExtGState with the halo's opacity
};

std::string labelContent(const std::string& winAnsi, double width, double height, const StampStyle& style,
                         const std::string& font, const std::string& gstate) {
    double size = style.fontSize;
    StampOrigin at = stampOrigin(helveticaBoldWidth(winAnsi, size), width, height, style);
    std::string show = "BT /" + font.substr(1) + " " + num(size) + " Tf " + num(at.x) + " " + num(at.y) + " Td " +
                       hexString(winAnsi) + " Tj ET\n";
    std::string out;
    if (style.halo) {
        // The halo is the label itself, stroked in white under the filled one
        // at the same spot: text extraction folds the two into one.
        double o = std::max(0.09 * size, 0.6);
        // A stroke is centred on the outline, so a width of 2 * o shows o outside the letters.
        // Size 10 gives o = 0.9 and a width of 1.8; at size 6 the floor of 0.6 applies and the
        // width is 1.2. q and Q keep the opacity and stroke mode away from the filled label.
        out += "q /" + gstate.substr(1) + " gs 1 1 1 RG " + num(2 * o) + " w 1 j 1 Tr " + show + "Q\n";
    }
    out += "q 0.08 0.09 0.11 rg 0 Tr " + show + "Q\n";
    return out;
}

// Stamps every page of `q` with a positive area, drops the others and
// everything but the pages, and writes the result to `fd`.
StampOutcome stampDocument(QPDF& q, int fd, const std::function<std::string(int)>& label, const StampStyle& style) {
    StampOutcome outcome;
    QPDFPageDocumentHelper pages(q);
    // Visible annotations (form fields, stamps, notes) become page content,
    // so the copy shows what the source showed.
    try {
        // Has to precede flattening, which draws the appearances that exist. An exception in
        // either step does not stop the stamping.
        QPDFAcroFormDocumentHelper(q).generateAppearancesIfNeeded();
    } catch (const std::exception&) {
    }
    try {
        pages.flattenAnnotations();
    } catch (const std::exception&) {
    }
    // The pages leave their old tree below, and with it whatever box, resources or rotation they
    // only inherited.
    q.pushInheritedAttributesToPage();

    LabelResources res;
    // The font program is not embedded. kWidths holds for exactly this font and encoding, so they
    // have to change together.
    QOH font = QOH::newDictionary();
    font.replaceKey("/Type", QOH::newName("/Font"));
    font.replaceKey("/Subtype", QOH::newName("/Type1"));
    font.replaceKey("/BaseFont", QOH::newName("/Helvetica-Bold"));
    font.replaceKey("/Encoding", QOH::newName("/WinAnsiEncoding"));
    res.font = q.makeIndirectObject(font);
    if (style.halo) {
        QOH gs = QOH::newDictionary();
        gs.replaceKey("/Type", QOH::newName("/ExtGState"));
        gs.replaceKey("/CA", QOH::newReal(0.9, 1));
        gs.replaceKey("/ca", QOH::newReal(0.9, 1));
        res.halo = q.makeIndirectObject(gs);
    }

    // Created empty so that each page can name it as its parent; it is filled in after the loop,
    // when the number of pages is known.
    QOH tree = q.makeIndirectObject(QOH::newDictionary());
    QOH kids = QOH::newArray();
    // Counts stamped pages, not source pages, so labels have no gaps: with three pages of which
    // the second has no area, the label function is asked for 0 and 1.
    int written = 0;
    for (auto& helper : pages.getAllPages()) {
        QOH page = helper.getObjectHandle();
        auto box = mediaBox(page);
        if (!box || !(box->width() > 0) || !(box->height() > 0)) continue;
        int rotation = rotationOf(page);
        // Width and height as displayed: a 612 by 792 page with rotation 90 is 792 wide and 612
        // high.
        bool quarter = rotation == 90 || rotation == 270;
        double w = quarter ? box->height() : box->width();
        double h = quarter ? box->width() : box->height();

        // Nothing has gone to `fd` yet when a label fails here, since writing starts after the
        // last page.
        auto text = toWinAnsi(label(written));
        if (!text) {
            outcome.failure = StampFailure::WriteFailed;
            outcome.reason = "The label cannot be set in the label font.";
            return outcome;
        }
        QOH resources = page.getKey("/Resources");
        if (!resources.isDictionary()) {
            resources = QOH::newDictionary();
            page.replaceKey("/Resources", resources);
        }
        std::string fontName = resourceName(resources, "/Font", "/QmBatesFont", res.font);
        std::string gsName = style.halo ? resourceName(resources, "/ExtGState", "/QmBatesHalo", res.halo) : "";

        // The page's own content is drawn through the upright matrix, and Q ends that before the
        // label. The label is therefore placed in the new coordinates directly.
        helper.addPageContents(q.newStream("q " + uprightMatrix(*box, rotation) + "\n"), true);
        helper.addPageContents(q.newStream("\nQ\n" + labelContent(*text, w, h, style, fontName, gsName)), false);

        // The matrix above already contains the turn and the offset, so the box starts at 0,0 and
        // /Rotate goes; keeping it would turn the page twice. The other boxes are in the old
        // coordinates, and /StructParents points into a structure tree the new catalog does not
        // have.
        page.replaceKey("/MediaBox", QOH::newArray(QOH::Rectangle(0, 0, w, h)));
        for (const char* key : {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox", "/Rotate", "/Annots", "/AA",
                                "/B", "/Thumb", "/StructParents", "/Tabs"}) {
            page.removeKey(key);
        }
        page.replaceKey("/Parent", tree);
        kids.appendItem(page);
        ++written;
    }
    if (written == 0) {
        outcome.failure = StampFailure::NoPages;
        outcome.reason = "The document has no page with an area.";
        return outcome;
    }
    tree.replaceKey("/Type", QOH::newName("/Pages"));
    tree.replaceKey("/Kids", kids);
    tree.replaceKey("/Count", QOH::newInteger(written));
    // With a fresh catalog, outlines, names, the form and document actions are no longer reachable
    // from the trailer, and qpdf writes only what is reachable.
    QOH catalog = QOH::newDictionary();
    catalog.replaceKey("/Type", QOH::newName("/Catalog"));
    catalog.replaceKey("/Pages", tree);
    QOH trailer = q.getTrailer();
    trailer.replaceKey("/Root", q.makeIndirectObject(catalog));
    trailer.removeKey("/Info");
    // qpdf keeps its own list of pages, which still reflects the old tree until it is refreshed.
    q.updateAllPagesCache();

    // By default the writer carries the source's encryption over to the copy; this turns that off.
    std::string reason = writeQpdfToFd(q, fd, [](QPDFWriter& writer) { writer.setPreserveEncryption(false); });
    if (!reason.empty()) {
        outcome.failure = StampFailure::WriteFailed;
        outcome.reason = reason;
        return outcome;
    }
    outcome.pages = written;
    return outcome;
}

enum class Source { Path, Bytes };

// Opens a PDF for stamping; the outcome tells why it did not open.
std::unique_ptr<QPDF> openForStamp(const std::string& pathOrBytes, Source kind, StampOutcome& outcome) {
    auto q = std::make_unique<QPDF>();
    try {
        q->setSuppressWarnings(true);
        if (kind == Source::Path) {
            q->processFile(pathOrBytes.c_str());
        } else {
            // qpdf reads from this buffer for as long as the object lives, so the caller's string
            // has to outlive the returned document.
            q->processMemoryFile("picture", pathOrBytes.data(), pathOrBytes.size());
        }
        // Walks the page tree now, so that a broken one is reported as a source that does not open
        // and not halfway through stamping.
        q->getAllPages();
        return q;
    } catch (const QPDFExc& e) {
        // A missing password is told apart from damage. This handler must stay ahead of the
        // general one, which would catch the same exception.
        outcome.failure = e.getErrorCode() == qpdf_e_password ? StampFailure::Locked : StampFailure::Unreadable;
        outcome.reason = e.getMessageDetail();
    } catch (const std::exception& e) {
        outcome.failure = StampFailure::Unreadable;
        outcome.reason = e.what();
    }
    return nullptr;
}

StampOutcome stampOpened(const std::string& pathOrBytes, Source kind, int fd,
                         const std::function<std::string(int)>& label, const StampStyle& style) {
    StampOutcome outcome;
    auto q = openForStamp(pathOrBytes, kind, outcome);
    if (!q) return outcome;
    try {
        // Exceptions after opening, including one thrown by the label function, are reported as an
        // unreadable source.
        return stampDocument(*q, fd, label, style);
    } catch (const std::exception& e) {
        outcome.failure = StampFailure::Unreadable;
        outcome.reason = e.what();
        return outcome;
    }
}

} // namespace

std::optional<std::string> toWinAnsi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();) {
        long cp = nextCodePoint(utf8, at);
        int code = cp < 0 ? -1 : winAnsiCode(static_cast<char32_t>(cp));
        // One character that cannot be set rejects the whole text, so a label is never shortened
        // silently. An empty text gives an empty result, not none.
        if (code < 0) return std::nullopt;
        out.push_back(static_cast<char>(code));
    }
    return out;
}

// The codes must be those from toWinAnsi, read as unsigned so that 0x80 and above index the table
// properly. Example: "001" at size 10 is 3 * 556 * 10 / 1000 = 16.68.
double helveticaBoldWidth(std::string_view winAnsi, double size) {
    double units = 0;
    for (unsigned char c : winAnsi) units += kWidths[c];
    return units * size / 1000.0;
}

double helveticaBoldAscent(double size) { return kAscent * size / 1000.0; }
double helveticaBoldDescent(double size) { return kDescent * size / 1000.0; }

// Gives the start of the baseline. Example for bottom right, size 10, margin 20, a page 612 wide
// and a label 16.68 wide: x = 612 - 20 - 16.68 = 575.32 and y = 20 + 2.07 = 22.07, so descenders
// rest on the margin.
StampOrigin stampOrigin(double labelWidth, double width, double height, const StampStyle& style) {
    double m = style.margin, a = helveticaBoldAscent(style.fontSize), d = helveticaBoldDescent(style.fontSize);
    double x = style.horizontal == StampStyle::Horizontal::Right    ? width - m - labelWidth
               : style.horizontal == StampStyle::Horizontal::Center ? (width - labelWidth) / 2
                                                                    : m;
    double y = style.vertical == StampStyle::Vertical::Bottom ? m + d : height - m - a;
    // Keeps the label 2 units inside the page when the margin is too large. The lower limit is
    // applied last and wins: a label 150 wide on a page 100 wide starts at 2 and runs off the
    // right side.
    x = std::max(std::min(x, width - labelWidth - 2), 2.0);
    y = std::max(std::min(y, height - a - 2), 2.0);
    return {x, y};
}

std::optional<int> stampablePageCount(const std::string& path) {
    StampOutcome ignored;
    auto q = openForStamp(path, Source::Path, ignored);
    if (!q) return std::nullopt;
    try {
        q->pushInheritedAttributesToPage();
        int count = 0;
        for (QOH page : q->getAllPages()) {
            auto box = mediaBox(page);
            // The same test as in stampDocument, so the count matches the number of labels it asks
            // for; change both together.
            if (box && box->width() > 0 && box->height() > 0) ++count;
        }
        return count;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

StampOutcome stampPdf(const std::string& source, int fd, const std::function<std::string(int)>& label,
                      const StampStyle& style) {
    return stampOpened(source, Source::Path, fd, label, style);
}

StampOutcome stampImage(const std::string& source, int fd, const std::string& label, const StampStyle& style) {
    StampOutcome outcome;
    // Preset for the early returns below; once the picture is a PDF, the result comes from
    // stampOpened.
    outcome.failure = StampFailure::Unreadable;
    auto bytes = FileIO::read(source);
    if (!bytes) {
        outcome.reason = "The picture could not be read.";
        return outcome;
    }
    PageImage picture;
    int width = 0, height = 0;
    auto info = image::probe(*bytes);
    // A JPEG is passed on in its encoded form, which avoids decoding it and losing quality; other
    // formats are decoded to pixels.
    if (info && info->format == image::Format::Jpeg && info->width > 0 && info->height > 0) {
        width = info->width;
        height = info->height;
        picture.jpeg = std::move(*bytes);
    } else {
        auto bitmap = image::decode(*bytes);
        if (!bitmap || bitmap->empty()) {
            outcome.reason = "The picture does not decode.";
            return outcome;
        }
        width = bitmap->width;
        height = bitmap->height;
        picture.bitmap = std::move(*bitmap);
    }
    auto document = PdfDocument::createEmpty();
    auto inserted = document->insertImagePage(0, picture, width, height);
    std::string reason;
    // `reason` is filled only by this step, so the message below is taken from whichever of the
    // two failed.
    auto pdf = inserted ? document->bytes(&reason) : std::nullopt;
    if (!pdf) {
        outcome.reason = inserted ? reason : inserted.reason;
        return outcome;
    }
    // `pdf` lives until this call returns, as reading from memory requires. The label function
    // ignores the page index because there is a single page.
    return stampOpened(*pdf, Source::Bytes, fd, [&](int) { return label; }, style);
}

} // namespace platform::pdf
