#include "app/review/tools/RedactedCopy.h"

#include "app/pdf/Flate.h"
#include "app/pdf/ImageRecompressor.h"
#include "app/pdf/PDFCompressOptions.h"
#include "app/review/core/PageImage.h"
#include "platform/ocr/Ocr.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

using platform::pdf::PdfDocument;
using platform::pdf::Rect;

namespace RedactedCopy {

namespace {

// The page burns its pictures at this resolution (redact-core.js); the copy
// keeps it, which is also the balanced preset's.
constexpr double kBurnScale = 150.0 / 72.0;
// The recogniser reads a page at up to three pixels a point (216 dpi) and 24
// million pixels, as the reader's searchable layer does.
constexpr double kReadPixels = 24'000'000;
constexpr double kMaxReadScale = 3;
// Under a box, a pixel darker than this counts as black; the box's outer
// two pixels are not looked at, where the picture's compression blurs the edge.
constexpr int kBlackLuminance = 80;
constexpr int kBoxInset = 2;
// A page is grey when no more than one pixel in a thousand shows colour,
// and inked (text and lines) when no more than this share of its pixels lie
// between ink and paper; an inked page keeps four shades of grey, enough
// for smoothed letters, in a fraction of a JPEG's bytes and without its
// smudges round the letters.
constexpr int kColourSpread = 24;
constexpr int kInkLevel = 48;
constexpr int kPaperLevel = 208;
constexpr int kInkedMiddlePercent = 20;
constexpr int kInkedBits = 2;
// Every letter of the layer's font is half an em wide, so a word's letters
// spread evenly over its box.
constexpr int kGlyphWidth = 500;
// The word's letters are this share of its box's height, on a baseline this
// share above its bottom: their boxes stay inside the word's, as a text
// reader measures them, with room below for descenders.
constexpr double kSizeShare = 0.75;
constexpr double kBaselineShare = 0.22;

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

// The Windows Latin-1 code of a code point; 0 when it has none.
unsigned char winAnsi(char32_t c) {
    if ((c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff))
        return static_cast<unsigned char>(c);
    static const std::pair<char32_t, unsigned char> extra[] = {
        {0x20ac, 0x80}, {0x201a, 0x82}, {0x0192, 0x83}, {0x201e, 0x84}, {0x2026, 0x85},
        {0x2020, 0x86}, {0x2021, 0x87}, {0x02c6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8a},
        {0x2039, 0x8b}, {0x0152, 0x8c}, {0x017d, 0x8e}, {0x2018, 0x91}, {0x2019, 0x92},
        {0x201c, 0x93}, {0x201d, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97},
        {0x02dc, 0x98}, {0x2122, 0x99}, {0x0161, 0x9a}, {0x203a, 0x9b}, {0x0153, 0x9c},
        {0x017e, 0x9e}, {0x0178, 0x9f}};
    for (const auto &[from, to] : extra)
        if (from == c)
            return to;
    return 0;
}

// The text in the font's encoding: ligatures spelled out, other letters it
// lacks as "?".
std::string encoded(const std::string &utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        const int length = b < 0x80         ? 1
                           : (b >> 5) == 6  ? 2
                           : (b >> 4) == 14 ? 3
                           : (b >> 3) == 30 ? 4
                                            : 1;
        char32_t c = length == 1 ? b : b & (0x7f >> length);
        for (int k = 1; k < length && i + k < utf8.size(); ++k)
            c = (c << 6) | (utf8[i + k] & 0x3f);
        i += length;
        if (c >= 0xfb00 && c <= 0xfb04) {
            static const char *const ligatures[] = {"ff", "fi", "fl", "ffi", "ffl"};
            out += ligatures[c - 0xfb00];
            continue;
        }
        if (c < 0x20)
            continue;
        const unsigned char code = winAnsi(c);
        out += code ? static_cast<char>(code) : '?';
    }
    return out;
}

std::string literal(const std::string &bytes) {
    std::string out = "(";
    for (char c : bytes) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

// The rectangle the letters of a word laid over `rect` may take, as generous
// as any text reader measures them.
Rect inkOf(const Rect &rect) {
    const double h = rect.height();
    return {rect.x0 - 1, rect.y0 - 0.1 * h - 1, rect.x1 + 1, rect.y1 + 1};
}

bool overlaps(const Rect &a, const Rect &b) {
    return std::min(a.x1, b.x1) > std::max(a.x0, b.x0) &&
           std::min(a.y1, b.y1) > std::max(a.y0, b.y0);
}

std::string pageText(const Page &page) {
    std::string text =
        "q " + num(page.widthPt) + " 0 0 " + num(page.heightPt) + " 0 0 cm /Im0 Do Q\n";
    std::string words;
    for (const Word &word : page.words) {
        const std::string bytes = encoded(word.text);
        const double h = word.rect.height(), w = word.rect.width();
        if (bytes.empty() || !(h > 0) || !(w > 0))
            continue;
        const double size = kSizeShare * h;
        const double stretch = 100 * w / (bytes.size() * size * kGlyphWidth / 1000.0);
        words += "/F0 " + num(size) + " Tf " + num(stretch) + " Tz 1 0 0 1 " + num(word.rect.x0) +
                 " " + num(word.rect.y0 + kBaselineShare * h) + " Tm " + literal(bytes) + " Tj\n";
    }
    if (!words.empty())
        text += "BT 3 Tr\n" + words + "ET\n";
    return text;
}

int luminance(const std::uint8_t *p) {
    return (p[0] * 54 + p[1] * 183 + p[2] * 19) >> 8;
}

// How a page is drawn: black text and lines on white (a few pixels grey
// where letters are smoothed), other grey, or colour.
enum class Look { inked, grey, colour };

Look lookOf(const platform::image::Bitmap &picture) {
    const size_t pixels = static_cast<size_t>(picture.width) * picture.height;
    size_t coloured = 0, middle = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const std::uint8_t *p = picture.rgba.data() + i * 4;
        const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
        if (spread > kColourSpread && ++coloured > pixels / 1000)
            return Look::colour;
        const int lum = luminance(p);
        middle += lum > kInkLevel && lum < kPaperLevel;
    }
    return middle * 100 <= pixels * kInkedMiddlePercent ? Look::inked : Look::grey;
}

// An inked page as grey samples of kInkedBits each, rows whole bytes: what
// is nearly white becomes white and nearly black black (the burned picture's
// compression speckles both), with the shades between spread over the
// levels left; packed and compressed.
std::optional<std::string> inkedSamples(const platform::image::Bitmap &picture) {
    static const auto level = [] {
        std::array<std::uint8_t, 256> table{};
        constexpr int top = (1 << kInkedBits) - 1;
        for (int v = 0; v < 256; ++v) {
            const int stretched =
                std::clamp((v - kInkLevel) * 255 / (kPaperLevel - kInkLevel), 0, 255);
            table[v] = static_cast<std::uint8_t>((stretched * top + 127) / 255);
        }
        return table;
    }();
    const size_t rowBytes = (static_cast<size_t>(picture.width) * kInkedBits + 7) / 8;
    std::string packed(rowBytes * picture.height, '\0');
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const size_t bit = static_cast<size_t>(x) * kInkedBits;
            packed[y * rowBytes + bit / 8] |= static_cast<char>(
                level[luminance(picture.pixel(x, y))] << (8 - kInkedBits - bit % 8));
        }
    return Flate::deflate(packed);
}

