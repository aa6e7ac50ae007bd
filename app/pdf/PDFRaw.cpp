/*
 * Opens a PDF held in memory and serves its objects on demand. Opening follows the cross-reference
 * chain from the end of the file and, if that does not lead to a page tree, rebuilds the map by
 * scanning all bytes; final checks then accept or refuse the document. Later reads go through
 * get(), which finds an object at its file offset or inside an object stream and caches it. Stream
 * nodes view their raw bytes inside b_, so b_ must not change. Running counts of parsed and
 * inflated bytes limit the work a damaged file can cause.
 */
#include "app/pdf/PDFRaw.h"

#include "app/pdf/Flate.h"
#include "app/pdf/PParser.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::string_view kStartXref = "startxref";
constexpr std::string_view kEndstream = "endstream";
constexpr int64_t kStartXrefWindow = 2'048;
constexpr int64_t kHeaderWindow = 1'024;

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

std::optional<int64_t> intOf(const PObj* o) { return o ? o->intValue() : std::nullopt; }

// The integer value of a parsed object; false when there is none.
bool readInt(const std::optional<PObj>& o, int64_t& out) {
    if (!o) return false;
    std::optional<int64_t> v = o->intValue();
    if (!v) return false;
    out = *v;
    return true;
}

// Runs `f` when the scope ends.
template <typename F> struct OnExit {
    F f;
    ~OnExit() { f(); }
};
// Lets a lambda be passed without naming its type, as in OnExit leave{[&] { ... }}.
template <typename F> OnExit(F) -> OnExit<F>;

} // namespace

PDFRaw::PDFRaw(std::string bytes, int64_t budget) : b_(std::move(bytes)), budget_(budget) {
    // Measures b_, since the parameter has been moved from. The limit is 16 times the file size
    // plus 32 MiB, so a 1 MiB file may cost 48 MiB of parsing; parseIndirect refuses new reads
    // beyond that.
    parseBudget_ = 16 * int64_t(b_.size()) + (int64_t(32) << 20);
    open();
}

std::vector<int64_t> PDFRaw::entryNumbers() const { return entries_.numbers(); }

// Tries the chain first, as it is cheap, and scans the file only when the chain fails or its
// result does not hold up. Both routes end in finalChecks, which needs the trailer and the entry
// map in place.
void PDFRaw::open() {
    const int64_t len = int64_t(b_.size());
    std::string_view head = std::string_view(b_).substr(0, size_t(std::min(len, kHeaderWindow)));
    // The marker may start after leading bytes, as long as it lies whole within the first 1,024.
    // The length test also keeps the backward search below from starting at a negative position.
    if (len <= 20 || head.find("%PDF-") == std::string_view::npos)
        throw PDFCompressError::unreadable("not a PDF");

    // The last "startxref" that begins within the final 2,048 bytes.
    std::optional<int64_t> startxref;
    const int64_t kw = int64_t(kStartXref.size());
    for (int64_t p = len - kw, stop = std::max<int64_t>(0, len - kStartXrefWindow); p >= stop; --p) {
        if (b_[size_t(p)] == 's' && std::string_view(b_).substr(size_t(p), size_t(kw)) == kStartXref) {
            startxref = p;
            break;
        }
    }

    bool accepted = false;
    if (startxref) {
        PParser ps(b_, *startxref + kw);
        ps.skipWS();
        auto off = ps.parseObject();
        std::optional<int64_t> offset = off ? off->intValue() : std::nullopt;
        // A finished chain is not proof of a usable map, because walkChain also reports done when
        // it stops early. acceptable() therefore has to look up the real objects.
        if (offset && *offset >= 1 && *offset < len)
            accepted = walkChain(*offset) == ChainResult::done && acceptable();
    }
    if (!accepted) repair();
    finalChecks();
}

