#pragma once
// One PDF file held in memory, read object by object through its
// cross-reference data (classic tables, cross-reference streams, hybrid files,
// chains of older sections), or through an object map rebuilt by scanning the
// whole file when that data is damaged. Objects are read lazily and cached.
//
// Only the constructor throws (always a PDFCompressError); every other
// operation reports failure as an absent result and leaves the document usable.
// One thread at a time per instance; separate documents may be read on
// separate threads at once.
#include "app/pdf/PDFCompressError.h"
#include "app/pdf/PDFEntryMap.h"
#include "app/pdf/PNode.h"
#include "app/pdf/PObj.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class PDFRaw {
public:
    // Total bytes FlateDecode may produce for one document.
    static constexpr int64_t inflateBudget = 3'000'000'000;
    // Object numbers, subsection and Index starts and counts, and object-stream
    // member counts stay below this.
    static constexpr int64_t objectNumberLimit = 10'000'000;
    // Reads of objects that may be open inside one another (a stream whose
    // Length lives in another stream, and so on); deeper chains read as absent
    // so that no file can exhaust the stack.
    static constexpr size_t maxNestedReads = 64;
    // Reference lookups `resolve` follows in a row.
    static constexpr int maxResolveSteps = 20;

    using Entry = PDFEntryMap::Entry;
    using EntryMap = PDFEntryMap;

    struct Parsed {
        int64_t num;
        int64_t gen;
        PNode node;
    };

    struct ObjStm {
        std::unordered_map<int64_t, PObj> objs;
        bool ok = true;
    };

    // A filter name with its parameter dictionary (empty when none was given).
    struct Filter {
        std::string name;
        std::shared_ptr<const PDict> params;
    };

    // Opens the document. Throws PDFCompressError: unreadable "not a PDF",
    // unreadable "no catalog", encrypted, unreadable "object numbers out of
    // range", checked in that order. A damaged cross-reference structure never
    // throws: it leads to the repair scan. `budget` replaces inflateBudget.
    explicit PDFRaw(std::string bytes, int64_t budget = inflateBudget);
    PDFRaw(const PDFRaw&) = delete;
    PDFRaw& operator=(const PDFRaw&) = delete;

    // The whole file, never modified. Stream nodes keep views into it.
    std::string_view bytes() const { return b_; }
    const EntryMap& entries() const { return entries_; }
    // The object numbers of `entries`, ascending.
    std::vector<int64_t> entryNumbers() const;
    const PDict& trailer() const { return trailer_; }
    // Highest object number plus 1 (1 when there are no entries).
    int64_t size() const { return size_; }
    bool repaired() const { return repaired_; }
    const std::string& version() const { return version_; }
    int64_t inflatedBytes() const { return inflatedBytes_; }

    // The object with that number (the generation never takes part), or
    // nullptr. The node stays valid as long as the document.
    const PNode* get(int64_t num);

    // Reads "num gen obj <object>" at `offset`, with the stream data after it
    // when there is one; absent when the syntax or the expected number does
    // not match.
    std::optional<Parsed> parseIndirect(int64_t offset, std::optional<int64_t> expect);

    // Follows references (at most 20 lookups); a stream gives its dictionary.
    std::optional<PObj> resolve(const PObj* obj);
    std::optional<PObj> resolve(const PObj& obj) { return resolve(&obj); }
    // As resolve, then requires a dictionary (a stream's counts).
    std::shared_ptr<const PDict> resolveDict(const PObj* obj);
    std::shared_ptr<const PDict> resolveDict(const PObj& obj) { return resolveDict(&obj); }
    // One step: a reference gives get(number) when depth is 20 or less; any
    // other value gives itself as a plain node.
    std::optional<PNode> resolveNode(const PObj& obj, int64_t depth);

    // Decodes stream data through its filter chain. Absent for an unsupported
    // filter, bad data, an incomplete Flate stream when `strict`, or when the
    // document's inflate budget is spent.
    std::optional<std::string> decodeStream(const PDict& dict, std::string_view raw, bool strict);
    std::vector<Filter> filters(const PDict& dict);
    // The members of the object stream `num`, decoded once and cached.
    const ObjStm* loadObjStm(int64_t num);

private:
    enum class ChainResult { done, repair };

    void open();
    ChainResult walkChain(int64_t offset);
    // Reads one classic table section at the parser's position ("xref" next).
    ChainResult readClassicSection(int64_t at, bool& first);
    // Reads one cross-reference stream into `into` (numbers it already has are
    // left alone); absent when unusable. Numbers added are listed in `added`
    // when given, so that a caller can take them back.
    std::optional<PDict> readXRefStream(int64_t offset, EntryMap& into,
                                        std::vector<int64_t>* added = nullptr);
    bool acceptable();
    bool pagesReachable();
    void repair();
    void finalChecks();
    std::optional<int64_t> streamLength(const PDict& dict);

    std::string b_;
    EntryMap entries_;
    PDict trailer_;
    bool trailerSet_ = false;
    std::unordered_map<int64_t, PNode> cache_;
    std::unordered_map<int64_t, ObjStm> stmCache_;
    int64_t size_ = 0;
    bool repaired_ = false;
    std::string version_ = "1.5";
    int64_t inflatedBytes_ = 0;
    int64_t budget_;
    // Bytes the parser may pass over for this document, all reads together.
    // Legitimate files need about twice their size; the cap keeps files made
    // of endless unterminated containers from taking quadratic time.
    int64_t parseWork_ = 0;
    int64_t parseBudget_ = 0;
    std::unordered_set<int64_t> inflight_;
};
