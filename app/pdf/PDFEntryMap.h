#pragma once
// The cross-reference map of a document: object number to where the object
// is stored. Numbers below twice the object-number limit live in pages of
// slots allocated on first use, so a map costs memory in proportion to the
// stretches of numbers it really holds (a lone object 9,999,999 costs one
// page) and ten million entries stay a compact table; other numbers, which
// only the repair scan can find, go to a hash map.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class PDFEntryMap {
public:
    struct Entry {
        enum class Kind { at, inStm, free };
        Kind kind = Kind::free;
        int64_t a = 0; // the offset (at) or the object stream's number (inStm)
        int64_t b = 0; // the generation (at) or the index in the stream (inStm)

        static Entry at(int64_t offset, int64_t gen) { return {Kind::at, offset, gen}; }
        static Entry inStm(int64_t stream, int64_t index) { return {Kind::inStm, stream, index}; }
        static Entry free() { return {}; }
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // nullptr when the number has no entry. Valid until the map changes.
    const Entry* find(int64_t num) const;
    size_t count(int64_t num) const { return find(num) ? 1 : 0; }
    // Adds the entry when the number has none; false when it already had one.
    bool tryEmplace(int64_t num, const Entry& e);
    // Adds or replaces.
    void set(int64_t num, const Entry& e);
    void erase(int64_t num);
    void clear();
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Every object number that has an entry, ascending.
    std::vector<int64_t> numbers() const;
    // The highest object number (0 when empty).
    int64_t highest() const;

private:
    static constexpr int64_t kPageBits = 12;
    static constexpr int64_t kPageSize = int64_t(1) << kPageBits;
    static constexpr int64_t kDenseLimit = 20'000'000;
    struct Slot {
        Entry entry;
        bool used = false;
    };
    Slot* slot(int64_t num, bool create);

    std::vector<std::unique_ptr<Slot[]>> pages_;
    std::unordered_map<int64_t, Entry> sparse_;
    size_t size_ = 0;
};