// Follows the sections from newest to oldest through Prev. Entries are added only where none
// exists, so the newest definition of an object wins. A malformed table asks for repair; an offset
// outside the file, a repeated offset or an unusable stream just ends the chain with what was
// gathered so far.
PDFRaw::ChainResult PDFRaw::walkChain(int64_t offset) {
    const int64_t len = int64_t(b_.size());
    std::unordered_set<int64_t> visited;
    bool first = true;
    for (;;) {
        // Remembering the offsets ends a chain whose Prev leads back to an earlier section.
        if (offset < 0 || offset >= len || !visited.insert(offset).second) return ChainResult::done;
        PParser ps(b_, offset);
        ps.skipWS();
        PDict section;
        if (ps.peekWord("xref")) {
            ps.p += 4;
            // Kept apart from entries_ because the hybrid stream below may replace this table's
            // free entries, which must not touch entries that came from newer sections.
            EntryMap table;
            for (;;) {
                ps.skipWS();
                if (ps.peekWord("trailer")) break;
                int64_t start = 0, count = 0;
                bool ok = readInt(ps.parseObject(), start);
                ok = readInt(ps.parseObject(), count) && ok;
                if (!ok || start < 0 || count < 0 || start >= objectNumberLimit ||
                    count >= objectNumberLimit)
                    return ChainResult::repair;
                for (int64_t i = 0; i < count; ++i) {
                    int64_t off = 0, gen = 0;
                    ok = readInt(ps.parseObject(), off);
                    if (!readInt(ps.parseObject(), gen) || !ok) return ChainResult::repair;
                    ps.skipWS();
                    std::string type = ps.word();
                    // Any mark other than "n" counts as free. When a number occurs twice in one
                    // table, the first occurrence stays.
                    table.tryEmplace(start + i, type == "n" ? Entry::at(off, gen) : Entry::free());
                }
            }
            ps.p += 7;
            auto t = ps.parseObject();
            if (!t || !t->isDict()) return ChainResult::repair;
            section = *t->dictValue();
            if (auto stm = intOf(pdictFind(section, "XRefStm"))) {
                // The extra stream of a hybrid file fills the table's gaps.
                EntryMap extra;
                readXRefStream(*stm, extra);
                for (int64_t n : extra.numbers()) {
                    const Entry* have = table.find(n);
                    if (!have || have->kind == Entry::Kind::free) table.set(n, *extra.find(n));
                }
            }
            // Free entries are merged as well, so an object deleted in a newer section is not
            // brought back by an older one.
            for (int64_t n : table.numbers()) entries_.tryEmplace(n, *table.find(n));
        } else {
            // Read straight into the map (older sections never replace newer
            // entries); a stream that turns out unusable is taken back whole.
            std::vector<int64_t> added;
            auto d = readXRefStream(offset, entries_, &added);
            if (!d) {
                // The list holds only numbers this stream really inserted, so erasing them leaves
                // the entries of newer sections alone.
                for (int64_t n : added) entries_.erase(n);
                return ChainResult::done;
            }
            section = std::move(*d);
        }

        if (first) {
            trailer_ = section;
            trailerSet_ = true;
            first = false;
        } else {
            // Older trailers only fill in keys that are still absent; the Root of the newest
            // section stays.
            for (const auto& [k, v] : section) trailer_.try_emplace(k, v);
        }
        auto prev = intOf(pdictFind(section, "Prev"));
        if (!prev) return ChainResult::done;
        offset = *prev;
    }
}

