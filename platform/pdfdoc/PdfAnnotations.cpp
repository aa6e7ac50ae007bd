/*
 * Reads annotation dictionaries straight from the PDF objects with qpdf, and picks page text by
 * position from the text boxes and page geometry a PdfDocument hands out. annotationsByPage
 * serializes the document, parses those bytes in a QPDF of its own, and lets pageAnnotations turn
 * /Annots entries into plain structs. PageText works in two steps: read takes a snapshot of boxes,
 * crop box and rotation, and inRect then answers queries from that snapshot without touching the
 * document again.
 */
#include "platform/pdfdoc/PdfAnnotations.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <exception>

namespace platform::pdf {

namespace {

using QOH = QPDFObjectHandle;

std::string textOf(QOH dict, const char *key) {
    QOH value = dict.getKey(key);
    return value.isString() ? value.getUTF8Value() : std::string();
}

std::string subtypeOf(QOH dict) {
    QOH value = dict.getKey("/Subtype");
    if (value.isName())
        return value.getName().substr(1);
    if (value.isString())
        return value.getUTF8Value();
    return {};
}

// The two corners may be stored in either order, so each axis is sorted: [300 700 100 650] becomes
// x 100..300, y 650..700. A short array or a non-number among the first four items gives a default
// Rect; further items are ignored.
Rect rectOf(QOH dict) {
    QOH array = dict.getKey("/Rect");
    std::vector<double> v;
    if (array.isArray())
        for (int i = 0; i < array.getArrayNItems() && i < 4; ++i) {
            QOH item = array.getArrayItem(i);
            if (!item.isNumber())
                break;
            v.push_back(item.getNumericValue());
        }
    if (v.size() != 4)
        return {};
    return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                std::max(v[1], v[3])};
}

// One item that is not a number discards the whole list, because dropping just that item would
// shift the x/y pairing of the coordinates after it.
std::vector<double> numbersOf(QOH array) {
    std::vector<double> out;
    if (!array.isArray())
        return out;
    for (int i = 0; i < array.getArrayNItems(); ++i) {
        QOH item = array.getArrayItem(i);
        if (!item.isNumber())
            return {};
        out.push_back(item.getNumericValue());
    }
    return out;
}

std::vector<Annotation> pageAnnotations(QPDFPageObjectHelper page) {
    std::vector<Annotation> out;
    try {
        QOH annots = page.getObjectHandle().getKey("/Annots");
        if (!annots.isArray())
            return out;
        for (int i = 0; i < annots.getArrayNItems(); ++i) {
            QOH dict = annots.getArrayItem(i);
            if (!dict.isDictionary())
                continue;
            Annotation a;
            a.subtype = subtypeOf(dict);
            a.contents = textOf(dict, "/Contents");
            a.author = textOf(dict, "/T");
            a.rect = rectOf(dict);
            a.quadPoints = numbersOf(dict.getKey("/QuadPoints"));
            out.push_back(std::move(a));
        }
    } catch (const std::exception &) {
        // A list cut off halfway is dropped, which keeps a partly read page from passing for a
        // complete one.
        return {};
    }
    return out;
}

// The length in UTF-8 bytes of the character that starts with `lead`, and
// how many UTF-16 units it takes (the text layer counts characters in those).
std::pair<size_t, size_t> charSpan(unsigned char lead) {
    if (lead < 0x80)
        return {1, 1};
    if ((lead >> 5) == 0x6)
        return {2, 1};
    if ((lead >> 4) == 0xE)
        return {3, 1};
    if ((lead >> 3) == 0x1E)
        return {4, 2};
    // A stray continuation byte or other invalid lead counts as one byte, so the loop in inRect
    // still moves forward.
    return {1, 1};
}

} // namespace

std::vector<std::vector<Annotation>> annotationsByPage(const PdfDocument &doc) {
    std::vector<std::vector<Annotation>> out(static_cast<size_t>(std::max(0, doc.pageCount())));
    auto bytes = doc.bytes();
    if (!bytes)
        return out;
    try {
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.processMemoryFile("annotations", bytes->data(), bytes->size());
        auto pages = QPDFPageDocumentHelper(qpdf).getAllPages();
        // Page count and bytes come from two separate calls on the document, so an edit in between
        // can make them disagree; both bounds keep the index within each list.
        for (size_t i = 0; i < pages.size() && i < out.size(); ++i)
            out[i] = pageAnnotations(pages[i]);
    } catch (const std::exception &) {
    }
    return out;
}

PageText PageText::read(const PdfDocument &doc, int page) {
    PageText text;
    text.boxes_ = doc.textBoxes(page);
    text.crop_ = doc.box(page, PageBox::Crop).value_or(Rect{});
    text.rotation_ = doc.rotation(page);
    return text;
}

std::string PageText::inRect(const Rect &userRect) const {
    // The text layer measures the page as shown: the crop box turned by the
    // page's rotation, origin top left.
    const double w = crop_.width(), h = crop_.height();
    auto shown = [&](double x, double y) -> std::pair<double, double> {
        double u = x - crop_.x0, v = y - crop_.y0;
        switch (rotation_) {
        case 90:
            return {v, u};
        case 180:
            return {w - u, v};
        case 270:
            return {h - v, w - u};
        default:
            return {u, h - v};
        }
    };
    auto [ax, ay] = shown(userRect.x0, userRect.y0);
    auto [bx, by] = shown(userRect.x1, userRect.y1);
    // Flipping or turning can swap which corner is the smaller one, so the result is sorted again.
    // With rotation 0, a crop box from 0 to 792 and user y 700..720, the corners land at 92 and
    // 72, giving an area of 72..92.
    const Rect area{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
    auto inside = [&](const Rect &c) {
        double cx = (c.x0 + c.x1) / 2, cy = (c.y0 + c.y1) / 2;
        return cx >= area.x0 && cx <= area.x1 && cy >= area.y0 && cy <= area.y1;
    };

    std::string out;
    for (const TextBox &box : boxes_) {
        std::string word;
        size_t unit = 0;
        for (size_t at = 0; at < box.text.size();) {
            auto [bytes, units] = charSpan(static_cast<unsigned char>(box.text[at]));
            bytes = std::min(bytes, box.text.size() - at);
            if (unit < box.chars.size() && inside(box.chars[unit]))
                word += box.text.substr(at, bytes);
            at += bytes;
            unit += units;
        }
        if (word.empty())
            continue;
        if (!out.empty())
            out += ' ';
        out += word;
    }
    return out;
}

} // namespace platform::pdf
