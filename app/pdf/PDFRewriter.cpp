/*
 * Serialises the objects reachable from the catalog into a new PDF built up in one string. A walk
 * over references first collects the object numbers to keep, along with edited copies of
 * dictionaries that lose metadata. Streams are then written at once in ascending number order,
 * while plain objects are queued, packed in groups into object streams and written after them; the
 * cross-reference stream comes last because its rows need the offsets and positions recorded
 * earlier. Kept objects retain their source numbers, so references inside them need no rewriting.
 */
#include "app/pdf/PDFRewriter.h"

#include "app/pdf/Flate.h"
#include "app/pdf/PWrite.h"
#include "app/pdf/PlacementScanner.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace {

const char* const kSignedWarning =
    "This PDF carries a digital signature. A compressed copy is a new document and the "
    "signature will not validate on it.";
const char* const kUnmeasuredWarning =
    "Some pages use patterns, Type 3 fonts or content Quillmar could not measure, so image "
    "resolution was kept and only quality was changed.";

// Recurses through nested arrays and dictionaries but doesn't follow a reference into its target,
// so objects that refer to each other cannot make it loop. A number may be appended several times;
// the caller drops repeats.
void refs(const PObj& o, std::vector<int64_t>& into) {
    if (auto n = o.refNum()) {
        into.push_back(*n);
    } else if (const PArray* a = o.arrValue()) {
        for (const PObj& e : *a) refs(e, into);
    } else if (const PDict* d = o.dictValue()) {
        for (const auto& [k, v] : *d) refs(v, into);
    }
}

// Numeric comparison of dotted versions ("1.10" above "1.9").
bool versionBelow(const std::string& v, const std::string& floor) {
    auto parts = [](const std::string& s) {
        std::vector<long> out;
        size_t i = 0;
        // The bound includes s.size() so that the last component, which has no dot after it, is
        // pushed too. "1.10" gives {1, 10}; an empty text gives {0}.
        while (i <= s.size()) {
            size_t j = s.find('.', i);
            if (j == std::string::npos) j = s.size();
            out.push_back(std::strtol(s.substr(i, j - i).c_str(), nullptr, 10));
            i = j + 1;
        }
        return out;
    };
    return parts(v) < parts(floor);
}

// The longest stretch of free numbers the cross-reference table spells out.
constexpr int64_t maxFreeRun = 1024;

// Appends one 7-byte row, big-endian: 1 byte of type, 4 of `a`, 2 of `b`. These widths must agree
// with the W array written in `run`. For example, type 1 at offset 300 gives 01 00 00 01 2C 00 00.
void put(std::string& rows, int type, int64_t a, int64_t b) {
    rows += char(type);
    for (int s = 24; s >= 0; s -= 8) rows += char((uint64_t(a) >> s) & 0xFF);
    rows += char((b >> 8) & 0xFF);
    rows += char(b & 0xFF);
}

} // namespace