// Decodes a cross-reference stream into `into` and returns its dictionary, which doubles as the
// section's trailer. A bad Index range can be met after earlier rows were stored, so a failed call
// may leave entries behind; a caller that must undo them passes `added`.
std::optional<PDict> PDFRaw::readXRefStream(int64_t offset, EntryMap& into,
                                            std::vector<int64_t>* added) {
    if (offset < 0 || offset >= int64_t(b_.size())) return std::nullopt;
    // No number is expected, because only the offset is known at this point.
    auto parsed = parseIndirect(offset, std::nullopt);
    if (!parsed || !parsed->node.isStream()) return std::nullopt;
    const PDict& dict = *parsed->node.dict();
    auto data = decodeStream(dict, parsed->node.raw(), true);
    if (!data) return std::nullopt;

    const PObj* wObj = pdictFind(dict, "W");
    if (!wObj || !wObj->arrValue()) return std::nullopt;
    std::vector<int64_t> w;
    for (const PObj& e : *wObj->arrValue())
        if (auto v = e.intValue()) w.push_back(*v);
    if (w.size() != 3) return std::nullopt;
    int64_t sum = 0;
    for (int64_t v : w) {
        // A field is gathered in 64 bits, so it can be at most 8 bytes wide.
        if (v < 0 || v > 8) return std::nullopt;
        sum += v;
    }
    // With at least one byte per row, the length of the data limits the row loop, whatever count
    // the file claims.
    if (sum < 1) return std::nullopt;

    int64_t size = intOf(pdictFind(dict, "Size")).value_or(0);
    std::vector<int64_t> index;
    const PObj* idx = pdictFind(dict, "Index");
    if (idx && idx->arrValue()) {
        for (const PObj& e : *idx->arrValue())
            if (auto v = e.intValue()) index.push_back(*v);
    } else {
        // Without Index the rows cover objects 0 to Size - 1. With it they come in pairs: [10 3 50
        // 2] covers 10 to 12 and then 50 to 51.
        index = {0, size};
    }

    const unsigned char* d = reinterpret_cast<const unsigned char*>(data->data());
    const int64_t dlen = int64_t(data->size());
    int64_t pos = 0;
    auto field = [&](int64_t width) {
        uint64_t v = 0;
        // The highest byte comes first: 00 01 2C gives 300. Eight bytes with the top bit set turn
        // negative, and parseIndirect refuses such an offset.
        for (int64_t k = 0; k < width; ++k) v = (v << 8) | d[pos++];
        return int64_t(v);
    };
    for (size_t i = 0; i + 1 < index.size(); i += 2) {
        int64_t start = index[i], count = index[i + 1];
        if (start < 0 || start >= objectNumberLimit || count < 0 || count >= objectNumberLimit)
            return std::nullopt;
        for (int64_t k = 0; k < count; ++k) {
            // Data that ends early is accepted with the rows read so far.
            if (dlen - pos < sum) return dict;
            // A zero-width type field means type 1, an object at an offset. The three fields are
            // read in separate statements because each moves pos. A row of unknown type is
            // consumed but not stored.
            int64_t type = w[0] == 0 ? 1 : field(w[0]);
            int64_t f2 = field(w[1]);
            int64_t f3 = field(w[2]);
            Entry e;
            if (type == 0) e = Entry::free();
            else if (type == 1) e = Entry::at(f2, f3);
            else if (type == 2) e = Entry::inStm(f2, f3);
            else continue;
            if (into.tryEmplace(start + k, e) && added) added->push_back(start + k);
        }
    }
    return dict;
}

// The lookups go through get(), which checks that the object at an offset carries the expected
// number. A table whose offsets are all shifted is thus caught here and leads to repair.
bool PDFRaw::acceptable() {
    if (!trailerSet_) return false;
    const PObj* root = pdictFind(trailer_, "Root");
    if (!root) return false;
    if (root->isRef() && !get(*root->refNum())) return false;
    return pagesReachable();
}

// Requires the catalog to be a dictionary and its Pages entry to lead to one, either directly or
// by reference. The kids below are not examined.
bool PDFRaw::pagesReachable() {
    const PObj* root = pdictFind(trailer_, "Root");
    if (!root) return false;
    const PDict* rootDict = nullptr;
    if (root->isRef()) {
        const PNode* node = get(*root->refNum());
        rootDict = node ? node->dict() : nullptr;
    } else {
        rootDict = root->dictValue();
    }
    if (!rootDict) return false;
    const PObj* pages = pdictFind(*rootDict, "Pages");
    if (!pages) return false;
    if (!pages->isRef()) return pages->isDict();
    const PNode* node = get(*pages->refNum());
    return node && node->dict();
}

