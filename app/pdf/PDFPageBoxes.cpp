/*
 * Opens the document with PDFRaw and walks the page tree depth first, passing each node's media
 * box down to its kids. Every leaf adds one entry to a shared list, even when its box is unknown,
 * so positions in the list match the order of the leaves.
 */
#include "app/pdf/PDFPageBoxes.h"

#include "app/pdf/PDFRaw.h"

#include <cmath>
#include <set>

namespace {

constexpr int kMaxTreeDepth = 64;

std::optional<PDFPageBox> boxOf(PDFRaw& doc, const PObj* value) {
    if (!value) return std::nullopt;
    auto box = doc.resolve(value);
    if (!box || !box->arrValue() || box->arrValue()->size() < 4) return std::nullopt;
    double v[4];
    for (size_t i = 0; i < 4; ++i) {
        auto item = doc.resolve((*box->arrValue())[i]);
        auto number = item ? item->doubleValue() : std::nullopt;
        if (!number || !std::isfinite(*number)) return std::nullopt;
        v[i] = *number;
    }
    // The corners may come in either order: [612 792 0 0] gives 612 by 792.
    return PDFPageBox{std::fabs(v[2] - v[0]), std::fabs(v[3] - v[1])};
}

void walk(PDFRaw& doc, const PObj& node, std::optional<PDFPageBox> inherited, std::set<int64_t>& seen,
          int depth, std::vector<std::optional<PDFPageBox>>& pages) {
    if (depth > kMaxTreeDepth) return;
    // Only referenced nodes can be remembered by number; nodes written directly in the tree are
    // bounded by the depth limit.
    if (auto num = node.refNum(); num && !seen.insert(*num).second) return;
    auto dict = doc.resolveDict(node);
    if (!dict) return;
    std::optional<PDFPageBox> own = boxOf(doc, pdictFind(*dict, "MediaBox"));
    // A box that is present but unusable does not fall back to the parent's.
    const bool hasEntry = pdictFind(*dict, "MediaBox") != nullptr;
    std::optional<PDFPageBox> box = hasEntry ? own : inherited;

    const PObj* type = pdictFind(*dict, "Type");
    // A node not marked Page that has no usable Kids array falls through and counts as a page.
    if (!(type && type->isName("Page"))) {
        auto kids = doc.resolve(pdictFind(*dict, "Kids"));
        if (kids && kids->arrValue()) {
            for (const PObj& kid : *kids->arrValue()) walk(doc, kid, box, seen, depth + 1, pages);
            return;
        }
    }
    pages.push_back(box);
}

} // namespace

std::optional<std::vector<std::optional<PDFPageBox>>> pdfPageMediaBoxes(std::string bytes) {
    try {
        PDFRaw doc(std::move(bytes));
        auto catalog = doc.resolveDict(pdictFind(doc.trailer(), "Root"));
        // root points into the dictionary catalog owns, so catalog must stay alive during the
        // walk.
        const PObj* root = catalog ? pdictFind(*catalog, "Pages") : nullptr;
        if (!root) return std::nullopt;
        std::vector<std::optional<PDFPageBox>> pages;
        std::set<int64_t> seen;
        walk(doc, *root, std::nullopt, seen, 0, pages);
        return pages;
    } catch (const PDFCompressError&) {
        return std::nullopt;
    }
}
