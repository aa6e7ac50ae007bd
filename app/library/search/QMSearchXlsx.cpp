// The workbook reader: one "cell" chunk per non-empty cell of an .xlsx file.
// Parts are read from the archive and parsed by event-driven XML handlers that
// see element names exactly as written (no namespace processing).
#include "app/library/search/QMSearchIndex.h"

#include "platform/archive/ZipReader.h"
#include "platform/text/Utf8.h"

#include <expat.h>

#include <cstring>

namespace {

// Runs one handler over a part. A malformed part keeps whatever the handler
// saw before the error.
template <typename Handler>
void parseXml(const std::string& xml, Handler& handler) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &handler);
    XML_SetElementHandler(
        parser,
        [](void* user, const XML_Char* name, const XML_Char** attrs) {
            std::map<std::string, std::string> attributes;
            for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) attributes[attrs[i]] = attrs[i + 1];
            static_cast<Handler*>(user)->start(name, attributes);
        },
        [](void* user, const XML_Char* name) { static_cast<Handler*>(user)->end(name); });
    // Expat may deliver one run of text in several calls, so handlers append in characters() and
    // use the text only at the end tag.
    XML_SetCharacterDataHandler(parser, [](void* user, const XML_Char* text, int len) {
        static_cast<Handler*>(user)->characters(std::string(text, static_cast<size_t>(len)));
    });
    XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    XML_ParserFree(parser);
}

using Attributes = std::map<std::string, std::string>;

std::string attribute(const Attributes& a, const char* name) {
    auto it = a.find(name);
    return it == a.end() ? std::string() : it->second;
}

// Collects each sheet's name and relationship id in workbook order, which extractXlsx() relies on
// when it has to number the sheets itself.
struct XlsxWorkbookParser {
    std::vector<std::pair<std::string, std::string>> sheets;
    void start(const std::string& name, const Attributes& a) {
        if (name != "sheet") return;
        std::string sheetName = a.count("name") ? attribute(a, "name") : "Sheet";
        // Prefixes are not resolved, so several spellings of the relationship id are tried in
        // turn; without one the id stays empty, but the sheet still keeps its place in the order.
        std::string id = a.count("r:id")              ? attribute(a, "r:id")
                         : a.count("id")              ? attribute(a, "id")
                         : a.count("relationships:id") ? attribute(a, "relationships:id")
                                                      : std::string();
        sheets.emplace_back(sheetName, id);
    }
    void end(const std::string&) {}
    void characters(const std::string&) {}
};

struct XlsxRelsParser {
    std::map<std::string, std::string> map;
    void start(const std::string& name, const Attributes& a) {
        if (name == "Relationship" && a.count("Id") && a.count("Target")) map[attribute(a, "Id")] = attribute(a, "Target");
    }
    void end(const std::string&) {}
    void characters(const std::string&) {}
};

// Builds the table that cells of type s index by position. All text inside an si is joined, so
// runs of "rich" and " 5" become "rich 5".
struct XlsxSharedParser {
    std::vector<std::string> strings;
    bool inSI = false;
    std::string cur;
    void start(const std::string& name, const Attributes&) {
        if (name == "si") {
            inSI = true;
            cur.clear();
        }
    }
    void characters(const std::string& text) {
        if (inSI) cur += text;
    }
    void end(const std::string& name) {
        if (name == "si") {
            // Empty strings are pushed too, since skipping one would shift the index of those
            // after it.
            strings.push_back(cur);
            inSI = false;
        }
    }
};

// Turns one sheet into pairs of cell reference and text. The c element sets reference and type, v
// or an inline t gathers text, and the end tag passes it to emit(). The shared table is held by
// reference and must outlive the parser.
struct XlsxSheetParser {
    std::vector<std::pair<std::string, std::string>> cells;
    const std::vector<std::string>& shared;
    std::string curRef, curType;
    bool inV = false, inIS = false;
    std::string val;

    explicit XlsxSheetParser(const std::vector<std::string>& table) : shared(table) {}