// Rebuilds the map and trailer without the cross-reference data: first a scan for "obj" and
// "trailer", then the members of the object streams found, and last the trailer keys still
// lacking. The order matters, since object streams can be read only once the objects stored
// directly are in the map.
void PDFRaw::repair() {
    repaired_ = true;
    // Entries and cached objects from the failed chain may be wrong, so none may survive into the
    // scan.
    entries_.clear();
    cache_.clear();
    stmCache_.clear();
    PDict found;

    const int64_t len = int64_t(b_.size());
    const auto byte = [&](int64_t i) { return static_cast<unsigned char>(b_[size_t(i)]); };
    // Stopping 3 bytes before the end keeps the look at byte(p + 3) inside the buffer.
    for (int64_t p = 0; p < len - 3;) {
        unsigned char c = byte(p);
        if (c == 'o' && byte(p + 1) == 'b' && byte(p + 2) == 'j' && !PParser::isRegular(byte(p + 3))) {
            // Walk back over "<num> <gen> " to the object's first digit.
            int64_t q = p - 1;
            while (q >= 0 && PParser::isWS(byte(q))) --q;
            // For "12 0 obj" at the start of the data, p is 5, the generation is found at index 3
            // and the number at 0 to 1. In "endobj" the letter before "obj" is no digit, so the
            // generation is empty and the match is dropped.
            int64_t genEnd = q;
            while (q >= 0 && isDigit(byte(q))) --q;
            int64_t genStart = q + 1;
            bool ok = genStart <= genEnd && q >= 0 && PParser::isWS(byte(q));
            int64_t numStart = 0, numEnd = -1;
            if (ok) {
                while (q >= 0 && PParser::isWS(byte(q))) --q;
                numEnd = q;
                while (q >= 0 && isDigit(byte(q))) --q;
                numStart = q + 1;
                ok = numStart <= numEnd;
            }
            std::optional<int64_t> num;
            if (ok)
                num = PObj::num(b_.substr(size_t(numStart), size_t(numEnd - numStart + 1))).intValue();
            if (num) {
                int64_t gen = PObj::num(b_.substr(size_t(genStart), size_t(genEnd - genStart + 1)))
                                  .intValue()
                                  .value_or(0);
                // The scan runs forward, so a later definition of the same number replaces an
                // earlier one. This suits files that are updated by appending.
                entries_.set(*num, Entry::at(numStart, gen));
                // Parsed to find out whether a stream follows: its body is skipped so that "obj"
                // inside the data is not taken for an object. After any other object the scan
                // moves on by just 3 bytes, which still finds an object that follows a damaged
                // one.
                auto parsed = parseIndirect(numStart, *num);
                if (parsed && parsed->node.isStream()) {
                    std::string_view raw = parsed->node.raw();
                    int64_t end = int64_t(raw.data() - b_.data()) + int64_t(raw.size());
                    p = std::max(p + 3, end + 3);
                } else {
                    p += 3;
                }
            } else {
                p += 3;
            }
        } else if (c == 't' && len - p >= 7 && std::string_view(b_).substr(size_t(p), 7) == "trailer") {
            PParser ps(b_, p + 7);
            auto t = ps.parseObject();
            // Later trailers override earlier ones. walkChain does the reverse because it meets
            // the newest section first.
            if (t && t->isDict())
                for (const auto& [k, v] : *t->dictValue()) found.insert_or_assign(k, v);
            p += 7;
        } else {
            ++p;
        }
    }
    // Reads made while scanning may have seen a definition that a later one in
    // the file replaced; read everything afresh from the final map.
    cache_.clear();
    stmCache_.clear();

    std::vector<PDict> xrefDicts;
    // entryNumbers() returns a separate list, so the loop may add entries to the map while it
    // runs.
    for (int64_t n : entryNumbers()) {
        const Entry* e = entries_.find(n);
        if (!e || e->kind != Entry::Kind::at) continue;
        const PNode* node = get(n);
        if (!node || !node->isStream()) continue;
        const PDict& d = *node->dict();
        const PObj* type = pdictFind(d, "Type");
        if (!type) continue;
        if (type->isName("XRef")) {
            xrefDicts.push_back(d);
        } else if (type->isName("ObjStm")) {
            if (const ObjStm* stm = loadObjStm(n)) {
                std::vector<int64_t> members;
                for (const auto& [m, v] : stm->objs) members.push_back(m);
                std::sort(members.begin(), members.end());
                // Objects found directly in the file keep their entries; stream members only fill
                // gaps. The index can be 0 because get() looks members up by number.
                for (int64_t m : members) entries_.tryEmplace(m, Entry::inStm(n, 0));
            }
        }
    }
    // Files with cross-reference streams may have no trailer keyword, so these keys are taken from
    // the stream dictionaries where no trailer gave them.
    for (const PDict& d : xrefDicts)
        for (const char* key : {"Root", "Info", "ID", "Encrypt"})
            if (!found.count(key))
                if (const PObj* v = pdictFind(d, key)) found.emplace(key, *v);
    // As a last resort the catalog is sought by its Type, in ascending object number. This comes
    // after the members were added, so a catalog packed in an object stream is found too.
    // Generation 0 will do, as get() goes by the number alone.
    if (!found.count("Root")) {
        for (int64_t n : entryNumbers()) {
            const PNode* node = get(n);
            const PDict* d = node ? node->dict() : nullptr;
            const PObj* type = d ? pdictFind(*d, "Type") : nullptr;
            if (type && type->isName("Catalog")) {
                found.emplace("Root", PObj::ref(n, 0));
                break;
            }
        }
    }
    trailer_ = std::move(found);
}

