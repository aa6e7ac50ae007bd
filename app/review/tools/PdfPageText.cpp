#include "app/review/tools/PdfPageText.h"

#include <algorithm>

using platform::pdf::Rect;

namespace {

// A word that starts left of the previous one, or beside it but outside its
// height, begins a new line.
bool startsLine(const Rect& previous, const Rect& word) {
    const double middle = (word.y0 + word.y1) / 2;
    return word.x0 < previous.x0 || middle < previous.y0 || middle > previous.y1;
}

// Words on one line that the layout did not mark as spaced but that stand
// apart by more than a sliver of the line's height.
bool spacedApart(const Rect& previous, const Rect& word) {
    return word.x0 - previous.x1 > 0.15 * std::max(previous.height(), word.height());
}

size_t codePoints(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

// A box of the displayed page (origin top left) in the page's own space.
Rect toPageSpace(const Rect& r, const Rect& crop, int rotation) {
    switch (rotation) {
    case 90: return {crop.x0 + r.y0, crop.y0 + r.x0, crop.x0 + r.y1, crop.y0 + r.x1};
    case 180: return {crop.x1 - r.x1, crop.y0 + r.y0, crop.x1 - r.x0, crop.y0 + r.y1};
    case 270: return {crop.x1 - r.y1, crop.y1 - r.x1, crop.x1 - r.y0, crop.y1 - r.x0};
    default: return {crop.x0 + r.x0, crop.y1 - r.y1, crop.x0 + r.x1, crop.y1 - r.y0};
    }
}

} // namespace

PdfPageText PdfPageText::read(const platform::pdf::PdfDocument& doc, int page) {
    PdfPageText out;
    const auto words = doc.textBoxes(page);
    const platform::pdf::TextBox* previous = nullptr;
    auto join = [&](char c) {
        out.starts.push_back(out.text.size());
        out.boxes.emplace_back();
        out.text.push_back(c);
    };
    for (const auto& word : words) {
        if (previous) {
            if (startsLine(previous->box, word.box)) join('\n');
            else if (previous->spaceAfter || spacedApart(previous->box, word.box)) join(' ');
        }
        const size_t count = codePoints(word.text);
        size_t k = 0;
        for (size_t i = 0; i < word.text.size(); ++i) {
            if ((static_cast<unsigned char>(word.text[i]) & 0xC0) == 0x80) continue;
            out.starts.push_back(out.text.size() + i);
            // A word whose boxes do not pair with its characters lends its own box.
            out.boxes.push_back(word.chars.size() == count ? word.chars[k] : word.box);
            ++k;
        }
        out.text += word.text;
        previous = &word;
    }
    return out;
}

std::vector<Rect> PdfPageText::lineRects(size_t begin, size_t end, const Rect& cropBox, int rotation) const {
    std::vector<Rect> out;
    std::optional<Rect> line;
    auto flush = [&] {
        if (!line) return;
        Rect r = toPageSpace(*line, cropBox, rotation);
        if (r.width() > 0.5 && r.height() > 0.5) out.push_back(r);
        line.reset();
    };
    auto first = std::lower_bound(starts.begin(), starts.end(), begin);
    for (size_t i = static_cast<size_t>(first - starts.begin()); i < starts.size() && starts[i] < end; ++i) {
        if (text[starts[i]] == '\n') {
            flush();
            continue;
        }
        if (!boxes[i]) continue;
        const Rect& b = *boxes[i];
        if (!line) line = b;
        else line = Rect{std::min(line->x0, b.x0), std::min(line->y0, b.y0), std::max(line->x1, b.x1),
                         std::max(line->y1, b.y1)};
    }
    flush();
    return out;
}
