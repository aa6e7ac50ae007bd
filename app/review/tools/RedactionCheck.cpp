/*
 * Reads the marked boxes out of a redaction audit and tests a finished copy against them.
 * auditBoxes turns the JSON into page numbers and rectangles; check takes that list and runs its
 * tests in order: metadata first, then the page count, the number of boxes, and last the text
 * under each box. The first failure ends the run and its message is the result. Nothing is kept
 * between calls.
 */
#include "app/review/tools/RedactionCheck.h"

#include "platform/pdfdoc/PdfMetadata.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

using platform::pdf::PdfDocument;
using platform::pdf::Rect;

namespace RedactionCheck {

namespace {

// The corners may come in either order: [300, 700, 100, 650] gives x 100 to 300 and y 650 to 700,
// the sorted form overlaps relies on. Another length, or an entry that is not a finite number,
// gives none.
std::optional<Rect> rectOf(const nlohmann::json& value) {
    if (!value.is_array() || value.size() != 4)
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        if (!value[i].is_number())
            return std::nullopt;
        v[i] = value[i].get<double>();
        if (!std::isfinite(v[i]))
            return std::nullopt;
    }
    return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// Strict comparisons: rectangles that only share an edge do not overlap.
bool overlaps(const Rect& a, const Rect& b) {
    return std::min(a.x1, b.x1) > std::max(a.x0, b.x0) && std::min(a.y1, b.y1) > std::max(a.y0, b.y0);
}

// The page as shown, in points: the crop box, sides swapped by a quarter turn.
double shownHeight(const PdfDocument& doc, int index) {
    auto box = doc.box(index);
    if (!box)
        return 0;
    return doc.rotation(index) % 180 == 0 ? box->height() : box->width();
}

} // namespace

std::vector<Box> auditBoxes(const std::string& auditJSON) {
    std::vector<Box> boxes;
    // With exceptions turned off, broken JSON comes back as a discarded value, which fails the
    // object test below.
    auto audit = nlohmann::json::parse(auditJSON, nullptr, false);
    if (!audit.is_object() || !audit.contains("regions") || !audit["regions"].is_array())
        return boxes;
    for (const auto& region : audit["regions"]) {
        if (!region.is_object() || !region.contains("page") || !region["page"].is_number_integer())
            continue;
        auto rect = rectOf(region.value("rect", nlohmann::json()));
        if (rect)
            boxes.push_back({region["page"].get<int>(), *rect});
    }
    return boxes;
}

std::optional<std::string> check(const std::string& copy, int sourcePages, const std::vector<Box>& boxes,
                                 long long marked) {
    auto presence = platform::pdf::metadataPresence(copy);
    if (!presence)
        return "the copy does not open as a PDF";
    if (presence->info)
        return "the copy has document information (/Info)";
    if (presence->xmp)
        return "the copy has XMP metadata";
    auto opened = PdfDocument::openBytes(copy);
    if (opened.status != platform::pdf::OpenStatus::Ok || !opened.document)
        return "the copy does not open as a PDF";
    const PdfDocument& doc = *opened.document;
    if (sourcePages < 1 || doc.pageCount() != sourcePages)
        return "the copy has " + std::to_string(doc.pageCount()) + " pages, the document " +
               std::to_string(sourcePages);
    // auditBoxes drops malformed regions without a word, so this count is what turns such a loss
    // into a failure.
    if (marked > 0 && static_cast<long long>(boxes.size()) < marked)
        return "the audit lists " + std::to_string(boxes.size()) + " of " + std::to_string(marked) + " boxes";
    for (const Box& box : boxes) {
        if (!doc.validPage(box.page - 1))
            return "a box names page " + std::to_string(box.page) + ", which the copy does not have";
        // On a page 792 points high, a box from y 700 to 720 becomes 72 to 92 from the top.
        const double height = shownHeight(doc, box.page - 1);
        // Text positions are measured from the top of the page as shown.
        const Rect shown{box.rect.x0, height - box.rect.y1, box.rect.x1, height - box.rect.y0};
        for (const auto& word : doc.textBoxes(box.page - 1))
            for (const auto& glyph : word.chars)
                if (overlaps(glyph, shown))
                    return "text is left under a box on page " + std::to_string(box.page);
    }
    return std::nullopt;
}

} // namespace RedactionCheck