// Refuses documents without a catalog, encrypted ones and those with object numbers past the
// limit, whichever route opened them. It then sets the size and version.
void PDFRaw::finalChecks() {
    if (!trailer_.count("Root")) throw PDFCompressError::unreadable("no catalog");
    if (trailer_.count("Encrypt")) throw PDFCompressError::encrypted();
    int64_t highest = entries_.highest();
    if (highest >= objectNumberLimit)
        throw PDFCompressError::unreadable("object numbers out of range");
    // Object 0 counts as well: a highest number of 57 gives a size of 58.
    size_ = highest + 1;

    std::string_view head = std::string_view(b_).substr(0, size_t(kHeaderWindow));
    size_t at = head.find("%PDF-");
    if (at != std::string_view::npos) {
        std::string rest = pdfUtf8Lossy(head.substr(at + 5));
        // Up to three characters (not bytes) after the marker.
        size_t cut = 0;
        int chars = 0;
        while (cut < rest.size() && chars < 3) {
            unsigned char c = static_cast<unsigned char>(rest[cut]);
            // The lead byte tells how many bytes the character takes, so the cut never falls
            // inside one. For "%PDF-1.7" the three characters are "1.7".
            cut += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            ++chars;
        }
        // With fewer than three characters, or no digit in front, version_ keeps the value it had.
        if (chars == 3 && isDigit(static_cast<unsigned char>(rest[0]))) version_ = rest.substr(0, cut);
    }
}

// Gives nothing when Length is absent, unreadable or not an integer; parseIndirect then searches
// for "endstream". If Length refers to the very object being read through get(), the inflight_
// check there returns null instead of recursing.
std::optional<int64_t> PDFRaw::streamLength(const PDict& dict) {
    const PObj* length = pdictFind(dict, "Length");
    if (!length) return std::nullopt;
    if (length->isRef()) {
        const PNode* node = get(*length->refNum());
        if (!node || node->isStream()) return std::nullopt;
        return node->object().intValue();
    }
    return length->intValue();
}

