/*
 * Turns an office document into the JSON the view's page draws, or into an object holding only
 * "error". read picks a reader by file extension, and each reader checks that the file really has
 * that format. Both workbook readers fill a SheetGrid per sheet, which applies the row and column
 * caps, while Word text becomes a flat list of paragraphs. Nothing is kept between calls.
 */
#include "app/review/core/OfficeViewData.h"

#include "app/library/search/QMSearchIndex.h"
#include "app/support/OpenExts.h"
#include "platform/archive/ZipReader.h"
#include "platform/text/WordText.h"

#include <freexl.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

namespace OfficeViewData {

namespace {

using nlohmann::json;

json failure(const std::string& why) { return json{{"error", why}}; }

// Rows of a sheet, grown to fit, within the caps; false once a cell fell outside.
struct SheetGrid {
    std::vector<std::vector<std::string>> rows;
    bool truncated = false;
    // Takes zero-based indexes that must not be negative. Rows grow only as far as the cells put
    // in them, so rows may differ in length and skipped ones stay empty: a lone B3 gives two empty
    // rows, then ["", value].
    void put(int row, int column, std::string value) {
        if (row >= kMaxRows || column >= kMaxColumns) {
            truncated = true;
            return;
        }
        if (rows.size() <= static_cast<size_t>(row)) rows.resize(static_cast<size_t>(row) + 1);
        auto& cells = rows[static_cast<size_t>(row)];
        if (cells.size() <= static_cast<size_t>(column)) cells.resize(static_cast<size_t>(column) + 1);
        cells[static_cast<size_t>(column)] = std::move(value);
    }
    json toJSON(const std::string& name) const {
        return json{{"name", name}, {"rows", rows}, {"truncated", truncated}};
    }
};

json readDocx(const std::string& path) {
    auto xml = platform::archive::readZipMember(path, "word/document.xml");
    if (!xml) return failure("not a Word document");
    std::vector<std::string> paragraphs;
    std::istringstream lines(platform::text::docxBodyText(*xml));
    // Blank lines between paragraphs are kept as empty strings; a final line feed adds none.
    for (std::string line; std::getline(lines, line);) paragraphs.push_back(line);
    return json{{"kind", "docx"}, {"paragraphs", paragraphs}};
}

json readXlsx(const std::string& path) {
    // Tells a file that is no workbook from one without cells, which gives an empty sheet list.
    if (!platform::archive::readZipMember(path, "xl/workbook.xml")) return failure("not an Excel workbook");
    std::vector<std::pair<std::string, SheetGrid>> sheets;
    for (const auto& chunk : QMSearchIndex::extractXlsx(path)) {
        // Anchors look like "Name!B12". Splitting at the last '!' keeps a sheet name that itself
        // contains one whole.
        const size_t bang = chunk.anchor.rfind('!');
        if (bang == std::string::npos) continue;
        const std::string name = chunk.anchor.substr(0, bang);
        auto at = cellIndex(chunk.anchor.substr(bang + 1));
        if (!at) continue;
        // A sheet starts when the name changes, so this relies on a sheet's chunks arriving
        // together. A sheet without a usable cell is not listed.
        if (sheets.empty() || sheets.back().first != name) sheets.emplace_back(name, SheetGrid{});
        sheets.back().second.put(at->first, at->second, chunk.body);
    }
    json out = json::array();
    for (const auto& [name, grid] : sheets) out.push_back(grid.toJSON(name));
    return json{{"kind", "xlsx"}, {"sheets", out}};
}

// Whole numbers lose their decimals (3.0 gives "3"); 15 significant digits hide binary noise, so
// 0.1 + 0.2 gives "0.3". The finite and size checks come first because the cast needs a value that
// fits.
std::string number(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

json readXls(const std::string& path) {
    const void* handle = nullptr;
    const int opened = freexl_open(path.c_str(), &handle);
    // Closes the workbook on every return below; a null handle is left alone.
    std::unique_ptr<const void, int (*)(const void*)> closer(handle, freexl_close);
    if (opened != FREEXL_OK || !handle) return failure("not an Excel 97-2003 workbook");
    unsigned int count = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK)
        return failure("the workbook's sheets could not be read");
    json sheets = json::array();
    for (unsigned int i = 0; i < count && i < 0xFFFF; ++i) {
        const char* name = nullptr;
        auto index = static_cast<unsigned short>(i);
        // The dimension and cell calls below act on the active worksheet, so it must be selected
        // first.
        if (freexl_get_worksheet_name(handle, index, &name) != FREEXL_OK ||
            freexl_select_active_worksheet(handle, index) != FREEXL_OK)
            continue;
        unsigned int rows = 0;
        unsigned short columns = 0;
        if (freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK) continue;
        SheetGrid grid;
        // Set from the sheet's stated dimensions, because the loops stop at the caps and put never
        // sees a cell outside them.
        grid.truncated = rows > static_cast<unsigned>(kMaxRows) || columns > kMaxColumns;
        for (unsigned int r = 0; r < rows && r < static_cast<unsigned>(kMaxRows); ++r) {
            for (unsigned short c = 0; c < columns && c < kMaxColumns; ++c) {
                FreeXL_CellValue cell;
                if (freexl_get_cell_value(handle, r, c, &cell) != FREEXL_OK) continue;
                std::string value;
                switch (cell.type) {
                case FREEXL_CELL_INT: value = std::to_string(cell.value.int_value); break;
                case FREEXL_CELL_DOUBLE: value = number(cell.value.double_value); break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    if (cell.value.text_value) value = cell.value.text_value;
                    break;
                default: break;
                }
                // Empty cells are not stored, so trailing blanks do not lengthen the grid.
                if (!value.empty()) grid.put(static_cast<int>(r), c, std::move(value));
            }
        }
        sheets.push_back(grid.toJSON(name ? name : "Sheet " + std::to_string(i + 1)));
    }
    return json{{"kind", "xls"}, {"sheets", sheets}};
}

} // namespace

// Letters count in base 26 from A = 1: "AA10" gives column 27 and row 10, returned as (9, 26). A
// fourth letter or a lowercase one yields none.
std::optional<std::pair<int, int>> cellIndex(const std::string& ref) {
    size_t i = 0;
    long column = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i < 3) column = column * 26 + (ref[i++] - 'A' + 1);
    if (column == 0 || i == ref.size()) return std::nullopt;
    long row = 0;
    for (size_t k = i; k < ref.size(); ++k) {
        // At most eight digits pass, so the row fits an int.
        if (ref[k] < '0' || ref[k] > '9' || k - i > 7) return std::nullopt;
        row = row * 10 + (ref[k] - '0');
    }
    // Row 0 would become -1, which put cannot take.
    if (row == 0) return std::nullopt;
    return std::make_pair(static_cast<int>(row - 1), static_cast<int>(column - 1));
}

json read(const std::string& path) {
    const std::string e = OpenExts::extensionOf(path);
    json out = e == "docx" ? readDocx(path) : e == "xlsx" ? readXlsx(path) : e == "xls" ? readXls(path)
                                                                            : failure("not a document the office view shows");
    return out;
}

} // namespace OfficeViewData
