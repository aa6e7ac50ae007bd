// Which later documents of a sign run are copies of the same form: the same
// number of pages, each the same size. Sizes are compared in half points, so
// the rounding noise of the programs that made the files does not part two
// copies, while a page turned to landscape does.
#include "app/pdf/PDFPageBoxes.h"
#include "app/review/core/ReviewWC.h"
#include "platform/FileIO.h"

#include <cmath>

namespace {

// "WxH" per page, each side doubled and rounded (halves away from zero); "?"
// for a page without a usable box. None for a file that is not a readable
// PDF or has no pages.
std::optional<std::vector<std::string>> shape(const std::string& path) {
    auto bytes = platform::FileIO::read(path);
    if (!bytes) return std::nullopt;
    auto boxes = pdfPageMediaBoxes(std::move(*bytes));
    if (!boxes || boxes->empty()) return std::nullopt;
    std::vector<std::string> pages;
    pages.reserve(boxes->size());
    for (const auto& box : *boxes) {
        if (!box) {
            pages.emplace_back("?");
            continue;
        }
        auto doubled = [](double side) { return std::to_string(std::llround(side * 2)); };
        pages.push_back(doubled(box->width) + "x" + doubled(box->height));
    }
    return pages;
}

} // namespace

std::vector<std::string> ReviewWC::sameFormCopies(const std::string& of,
                                                  const std::vector<std::string>& among) {
    auto form = shape(of);
    if (!form) return {};
    std::vector<std::string> copies;
    for (const auto& candidate : among) {
        if (candidate == of) continue;
        if (shape(candidate) == form) copies.push_back(candidate);
    }
    return copies;
}