// Reads "num gen obj" and the value or stream after it. With `expect` set, an object of another
// number is refused, which exposes a wrong offset. The budget is tested only on entry, so one read
// may overrun it, but no new one starts afterwards.
std::optional<PDFRaw::Parsed> PDFRaw::parseIndirect(int64_t offset, std::optional<int64_t> expect) {
    const int64_t len = int64_t(b_.size());
    if (offset < 0 || offset >= len || parseWork_ > parseBudget_) return std::nullopt;
    PParser ps(b_, offset);
    int64_t searched = 0;
    // Runs on every return, so failed reads are charged too. It is declared after ps and searched,
    // and is therefore destroyed while both still exist.
    OnExit charge{[&] { parseWork_ += std::max<int64_t>(0, ps.p - offset) + searched; }};

    int64_t num = 0, gen = 0;
    bool ok = readInt(ps.parseObject(), num);
    if (!readInt(ps.parseObject(), gen) || !ok) return std::nullopt;
    ps.skipWS();
    if (!ps.peekWord("obj")) return std::nullopt;
    if (expect && *expect != num) return std::nullopt;
    ps.p += 3;
    // A body that cannot be parsed becomes null, so the object still exists under its number.
    PObj obj = ps.parseObject().value_or(PObj::null());
    ps.skipWS();
    if (!obj.isDict() || !ps.peekWord("stream")) return Parsed{num, gen, PNode::obj(std::move(obj))};

    int64_t start = ps.p + 6;
    // Skips one line end only, whether CR LF, LF or a lone CR; whatever follows already belongs to
    // the data.
    if (start < len && b_[size_t(start)] == '\r') {
        ++start;
        if (start < len && b_[size_t(start)] == '\n') ++start;
    } else if (start < len && b_[size_t(start)] == '\n') {
        ++start;
    }
    int64_t end = -1;
    std::optional<int64_t> length = streamLength(*obj.dictValue());
    // Length is believed only if "endstream" comes right after that many bytes, give or take white
    // space. Comparing with len - start avoids an overflow from adding a huge Length to start.
    if (length && *length >= 0 && *length <= len - start) {
        PParser after(b_, start + *length);
        after.skipWS();
        if (after.peekWord("endstream")) end = start + *length;
    }
    if (end < 0) {
        size_t found = std::string_view(b_).find(kEndstream, size_t(start));
        if (found != std::string_view::npos) {
            end = int64_t(found);
        } else {
            end = len - start >= 9 ? len - 8 : start;
        }
        searched = end - start;
        // The line end before "endstream" is not part of the data: "ab\r\n" becomes "ab". One LF
        // and one CR at most are removed.
        if (end > start && b_[size_t(end - 1)] == '\n') --end;
        if (end > start && b_[size_t(end - 1)] == '\r') --end;
    }
    std::string_view raw = std::string_view(b_).substr(size_t(start), size_t(end - start));
    return Parsed{num, gen, PNode::stream(std::move(obj), raw)};
}

// Returns the cached object or reads it now; null means absent, free, unreadable or already being
// read. Failures are not cached, so an object refused only because of a cycle can still be read
// later.
const PNode* PDFRaw::get(int64_t num) {
    if (auto it = cache_.find(num); it != cache_.end()) return &it->second;
    const Entry* e = entries_.find(num);
    if (!e) return nullptr;
    // The set stops an object from needing itself, for instance through a Length inside its own
    // object stream, and its size limits how deep reads can nest.
    if (inflight_.count(num) || inflight_.size() >= maxNestedReads) return nullptr;
    inflight_.insert(num);
    OnExit leave{[&] { inflight_.erase(num); }};

    Entry entry = *e;
    std::optional<PNode> node;
    if (entry.kind == Entry::Kind::at) {
        if (auto parsed = parseIndirect(entry.a, num)) node = std::move(parsed->node);
    } else if (entry.kind == Entry::Kind::inStm) {
        if (const ObjStm* stm = loadObjStm(entry.a)) {
            auto m = stm->objs.find(num);
            if (m != stm->objs.end()) node = PNode::obj(m->second);
        }
    }
    if (!node) return nullptr;
    return &cache_.insert_or_assign(num, std::move(*node)).first->second;
}

