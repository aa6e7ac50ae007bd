#pragma once
// What the built-in office view shows of a document, as JSON for its page,
// read here so the page itself reads no file:
//
//   {"kind":"docx","paragraphs":["…", …]}
//   {"kind":"xlsx"|"xls","sheets":[{"name":"…","rows":[["…", …], …],
//     "truncated":false}, …]}
//   {"error":"…"}    the document could not be read
//
// Word documents come from their body text; .xlsx workbooks from the search
// index's workbook reader; .xls workbooks through FreeXL. Sheets are cut to
// kMaxRows rows and kMaxColumns columns ("truncated" says so). Any thread.
#include <nlohmann/json.hpp>

#include <string>

namespace OfficeViewData {

inline constexpr int kMaxRows = 2000;
inline constexpr int kMaxColumns = 100;

nlohmann::json read(const std::string& path);

// Cell reference "B12" as zero-based (row 11, column 1); none when malformed.
std::optional<std::pair<int, int>> cellIndex(const std::string& ref);

} // namespace OfficeViewData
