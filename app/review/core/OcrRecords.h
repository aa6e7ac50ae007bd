#pragma once
// The values the OCR of scanned pages produces: a page's recognised text (as
// the OCR cache stores it) and a recognised line with its place on the page
// (as the reader's searchable layer and the scanned-page read receive it).
#include <nlohmann/json.hpp>

#include <string>

// One page of a whole-document OCR: the page number (from 1) and its lines
// joined by a line feed, "" when the page could not be rendered.
struct OcrPageRecord {
    long long page = 0;
    std::string text;
    bool operator==(const OcrPageRecord&) const = default;
};

// One recognised line in PDF points, origin at the bottom left of the page's
// media box, the page's own rotation not applied.
struct OcrTextItem {
    std::string str;
    double x = 0, y = 0, width = 0, height = 0;
};

inline void to_json(nlohmann::json& j, const OcrPageRecord& r) {
    j = nlohmann::json{{"page", r.page}, {"text", r.text}};
}
inline void to_json(nlohmann::json& j, const OcrTextItem& i) {
    j = nlohmann::json{{"str", i.str}, {"x", i.x}, {"y", i.y}, {"width", i.width}, {"height", i.height}};
}
