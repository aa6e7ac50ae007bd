/*
 * Stacks the pieces of an option list from top to bottom and answers which row lies under a point.
 * `make` places the search field first, then runs a single `y` down through headers and rows, or
 * through the line shown when there are none. The natural width grows along the way from measured
 * text and fixed paddings alone, so it doesn't depend on the `width` passed in.
 */
#include "menukit/ui/VKMenuListLayout.h"

#include "menukit/ui/VKDrawing.h"

#include <algorithm>

using VKDrawing::TextStyle;
using VKDrawing::Weight;

namespace {
// An empty text still has a line's height.
VKSize measureLine(const std::string& text, const TextStyle& style) {
    VKSize s = VKDrawing::measure(text.empty() ? " " : text, style);
    // The measured space serves for its height only; its width is dropped so that an empty label
    // adds nothing to the natural width.
    if (text.empty()) s.width = 0;
    return s;
}
} // namespace

VKMenuListLayout VKMenuListLayout::make(const VKMenuListCore& list,
                                        const std::vector<VKMenuListRow>& rows, double width) {
    using L = VKMenuListLayout;
    VKMenuListLayout out;
    out.width = width;
    if (list.showsSearch()) {
        const double textH = measureLine("Search", TextStyle{kSearchFont}).height;
        VKRect box{kSearchPadSide, kSearchPadTop, std::max(0.0, width - 2 * kSearchPadSide),
                   textH + 2 * kSearchInsetV};
        out.searchBox = box;
        out.searchText = VKRect{box.x + kSearchInsetH, box.y + kSearchInsetV,
                                std::max(0.0, box.width - 2 * kSearchInsetH), textH};
        out.searchHeight = kSearchPadTop + box.height + kSearchPadBottom;
        out.naturalWidth = 2 * kSearchPadSide + 2 * kSearchInsetH + 120;
    }
    const bool sheet = list.sheet();
    const double padV = sheet ? 11 : 8, minH = sheet ? 50 : 40;
    double y = 0;
    if (rows.empty()) {
        VKSize s = measureLine("No matches", TextStyle{kEmptyFont});
        out.noMatches = VKRect{12, 10, s.width, s.height};
        y = 10 + s.height + 10;
        out.naturalWidth = std::max(out.naturalWidth, s.width + 24);
    }
    for (const VKMenuListRow& r : rows) {
        RowBox box;
        if (r.header) {
            VKSize s = measureLine(VKDrawing::upper(*r.header), TextStyle{kGroupFont, Weight::semibold, 0.5});
            box.header = VKRect{12, y + 10, s.width, s.height};
            y += 10 + s.height + 4;
            out.naturalWidth = std::max(out.naturalWidth, s.width + 24);
        }
        VKSize label = measureLine(r.label, TextStyle{kRowFont, r.selected ? Weight::semibold : Weight::regular});
        double textH = label.height, textW = label.width;
        if (r.detail) {
            VKSize d = measureLine(*r.detail, TextStyle{kRowFont - 2});
            textH += L::kDetailGap + d.height;
            textW = std::max(textW, d.width);
        }
        // The minimum height wins for short text: outside a sheet, text 20 high needs 20 + 2 * 8 =
        // 36 and gets 40, while text 30 high gets 46.
        double h = std::max(minH, textH + 2 * padV);
        box.row = VKRect{0, y, width, h};
        y += h;
        out.naturalWidth =
            std::max(out.naturalWidth, 2 * kRowPadH + textW + kRowSpacing + kCheck);
        out.rows.push_back(box);
    }
    out.rowsHeight = y;
    return out;
}

std::optional<size_t> VKMenuListLayout::rowAt(double x, double y) const {
    // `x` is pulled into the row's width, so a point beside a row still hits it. `y` isn't:
    // `box.row` starts below its header, so a point on a header gives no row.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].row.contains(std::clamp(x, 0.0, std::max(0.0, width - 0.001)), y)) return i;
    return std::nullopt;
}