// A grey or colour page as a JPEG at the balanced preset's quality.
std::optional<std::string> jpegOf(const platform::image::Bitmap &picture, bool grey) {
    PixelImage pixels;
    pixels.width = picture.width;
    pixels.height = picture.height;
    pixels.comps = grey ? 1 : 3;
    const size_t count = static_cast<size_t>(picture.width) * picture.height;
    pixels.px.resize(count * pixels.comps);
    for (size_t i = 0; i < count; ++i) {
        const std::uint8_t *p = picture.rgba.data() + i * 4;
        if (grey)
            pixels.px[i] = static_cast<std::uint8_t>(luminance(p));
        else
            std::copy(p, p + 3, pixels.px.begin() + i * 3);
    }
    return ImageRecompressor::encodeJPEG(pixels, PDFCompressOptions::balanced.jpegQuality);
}

// Whether every pixel well inside the box (points on a page `heightPt` high)
// is black in the picture made at `scale`.
bool blackUnder(const platform::image::Bitmap &picture, const Rect &box, double heightPt,
                double scale) {
    const int x0 = std::max(0, static_cast<int>(std::ceil(box.x0 * scale)) + kBoxInset);
    const int x1 =
        std::min(picture.width, static_cast<int>(std::floor(box.x1 * scale)) - kBoxInset);
    const int y0 =
        std::max(0, static_cast<int>(std::ceil((heightPt - box.y1) * scale)) + kBoxInset);
    const int y1 = std::min(picture.height,
                            static_cast<int>(std::floor((heightPt - box.y0) * scale)) - kBoxInset);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t *p = picture.pixel(x, y);
            if (((p[0] * 54 + p[1] * 183 + p[2] * 19) >> 8) > kBlackLuminance)
                return false;
        }
    return true;
}