// Follows references until a value is reached, and gives nothing when one is missing or the chain
// exceeds maxResolveSteps. For a stream only its object part is returned; use resolveNode when the
// raw bytes are needed.
std::optional<PObj> PDFRaw::resolve(const PObj* obj) {
    if (!obj) return std::nullopt;
    PObj cur = *obj;
    for (int steps = 0; cur.isRef(); ++steps) {
        if (steps == maxResolveSteps) return std::nullopt;
        const PNode* node = get(*cur.refNum());
        if (!node) return std::nullopt;
        if (node->isStream()) return node->object();
        cur = node->object();
    }
    return cur;
}

std::shared_ptr<const PDict> PDFRaw::resolveDict(const PObj* obj) {
    auto r = resolve(obj);
    return r ? r->dictShared() : nullptr;
}

// Follows a single reference. The depth is counted by the caller, and past maxResolveSteps nothing
// is returned.
std::optional<PNode> PDFRaw::resolveNode(const PObj& obj, int64_t depth) {
    if (!obj.isRef()) return PNode::obj(obj);
    if (depth > maxResolveSteps) return std::nullopt;
    const PNode* node = get(*obj.refNum());
    if (!node) return std::nullopt;
    return *node;
}

// Pairs filters and parameters by position. With [ASCII85Decode FlateDecode] and [null
// <</Predictor 12>>], the first gets an empty dictionary and the second its predictor. Filters
// without parameters share kEmpty, so params is never null and decodeStream need not test it.
std::vector<PDFRaw::Filter> PDFRaw::filters(const PDict& dict) {
    static const auto kEmpty = std::make_shared<const PDict>();
    const PObj* f = pdictFind(dict, "Filter");
    if (!f) f = pdictFind(dict, "F");
    std::vector<std::string> names;
    if (auto fv = resolve(f)) {
        if (const std::string* n = fv->nameValue()) {
            names.push_back(*n);
        } else if (const PArray* a = fv->arrValue()) {
            for (const PObj& e : *a)
                if (auto r = resolve(&e); r && r->nameValue()) names.push_back(*r->nameValue());
        }
    }
    const PObj* dp = pdictFind(dict, "DecodeParms");
    if (!dp) dp = pdictFind(dict, "DP");
    std::vector<std::shared_ptr<const PDict>> params;
    if (auto pv = resolve(dp)) {
        if (pv->isDict()) {
            params.push_back(pv->dictShared());
        } else if (const PArray* a = pv->arrValue()) {
            for (const PObj& e : *a) {
                auto d = resolveDict(&e);
                params.push_back(d ? d : kEmpty);
            }
        }
    }
    std::vector<Filter> out;
    out.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        out.push_back({names[i], i < params.size() ? params[i] : kEmpty});
    return out;
}

// Applies the filters in order, each to the output of the one before. An unknown filter, such as
// an image codec, makes the whole call fail. With `strict`, incomplete Flate data fails too;
// otherwise the part that was recovered is used.
std::optional<std::string> PDFRaw::decodeStream(const PDict& dict, std::string_view raw,
                                                bool strict) {
    std::vector<Filter> chain = filters(dict);
    if (chain.empty()) return std::string(raw);
    std::string buf;
    std::string_view in = raw;
    for (const Filter& f : chain) {
        const std::string& name = f.name;
        if (name == "ASCII85Decode" || name == "A85") {
            // The input may be a view of buf from the previous round, so the result is finished
            // separately before buf is replaced.
            auto out = Flate::ascii85(in);
            if (!out) return std::nullopt;
            buf = std::move(*out);
        } else if (name == "ASCIIHexDecode" || name == "AHx") {
            buf = Flate::asciiHex(in);
        } else if (name == "FlateDecode" || name == "Fl") {
            auto out = Flate::inflate(in);
            if (!out) return std::nullopt;
            // The total runs over the whole document and is never lowered. Once it passes budget_,
            // every later Flate stream is refused as well.
            inflatedBytes_ += int64_t(out->bytes.size());
            if (!out->complete && strict) return std::nullopt;
            if (inflatedBytes_ > budget_) return std::nullopt;
            buf = std::move(out->bytes);
            auto param = [&](const char* key, int64_t fallback) {
                auto v = resolve(pdictFind(*f.params, key));
                auto i = v ? v->intValue() : std::nullopt;
                return i.value_or(fallback);
            };
            int64_t predictor = param("Predictor", 1);
            // Predictor 1, the default, means the bytes are already final.
            if (predictor >= 2) {
                auto out2 = Flate::unpredict(std::move(buf), predictor, param("Colors", 1),
                                             param("BitsPerComponent", 8), param("Columns", 1));
                if (!out2) return std::nullopt;
                buf = std::move(*out2);
            }
        } else {
            return std::nullopt;
        }
        in = buf;
    }
    return buf;
}