    void emit(const std::string& value) {
        // An empty value returns before the reference is cleared, so a later element of the same
        // cell may still supply one.
        if (curRef.empty() || value.empty()) return;
        cells.emplace_back(curRef, value);
        curRef.clear(); // at most one value per cell
    }
    void start(const std::string& name, const Attributes& a) {
        if (name == "c") {
            curRef = attribute(a, "r");
            curType = attribute(a, "t");
            val.clear();
        } else if (name == "v") {
            inV = true;
            val.clear();
        } else if (name == "t" && curType == "inlineStr") {
            inIS = true;
        }
    }
    void characters(const std::string& text) {
        if (inV || inIS) val += text;
    }
    void end(const std::string& name) {
        if (name == "v") {
            inV = false;
            if (curType == "s") {
                // For type s the text is an index: 5 picks the sixth shared string, while 999 in a
                // table of ten, or text that is no number, yields no cell.
                if (auto index = sharedIndex(val); index && *index >= 0 && *index < static_cast<long long>(shared.size()))
                    emit(shared[static_cast<size_t>(*index)]);
            } else {
                emit(val);
            }
        } else if (name == "t" && inIS) {
            inIS = false;
            emit(val);
        }
    }
    // A decimal integer with an optional sign, nothing else.
    static std::optional<long long> sharedIndex(const std::string& text) {
        size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
        // Eighteen digits always fit in a long long, so the sum below cannot overflow; empty text
        // or a lone sign is refused too.
        if (i >= text.size() || text.size() - i > 18) return std::nullopt;
        long long v = 0;
        for (size_t k = i; k < text.size(); ++k) {
            if (text[k] < '0' || text[k] > '9') return std::nullopt;
            v = v * 10 + (text[k] - '0');
        }
        return text[0] == '-' ? -v : v;
    }
};

} // namespace

std::vector<QMSearchIndex::Chunk> QMSearchIndex::extractXlsx(const std::string& path) {
    using platform::archive::readZipMember;
    auto workbookXml = readZipMember(path, "xl/workbook.xml");
    if (!workbookXml) return {};
    XlsxWorkbookParser workbook;
    parseXml(*workbookXml, workbook);

    XlsxRelsParser rels;
    if (auto relsXml = readZipMember(path, "xl/_rels/workbook.xml.rels")) parseXml(*relsXml, rels);

    std::vector<std::pair<std::string, std::string>> members;
    for (const auto& [name, id] : workbook.sheets) {
        // A sheet whose id has no relationship is left out, as long as at least one other
        // resolves.
        auto it = rels.map.find(id);
        if (it == rels.map.end()) continue;
        const std::string& target = it->second;
        // A leading slash marks a path from the archive's root, other targets are relative to xl:
        // /xl/worksheets/sheet3.xml becomes xl/worksheets/sheet3.xml, and worksheets/second.xml
        // becomes xl/worksheets/second.xml.
        members.emplace_back(name, !target.empty() && target[0] == '/' ? target.substr(1) : "xl/" + target);
    }
    // When no sheet resolves, part names are made from the position in the workbook, so the second
    // sheet reads xl/worksheets/sheet2.xml.
    if (members.empty())
        for (size_t i = 0; i < workbook.sheets.size(); ++i)
            members.emplace_back(workbook.sheets[i].first, "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml");

    XlsxSharedParser shared;
    if (auto sharedXml = readZipMember(path, "xl/sharedStrings.xml")) parseXml(*sharedXml, shared);

    std::vector<Chunk> out;
    for (const auto& [sheetName, member] : members) {
        auto sheetXml = readZipMember(path, member);
        if (!sheetXml) continue;
        XlsxSheetParser sheet(shared.strings);
        parseXml(*sheetXml, sheet);
        for (const auto& [ref, value] : sheet.cells) {
            std::string body = platform::text::trimAsciiWhitespace(value);
            // Cells holding only blanks are dropped. The anchor joins sheet and reference, as in
            // Costs!A1, and page stays 0.
            if (!body.empty()) out.push_back({"cell", sheetName + "!" + ref, 0, body});
        }
    }
    return out;
}