std::string PDFRewriter::run(PDFCompressReport& report) {
    std::map<int64_t, Placement> placements;
    if (opt.recompressImages) {
        PlacementScanner scanner(doc);
        scanner.run();
        // An incomplete scan turns downsampling off for all images, not just those on the affected
        // pages. The warning speaks of resolution, so it is given only when a dpi target is set.
        if (scanner.incomplete && opt.dpi) report.warnings.push_back(kUnmeasuredWarning);
        allowDownsample = !scanner.incomplete;
        placements = std::move(scanner.placements);
    } else {
        allowDownsample = true;
    }

    const PDict& trailer = doc.trailer();
    const PObj* root = pdictFind(trailer, "Root");
    // The walk starts from an object number and the new trailer names the catalog by reference, so
    // a direct dictionary here cannot be used.
    if (!root || !root->refNum()) throw PDFCompressError::unreadable("catalog is not an object");
    const PObj* info = pdictFind(trailer, "Info");
    const bool keepInfo = !opt.stripMetadata && info && info->refNum();

    std::set<int64_t> visited;
    std::vector<int64_t> stack{*root->refNum()};
    if (keepInfo) stack.push_back(*info->refNum());
    std::vector<int64_t> reachable;
    std::map<int64_t, PNode> overrides;
    bool missing = false, isSigned = false;

    while (!stack.empty()) {
        int64_t num = stack.back();
        stack.pop_back();
        // Numbers are marked when popped, not when pushed, so the stack may hold one number
        // several times; this check makes later copies harmless and ends cycles.
        if (!visited.insert(num).second) continue;
        const PNode* node = doc.get(num);
        if (!node) {
            // An entry that is in use but yields no object means content would be lost, so the
            // whole run fails. A number with no entry, or a free one, is only noted, since PDF
            // treats such a reference as null.
            const PDFRaw::Entry* e = doc.entries().find(num);
            if (e && e->kind != PDFRaw::Entry::Kind::free) {
                throw PDFCompressError::unreadable("object " + std::to_string(num) +
                                                   " uses an encoding Quillmar cannot read");
            }
            missing = true;
            continue;
        }
        const PDict* dict = node->dict();
        if (dict && opt.stripMetadata) {
            const PObj* type = pdictFind(*dict, "Type");
            bool page = type && type->isName("Page");
            static const char* const pageKeys[] = {"Metadata", "PieceInfo", "Thumb", "LastModified"};
            // The order of pageKeys matters: the first two keys are removed from any object's
            // top-level dictionary, the last two only from a page.
            size_t keys = page ? 4 : 2;
            PDict changed = *dict;
            bool any = false;
            for (size_t i = 0; i < keys; ++i) any |= changed.erase(pageKeys[i]) > 0;
            if (any) {
                PObj d = PObj::dict(std::move(changed));
                // The edited copy goes into `overrides` and the document's own node stays as it
                // was. Pointing `node` at the copy makes the reference search below miss the
                // removed keys, so an object reached only through them is left out of the output.
                auto [it, _] = overrides.insert_or_assign(
                    num, node->isStream() ? PNode::stream(d, node->raw()) : PNode::obj(d));
                node = &it->second;
                dict = node->dict();
            }
        }
        if (dict) {
            const PObj* type = pdictFind(*dict, "Type");
            if (pdictFind(*dict, "ByteRange") || (type && type->isName("Sig"))) isSigned = true;
        }
        std::vector<int64_t> found;
        refs(node->object(), found);
        for (int64_t n : found)
            if (!visited.count(n)) stack.push_back(n);
        reachable.push_back(num);
    }
    // After a repair scan a missing object may be one the scan failed to recover, so dangling
    // references are tolerated only in files that needed no repair.
    if (doc.repaired() && missing) throw PDFCompressError::unreadable("the file's structure is damaged");
    if (isSigned) report.warnings.push_back(kSignedWarning);

    std::string out = "%PDF-";
    // Object streams and cross-reference streams need PDF 1.5, so a lower source version is
    // raised: "1.4" becomes "1.5", while "1.7" stays.
    out += versionBelow(doc.version(), "1.5") ? std::string("1.5") : doc.version();
    // The four bytes above 127 in this comment line tell transfer tools that the file is binary.
    out += "\n%\xE2\xE3\xCF\xD3\n";

    std::map<int64_t, int64_t> offsets;
    auto writeStream = [&](int64_t num, PDict dict, std::string_view data) {
        // The offset must be taken before anything is appended. Length is overwritten with the
        // actual byte count, which also replaces a source Length held as a reference.
        offsets[num] = int64_t(out.size());
        dict["Length"] = PObj::num(int64_t(data.size()));
        out += std::to_string(num) + " 0 obj\n";
        PWrite::write(PObj::dict(std::move(dict)), out);
        out += "\nstream\n";
        out.append(data);
        out += "\nendstream\nendobj\n";
    };

    // Ascending order is also a precondition of `fresh`, whose cursor over this list only moves
    // forward.
    std::sort(reachable.begin(), reachable.end());
    std::vector<std::pair<int64_t, std::string>> packed;
    for (int64_t num : reachable) {
        auto ov = overrides.find(num);
        const PNode* node = ov != overrides.end() ? &ov->second : doc.get(num);
        if (!node) continue;
        if (!node->isStream()) {
            std::string bytes;
            PWrite::write(node->object(), bytes);
            packed.emplace_back(num, std::move(bytes));
            continue;
        }
        const PDict& dict = *node->dict();
        const PObj* type = pdictFind(dict, "Type");
        // The source's own containers are dropped: their members are written as separate objects,
        // and new containers are built below.
        if (type && (type->isName("ObjStm") || type->isName("XRef"))) continue;
        auto subtype = doc.resolve(pdictFind(dict, "Subtype"));
        if (subtype && subtype->isName("Image")) {
            ++report.imagesTotal;
            if (opt.recompressImages) {
                ImageRecompressor rec(doc, opt, allowDownsample);
                if (encoder) rec.encoder = encoder;
                std::optional<ImageSkip> skip;
                auto pl = placements.find(num);
                std::optional<Placement> placement;
                if (pl != placements.end()) placement = pl->second;
                if (auto result = rec.process(num, dict, node->raw(), placement, skip)) {
                    ++report.imagesRecompressed;
                    writeStream(num, std::move(result->dict), result->data);
                    continue;
                }
                ++report.skipped[imageSkipText(skip.value_or(ImageSkip::undecodable))];
            }
            writeStream(num, dict, node->raw());
            continue;
        }
        if (doc.filters(dict).empty() && node->raw().size() > minCompressBytes) {
            auto z = Flate::deflate(node->raw());
            // Compression is kept only if it saves bytes; a failed or larger result falls through
            // to the plain copy below. DecodeParms has to go, as it would otherwise apply to the
            // new Flate filter.
            if (z && z->size() < node->raw().size()) {
                PDict d = dict;
                d["Filter"] = PObj::name("FlateDecode");
                d.erase("DecodeParms");
                writeStream(num, std::move(d), *z);
                continue;
            }
        }
        writeStream(num, dict, node->raw());
    }

    // New objects are numbered after the source's highest number, unless
    // that would pass the reader's object-number limit (a source using
    // numbers near it): then they take the lowest numbers no kept object has.
    int64_t next = doc.size();
    // Rounds the group count up and adds one for the cross-reference stream: 250 packed objects
    // need 3 + 1 = 4 new numbers.
    const int64_t added = int64_t((packed.size() + packGroup - 1) / packGroup) + 1;
    const bool reuse = next + added > PDFRaw::objectNumberLimit;
    size_t keptBelow = 0;
    int64_t lowest = 0;
    auto fresh = [&] {
        if (!reuse) return next++;
        for (;;) {
            // Incrementing first means 0 is not handed out. With kept numbers 1, 2 and 5,
            // successive calls return 3, 4 and 6.
            ++lowest;
            while (keptBelow < reachable.size() && reachable[keptBelow] < lowest) ++keptBelow;
            if (keptBelow == reachable.size() || reachable[keptBelow] != lowest) return lowest;
        }
    };

    std::map<int64_t, std::pair<int64_t, int64_t>> packedAt;
    for (size_t start = 0; start < packed.size(); start += packGroup) {
        size_t end = std::min(packed.size(), start + packGroup);
        int64_t stm = fresh();
        std::string head, body;
        for (size_t i = start; i < end; ++i) {
            // Each pair is an object number and its offset within the body, taken before the
            // object is added. Objects 4 and 7 with 10-byte texts give "4 0 7 11 ", the newline
            // counting as one byte.
            head += std::to_string(packed[i].first) + " " + std::to_string(body.size()) + " ";
            body += packed[i].second;
            body += '\n';
            packedAt[packed[i].first] = {stm, int64_t(i - start)};
        }
        head += '\n';
        auto z = Flate::deflate(head + body);
        if (!z) throw PDFCompressError::unreadable("the file's structure is damaged");
        PDict d;
        d["Type"] = PObj::name("ObjStm");
        d["N"] = PObj::num(int64_t(end - start));
        // First is the length of the uncompressed header including its newline, so it must be read
        // after that newline is added.
        d["First"] = PObj::num(int64_t(head.size()));
        d["Filter"] = PObj::name("FlateDecode");
        writeStream(stm, std::move(d), *z);
    }

    int64_t xref = fresh();
    // The table holds a row for its own stream, so its offset is fixed here and nothing may be
    // appended to `out` before that stream is written.
    int64_t xrefAt = int64_t(out.size());
    std::vector<int64_t> numbered{0, xref};
    for (const auto& [n, at] : offsets) numbered.push_back(n);
    for (const auto& [n, at] : packedAt) numbered.push_back(n);
    std::sort(numbered.begin(), numbered.end());
    numbered.erase(std::unique(numbered.begin(), numbered.end()), numbered.end());

    // One row per number up to the highest, free numbers as zero rows, except
    // that a long stretch of free numbers is left out of the table (subsections
    // in Index): a source with one far-off number must not make millions of
    // empty rows.
    std::string rows;
    std::vector<std::pair<int64_t, int64_t>> sections; // first number, count
    for (size_t i = 0; i < numbered.size(); ++i) {
        int64_t n = numbered[i];
        // A row's position implies its number, so short gaps must be filled. Numbers 0, 1 and 2000
        // leave a gap of 1998, above 1024, and give the sections (0, 2) and (2000, 1).
        if (i == 0 || n - numbered[i - 1] - 1 > maxFreeRun) {
            sections.emplace_back(n, 0);
        } else {
            for (int64_t gap = numbered[i - 1] + 1; gap < n; ++gap) put(rows, 0, 0, 0);
        }
        sections.back().second = n + 1 - sections.back().first;
        // Object 0 heads the free list, by convention with generation 65535. The xref number needs
        // its own branch because `offsets` doesn't hold it yet.
        if (n == 0) put(rows, 0, 0, 65535);
        else if (n == xref) put(rows, 1, xrefAt, 0);
        else if (auto o = offsets.find(n); o != offsets.end()) put(rows, 1, o->second, 0);
        else if (auto p = packedAt.find(n); p != packedAt.end()) put(rows, 2, p->second.first, p->second.second);
    }
    auto z = Flate::deflate(rows);
    if (!z) throw PDFCompressError::unreadable("the file's structure is damaged");
    PDict d;
    d["Type"] = PObj::name("XRef");
    d["Size"] = PObj::num(numbered.back() + 1);
    // A single section runs from 0 to the highest number, which is what readers assume when Index
    // is absent.
    if (sections.size() > 1) {
        PArray index;
        for (auto [first, count] : sections) {
            index.push_back(PObj::num(first));
            index.push_back(PObj::num(count));
        }
        d["Index"] = PObj::arr(std::move(index));
    }
    d["W"] = PObj::arr({PObj::num(int64_t(1)), PObj::num(int64_t(4)), PObj::num(int64_t(2))});
    d["Root"] = PObj::ref(*root->refNum(), 0);
    d["Filter"] = PObj::name("FlateDecode");
    if (keepInfo) d["Info"] = PObj::ref(*info->refNum(), 0);
    if (!opt.stripMetadata) {
        if (const PObj* id = pdictFind(trailer, "ID")) d["ID"] = *id;
    }
    writeStream(xref, std::move(d), *z);
    out += "startxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
    return out;
}