// Parses all members of an object stream at once and caches them by number. The stream must itself
// lie at a file offset; one said to be inside another object stream is refused, which rules out
// endless nesting.
const PDFRaw::ObjStm* PDFRaw::loadObjStm(int64_t num) {
    if (auto it = stmCache_.find(num); it != stmCache_.end()) return &it->second;
    const Entry* e = entries_.find(num);
    if (!e || e->kind != Entry::Kind::at) return nullptr;
    auto parsed = parseIndirect(e->a, num);
    if (!parsed || !parsed->node.isStream()) return nullptr;
    const PDict& dict = *parsed->node.dict();
    auto data = decodeStream(dict, parsed->node.raw(), true);
    if (!data) return nullptr;
    auto n = intOf(pdictFind(dict, "N"));
    auto first = intOf(pdictFind(dict, "First"));
    if (!n || !first || *n < 0 || *n >= objectNumberLimit || *first < 0 ||
        *first >= int64_t(data->size()))
        return nullptr;

    PParser ps(*data, 0);
    std::vector<std::pair<int64_t, int64_t>> pairs;
    // The header lists number and offset pairs: "12 0 15 30" puts object 12 at First and object 15
    // at First + 30. A malformed pair ends the list, and the pairs before it are still used.
    for (int64_t i = 0; i < *n; ++i) {
        int64_t m = 0, off = 0;
        bool ok = readInt(ps.parseObject(), m);
        if (!readInt(ps.parseObject(), off) || !ok) break;
        pairs.emplace_back(m, off);
    }
    // Parsing decoded data counts against the same budget as parsing the file.
    parseWork_ += ps.p;

    // Each member is read no further than the next member's offset, and
    // members sharing an offset share one read: damaged headers whose
    // offsets overlap cannot make the same bytes be parsed over and over.
    const int64_t dataLen = int64_t(data->size());
    std::vector<int64_t> starts;
    for (const auto& [m, off] : pairs)
        if (off >= 0 && off < dataLen - *first) starts.push_back(*first + off);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::unordered_map<int64_t, std::optional<PObj>> readAt;
    ObjStm stm;
    for (const auto& [m, off] : pairs) {
        if (off < 0 || off >= dataLen - *first) continue;
        int64_t start = *first + off;
        auto seen = readAt.find(start);
        if (seen == readAt.end()) {
            // With starts 100 and 130, the first member is read up to 130 and the last up to the
            // end of the data.
            auto next = std::upper_bound(starts.begin(), starts.end(), start);
            int64_t end = next == starts.end() ? dataLen : *next;
            PParser member(std::string_view(*data).substr(0, size_t(end)), start);
            // A failed parse is remembered too, so other members at that offset do not try it
            // again.
            seen = readAt.emplace(start, member.parseObject()).first;
            parseWork_ += member.p - start;
        }
        // If the header names a number twice, the later readable member wins.
        if (seen->second) stm.objs.insert_or_assign(m, *seen->second);
    }
    return &stmCache_.insert_or_assign(num, std::move(stm)).first->second;
}
