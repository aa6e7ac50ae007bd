/*
 * Measures drawn image sizes by walking the page tree and interpreting a small part of each
 * content stream. run starts walk at the catalog's Pages; walk hands resources down, joins a
 * page's content and passes it to scan, which tracks the matrix and calls itself for forms.
 * Results gather in placements, keyed by object number, so an image keeps one entry across pages.
 * incomplete is raised at several points where content could not be followed and is not cleared
 * here; counts and results also carry over between calls of run.
 */
#include "app/pdf/PlacementScanner.h"

#include "app/pdf/PParser.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int maxTreeDepth = 63;
constexpr int maxFormDepth = 4;
constexpr int maxFormVisits = 400;
constexpr size_t maxAnnots = 2000;
constexpr size_t maxFonts = 300;
constexpr size_t maxOperands = 64;

const PDict& emptyDict() {
    static const PDict d;
    return d;
}

double numOr0(const PObj& o) { return o.doubleValue().value_or(0); }

} // namespace

PlacementScanner::Matrix PlacementScanner::mul(const Matrix& m, const Matrix& n) {
    // Row-vector order: m acts first, then n. Scaling by 2 and then moving by 10 gives an offset
    // of 10; with the arguments swapped it is 20.
    return {m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],
            m[2] * n[0] + m[3] * n[2], m[2] * n[1] + m[3] * n[3],
            m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

void PlacementScanner::run() {
    auto catalog = doc.resolveDict(pdictFind(doc.trailer(), "Root"));
    if (!catalog) return;
    std::set<int64_t> seen;
    walk(pdictFind(*catalog, "Pages"), nullptr, seen, 0);
}

bool PlacementScanner::decodeRef(const PObj& ref, std::string& into, const PDict** dict) {
    auto num = ref.refNum();
    if (!num) return false;
    const PNode* node = doc.get(*num);
    if (!node || !node->isStream() || !node->dict()) return false;
    auto data = doc.decodeStream(*node->dict(), node->raw(), false);
    if (!data) return false;
    into += *data;
    if (dict) *dict = node->dict();
    return true;
}

void PlacementScanner::walk(const PObj* node, std::shared_ptr<const PDict> inherited,
                            std::set<int64_t>& seen, int depth) {
    if (!node) return;
    if (depth > maxTreeDepth) {
        incomplete = true;
        return;
    }
    // A node already visited is passed over, which breaks cycles and keeps a page from being
    // counted twice. Nodes without an object number are bounded by the depth limit alone.
    if (auto num = node->refNum()) {
        if (!seen.insert(*num).second) return;
    }
    auto dict = doc.resolveDict(node);
    if (!dict) {
        incomplete = true;
        return;
    }
    auto resources = doc.resolveDict(pdictFind(*dict, "Resources"));
    // Resources are inherited whole: a node's own dictionary replaces the inherited one, with no
    // merging of entries.
    if (!resources) resources = inherited;

    const PObj* type = pdictFind(*dict, "Type");
    bool isPage = type && type->isName("Page");
    // A node counts as a page when its Type says so or when it has no Kids array, so a leaf with a
    // missing Type is still measured.
    if (!isPage) {
        auto kids = doc.resolve(pdictFind(*dict, "Kids"));
        if (kids && kids->arrValue()) {
            for (const PObj& kid : *kids->arrValue()) walk(&kid, resources, seen, depth + 1);
            return;
        }
    }

    if (resources) checkResources(*resources);
    double unit = 1;
    if (auto uu = doc.resolve(pdictFind(*dict, "UserUnit"))) {
        // Values outside 0 to 1000, both excluded, fall back to 1. The unit scales the starting
        // matrix, so with 2 an image under "100 0 0 50 0 0 cm" measures 200 by 100.
        if (auto v = uu->doubleValue(); v && std::isfinite(*v) && *v > 0 && *v < 1000) unit = *v;
    }
    ++pagesSeen;

    std::string content;
    if (const PObj* contents = pdictFind(*dict, "Contents")) {
        std::vector<PObj> parts;
        auto resolved = doc.resolve(contents);
        if (resolved && resolved->arrValue()) parts = *resolved->arrValue();
        else parts.push_back(*contents);
        for (const PObj& part : parts) {
            // The line break keeps the last token of one part from merging with the first of the
            // next.
            if (decodeRef(part, content)) content += '\n';
            else incomplete = true;
        }
    }
    scan(content, resources ? *resources : emptyDict(), {unit, 0, 0, unit, 0, 0}, 0);

    auto annots = doc.resolve(pdictFind(*dict, "Annots"));
    if (!annots || !annots->arrValue()) return;
    const PArray& list = *annots->arrValue();
    for (size_t i = 0; i < list.size() && i < maxAnnots; ++i) {
        auto annot = doc.resolveDict(list[i]);
        if (!annot) continue;
        auto ap = doc.resolveDict(pdictFind(*annot, "AP"));
        if (!ap) continue;
        const PObj* n = pdictFind(*ap, "N");
        if (!n) continue;
        std::vector<PObj> appearances;
        const PNode* direct = n->refNum() ? doc.get(*n->refNum()) : nullptr;
        // N is either one stream or a dictionary of states; for states each value is tried, since
        // which one is shown is not known here.
        if (direct && direct->isStream()) {
            appearances.push_back(*n);
        } else if (auto states = doc.resolveDict(n)) {
            for (const auto& [key, value] : *states) appearances.push_back(value);
        }
        for (const PObj& app : appearances) {
            std::string data;
            const PDict* appDict = nullptr;
            if (!decodeRef(app, data, &appDict)) continue;
            auto appRes = doc.resolveDict(pdictFind(*appDict, "Resources"));
            const PDict& res = appRes ? *appRes : emptyDict();
            checkResources(res);
            // Placements found during this scan are marked unsafe. It starts from the identity
            // matrix, without UserUnit, the annotation's rectangle or the appearance's own Matrix,
            // so the sizes are in the appearance's own units.
            unsafeMode = true;
            scan(data, res, {1, 0, 0, 1, 0, 0}, 1);
            unsafeMode = false;
        }
    }
}

void PlacementScanner::checkResources(const PDict& resources) {
    // Patterns and Type3 glyphs can have content streams of their own, which scan does not follow,
    // so images drawn there would go unnoticed.
    if (pdictFind(resources, "Pattern")) incomplete = true;
    auto fonts = doc.resolveDict(pdictFind(resources, "Font"));
    if (!fonts) return;
    size_t i = 0;
    for (const auto& [name, value] : *fonts) {
        if (i++ >= maxFonts) break;
        auto font = doc.resolveDict(value);
        if (!font) continue;
        const PObj* subtype = pdictFind(*font, "Subtype");
        if (subtype && subtype->isName("Type3")) incomplete = true;
    }
    if (fonts->size() > maxFonts) incomplete = true;
}

void PlacementScanner::scan(std::string_view data, const PDict& resources, const Matrix& ctm,
                            int depth) {
    auto xobjects = doc.resolveDict(pdictFind(resources, "XObject"));
    const PDict& table = xobjects ? *xobjects : emptyDict();
    Matrix m = ctm;
    // The stack belongs to this call, so a surplus Q inside a form cannot undo the caller's state.
    std::vector<Matrix> saved;
    std::vector<PObj> operands;
    PParser p(data, 0);
    const int64_t n = int64_t(data.size());
    auto byte = [&](int64_t i) { return static_cast<unsigned char>(data[size_t(i)]); };

    while (p.p < n) {
        unsigned char c = byte(p.p);
        if (PParser::isWS(c)) {
            ++p.p;
            continue;
        }
        if (c == '%') {
            while (p.p < n && byte(p.p) != '\n' && byte(p.p) != '\r') ++p.p;
            continue;
        }
        if (c == '(' || c == '+' || c == '-' || c == '.' || c == '/' || (c >= '0' && c <= '9') ||
            c == '<' || c == '[') {
            int64_t at = p.p;
            p.depth = 0;
            auto obj = p.parseObject();
            if (obj) {
                operands.push_back(std::move(*obj));
                if (operands.size() > maxOperands) operands.erase(operands.begin());
            } else {
                p.p = at + 1;
            }
            continue;
        }
        if (c == ')' || c == '>' || c == ']' || c == '{' || c == '}') {
            ++p.p;
            continue;
        }
        std::string op = p.word();
        if (op.empty()) {
            ++p.p;
            continue;
        }
        if (op == "q") {
            saved.push_back(m);
        } else if (op == "Q") {
            if (!saved.empty()) {
                m = saved.back();
                saved.pop_back();
            }
        } else if (op == "cm") {
            if (operands.size() >= 6) {
                Matrix k;
                for (size_t i = 0; i < 6; ++i) k[i] = numOr0(operands[operands.size() - 6 + i]);
                // The new matrix acts before the current one, hence k on the left; too few
                // operands leave m as it was.
                m = mul(k, m);
            }
        } else if (op == "Do") {
            const PObj* name = operands.empty() ? nullptr : operands.back().nameValue() ? &operands.back() : nullptr;
            const PObj* entry = name ? pdictFind(table, *name->nameValue()) : nullptr;
            auto num = entry ? entry->refNum() : std::nullopt;
            const PNode* node = num ? doc.get(*num) : nullptr;
            const PDict* nd = node ? node->dict() : nullptr;
            auto subtype = nd ? doc.resolve(pdictFind(*nd, "Subtype")) : std::nullopt;
            if (subtype && subtype->isName("Image")) {
                // An image fills the unit square, so the lengths of the transformed sides are the
                // drawn size, also when rotated: {0, 100, -50, 0, 0, 0} gives 100 by 50.
                double w = std::hypot(m[0], m[1]);
                double h = std::hypot(m[2], m[3]);
                auto it = placements.find(*num);
                if (it == placements.end()) {
                    placements[*num] = Placement{std::max(w, 0.0), std::max(h, 0.0), unsafeMode};
                } else {
                    // Width and height grow independently: draws of 200 by 50 and 100 by 80 leave
                    // 200 by 80.
                    it->second.maxW = std::max(it->second.maxW, w);
                    it->second.maxH = std::max(it->second.maxH, h);
                    it->second.unsafe = it->second.unsafe || unsafeMode;
                }
            } else if (subtype && subtype->isName("Form")) {
                std::string formData;
                // The depth limit stops forms that draw themselves: from a page, four nested
                // levels are scanned, and from an appearance, which starts at 1, three more. The
                // visit count caps repeated work per form. Both are tested before the stream is
                // decoded.
                if (depth >= maxFormDepth || formVisits[*num] >= maxFormVisits ||
                    !node->isStream() || !decodeRef(*entry, formData)) {
                    incomplete = true;
                } else {
                    ++formVisits[*num];
                    Matrix fm{1, 0, 0, 1, 0, 0};
                    auto matrix = doc.resolve(pdictFind(*nd, "Matrix"));
                    if (matrix && matrix->arrValue() && matrix->arrValue()->size() == 6) {
                        for (size_t i = 0; i < 6; ++i) fm[i] = numOr0((*matrix->arrValue())[i]);
                    }
                    auto formRes = doc.resolveDict(pdictFind(*nd, "Resources"));
                    const PDict& res = formRes ? *formRes : resources;
                    checkResources(res);
                    scan(formData, res, mul(fm, m), depth + 1);
                }
            }
        } else if (op == "BI") {
            // Skip the inline dictionary up to "ID", then the data up to the
            // whitespace + "EI" + whitespace that ends it.
            for (;;) {
                p.skipWS();
                if (p.p >= n) break;
                if (p.peekWord("ID")) {
                    p.p += 2;
                    break;
                }
                int64_t at = p.p;
                p.depth = 0;
                if (!p.parseObject()) p.p = at + 1;
            }
            // The data is raw bytes that could look like operators, so it is skipped rather than
            // parsed. "EI" counts when whitespace precedes it and whitespace or the end follows;
            // in "aEI EI Q" the second one ends the data.
            int64_t i = p.p;
            int64_t end = -1;
            for (; i + 2 < n; ++i) {
                if (PParser::isWS(byte(i)) && byte(i + 1) == 'E' && byte(i + 2) == 'I' &&
                    (i + 3 >= n || PParser::isWS(byte(i + 3)))) {
                    end = i + 3;
                    break;
                }
            }
            // Without an end marker the rest is given up except for the last two bytes at most; p
            // never moves backwards.
            p.p = end >= 0 ? end : std::max<int64_t>(p.p, n - 2);
        }
        operands.clear();
    }
}