// The picture with the boxes white, a pixel round: the recogniser then
// sees a gap where a box is, not a blot it might join to the next word.
void whitenBoxes(platform::image::Bitmap &picture, const std::vector<Rect> &boxes, double heightPt,
                 double scale) {
    for (const Rect &box : boxes) {
        const int x0 = std::max(0, static_cast<int>(std::floor(box.x0 * scale)) - 1);
        const int x1 = std::min(picture.width, static_cast<int>(std::ceil(box.x1 * scale)) + 1);
        const int y0 = std::max(0, static_cast<int>(std::floor((heightPt - box.y1) * scale)) - 1);
        const int y1 =
            std::min(picture.height, static_cast<int>(std::ceil((heightPt - box.y0) * scale)) + 1);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                std::fill_n(picture.rgba.data() + (static_cast<size_t>(y) * picture.width + x) * 4,
                            3, 255);
    }
}

// The words of the recognised lines in points; a line told without its
// words has them spread over its box by their length.
std::vector<Word> wordsOf(const std::vector<platform::ocr::Line> &lines, double widthPt,
                          double heightPt) {
    auto rect = [&](double x, double y, double w, double h) {
        return Rect{x * widthPt, y * heightPt, (x + w) * widthPt, (y + h) * heightPt};
    };
    std::vector<Word> words;
    for (const auto &line : lines) {
        if (!line.words.empty()) {
            for (const auto &word : line.words)
                words.push_back({word.text, rect(word.x, word.y, word.width, word.height)});
            continue;
        }
        std::vector<std::string> parts;
        size_t letters = 0;
        for (size_t at = 0; at <= line.text.size();) {
            size_t end = std::min(line.text.find(' ', at), line.text.size());
            if (end > at)
                parts.push_back(line.text.substr(at, end - at)), letters += end - at + 1;
            at = end + 1;
        }
        double x = line.x;
        for (const auto &part : parts) {
            const double share = line.width * part.size() / letters;
            words.push_back({part, rect(x, line.y, share, line.height)});
            x += line.width * (part.size() + 1) / letters;
        }
    }
    return words;
}

} // namespace

