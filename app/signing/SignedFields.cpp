/*
 * Scans a PDF's form and turns its filled signature fields into JSON rectangles for the reader
 * page, skipping annotations of other types, without a dictionary value or without a rectangle.
 */
#include "app/signing/SignedFields.h"

#include "platform/pdfdoc/PdfForms.h"

#include <algorithm>

namespace SignedFields {

nlohmann::json rects(const std::string &path) {
    nlohmann::json out = nlohmann::json::array();
    const platform::pdf::FormScan scan = platform::pdf::scanForm(path);
    for (const auto &a : scan.annotations) {
        if (a.fieldType != "Sig" || !a.valueIsDictionary || !a.rect)
            continue;
        const auto &r = *a.rect;
        // Scan pages count from 0, so page 0 is reported as 1; corners stored as x0 300, x1 100
        // come out as 100 and 300.
        out.push_back({{"page", a.page + 1},
                       {"x0", std::min(r.x0, r.x1)},
                       {"y0", std::min(r.y0, r.y1)},
                       {"x1", std::max(r.x0, r.x1)},
                       {"y1", std::max(r.y0, r.y1)}});
    }
    return out;
}

} // namespace SignedFields