std::string write(const std::vector<Page> &pages) {
    std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<size_t> offsets;
    auto object = [&](size_t n, const std::string &head, const std::string *stream = nullptr) {
        if (offsets.size() <= n)
            offsets.resize(n + 1);
        offsets[n] = out.size();
        out += std::to_string(n) + " 0 obj\n" + head;
        if (stream)
            out += "\nstream\n" + *stream + "\nendstream";
        out += "\nendobj\n";
    };
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i)
        kids += (i ? " " : "") + std::to_string(4 + i * 3) + " 0 R";
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2,
           "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    std::string widths;
    for (int c = 32; c <= 255; ++c)
        widths += (c > 32 ? " " : "") + std::to_string(kGlyphWidth);
    object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
              "/FirstChar 32 /LastChar 255 /Widths [" +
                  widths + "] >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        const Page &page = pages[i];
        const size_t n = 4 + i * 3;
        object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(page.widthPt) + " " +
                      num(page.heightPt) + "] /Resources << /XObject << /Im0 " +
                      std::to_string(n + 2) + " 0 R >> /Font << /F0 3 0 R >> >> /Contents " +
                      std::to_string(n + 1) + " 0 R >>");
        const std::string text = pageText(page);
        const auto packed = Flate::deflate(text);
        const std::string &content = packed ? *packed : text;
        object(n + 1,
               "<< /Length " + std::to_string(content.size()) +
                   (packed ? " /Filter /FlateDecode" : "") + " >>",
               &content);
        const bool jpeg = page.bits == 8;
        object(n + 2,
               "<< /Type /XObject /Subtype /Image /Width " + std::to_string(page.width) +
                   " /Height " + std::to_string(page.height) + " /ColorSpace /" +
                   (page.grey || !jpeg ? "DeviceGray" : "DeviceRGB") + " /BitsPerComponent " +
                   std::to_string(jpeg ? 8 : page.bits) + " /Filter /" +
                   (jpeg ? "DCTDecode" : "FlateDecode") + " /Length " +
                   std::to_string(page.picture.size()) + " >>",
               &page.picture);
    }
    const size_t count = 4 + pages.size() * 3;
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(count) + "\n0000000000 65535 f \n";
    for (size_t n = 1; n < count; ++n) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[n]);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(count) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

Made make(const std::string &pageCopy, const std::vector<RedactionCheck::Box> &boxes,
          const Progress &progress) {
    auto opened = PdfDocument::openBytes(pageCopy);
    if (opened.status != platform::pdf::OpenStatus::Ok || !opened.document)
        return {std::nullopt, "the copy does not open as a PDF"};
    PdfDocument &doc = *opened.document;
    const int total = doc.pageCount();
    std::vector<Page> pages;
    pages.reserve(total);
    for (int i = 0; i < total; ++i) {
        if (progress && !progress(i, total))
            return {std::nullopt, "stopped"};
        const std::string which = "page " + std::to_string(i + 1);
        // The page burned upright, so its points are those the boxes name.
        auto size = doc.box(i, platform::pdf::PageBox::Media);
        if (!doc.setRotation(i, 0) || !size || !(size->width() > 0) || !(size->height() > 0))
            return {std::nullopt, which + " of the copy has no size"};
        const double widthPt = size->width(), heightPt = size->height();
        auto picture = renderPageImage(doc, i, kBurnScale, platform::pdf::PageBox::Media);
        if (!picture)
            return {std::nullopt, which + " of the copy does not render"};
        std::vector<Rect> onPage;
        for (const auto &box : boxes) {
            if (box.page != i + 1)
                continue;
            if (!blackUnder(*picture, box.rect, heightPt, kBurnScale))
                return {std::nullopt, "a box on " + which + " is not black in its picture"};
            onPage.push_back(box.rect);
        }
        const double readScale =
            std::min(std::sqrt(kReadPixels / (widthPt * heightPt)), kMaxReadScale);
        std::vector<Word> words;
        auto read = renderPageImage(doc, i, readScale, platform::pdf::PageBox::Media);
        if (read)
            whitenBoxes(*read, onPage, heightPt, readScale);
        if (read)
            if (auto lines = platform::ocr::recognizer()->recognize(
                    *read, static_cast<int>(std::lround(72 * readScale))))
                for (auto &word : wordsOf(*lines, widthPt, heightPt))
                    if (std::none_of(onPage.begin(), onPage.end(), [&](const Rect &box) {
                            return overlaps(inkOf(word.rect), box);
                        }))
                        words.push_back(std::move(word));
        const Look look = lookOf(*picture);
        auto encoded =
            look == Look::inked ? inkedSamples(*picture) : jpegOf(*picture, look == Look::grey);
        if (!encoded)
            return {std::nullopt, which + " of the copy does not encode"};
        pages.push_back({std::move(*encoded), picture->width, picture->height, look != Look::colour,
                         look == Look::inked ? kInkedBits : 8, widthPt, heightPt,
                         std::move(words)});
    }
    if (progress && !progress(total, total))
        return {std::nullopt, "stopped"};
    return {write(pages), {}};
}

} // namespace RedactedCopy
