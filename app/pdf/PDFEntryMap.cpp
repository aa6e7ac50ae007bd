/*
 * Stores entries in two places chosen by number alone: paged slots from 0 up to kDenseLimit, a
 * hash map for the rest. Each method makes the same range test, so a number can live in only one
 * of them, and size_ counts both together.
 */
#include "app/pdf/PDFEntryMap.h"

#include <algorithm>

// The high bits choose the page and the low 12 bits the slot: 5000 is page 1, slot 904. The number
// must already be within the dense range.
PDFEntryMap::Slot* PDFEntryMap::slot(int64_t num, bool create) {
    size_t page = size_t(num >> kPageBits);
    if (page >= pages_.size()) {
        if (!create) return nullptr;
        pages_.resize(page + 1);
    }
    if (!pages_[page]) {
        if (!create) return nullptr;
        pages_[page] = std::make_unique<Slot[]>(size_t(kPageSize));
    }
    return &pages_[page][size_t(num & (kPageSize - 1))];
}

const PDFEntryMap::Entry* PDFEntryMap::find(int64_t num) const {
    if (num >= 0 && num < kDenseLimit) {
        const Slot* s = const_cast<PDFEntryMap*>(this)->slot(num, false);
        return s && s->used ? &s->entry : nullptr;
    }
    auto it = sparse_.find(num);
    return it == sparse_.end() ? nullptr : &it->second;
}

bool PDFEntryMap::tryEmplace(int64_t num, const Entry& e) {
    if (num >= 0 && num < kDenseLimit) {
        Slot* s = slot(num, true);
        if (s->used) return false;
        *s = {e, true};
        ++size_;
        return true;
    }
    bool added = sparse_.try_emplace(num, e).second;
    size_ += added;
    return added;
}

void PDFEntryMap::set(int64_t num, const Entry& e) {
    if (!tryEmplace(num, e)) {
        // The failed tryEmplace proves the entry exists, so slot() cannot return null here.
        if (num >= 0 && num < kDenseLimit) slot(num, false)->entry = e;
        else sparse_[num] = e;
    }
}

void PDFEntryMap::erase(int64_t num) {
    if (num >= 0 && num < kDenseLimit) {
        Slot* s = slot(num, false);
        if (s && s->used) {
            // The page stays allocated; a later tryEmplace overwrites the whole slot.
            s->used = false;
            --size_;
        }
        return;
    }
    size_ -= sparse_.erase(num);
}

void PDFEntryMap::clear() {
    pages_.clear();
    sparse_.clear();
    size_ = 0;
}

// Negative numbers, pages and high numbers are joined in that order, so only the two hash map
// parts need sorting.
std::vector<int64_t> PDFEntryMap::numbers() const {
    std::vector<int64_t> out;
    out.reserve(size_);
    std::vector<int64_t> negative, high;
    for (const auto& [n, e] : sparse_) (n < 0 ? negative : high).push_back(n);
    std::sort(negative.begin(), negative.end());
    std::sort(high.begin(), high.end());
    out.insert(out.end(), negative.begin(), negative.end());
    for (size_t p = 0; p < pages_.size(); ++p) {
        if (!pages_[p]) continue;
        for (int64_t k = 0; k < kPageSize; ++k)
            if (pages_[p][size_t(k)].used) out.push_back(int64_t(p) * kPageSize + k);
    }
    out.insert(out.end(), high.begin(), high.end());
    return out;
}

int64_t PDFEntryMap::highest() const {
    int64_t best = 0;
    for (const auto& [n, e] : sparse_) best = std::max(best, n);
    // A sparse number this high exceeds anything the pages can hold, so they need no scan.
    if (best >= kDenseLimit) return best;
    for (size_t p = pages_.size(); p-- > 0;) {
        if (!pages_[p]) continue;
        for (int64_t k = kPageSize; k-- > 0;)
            if (pages_[p][size_t(k)].used) return std::max(best, int64_t(p) * kPageSize + k);
    }
    return best;
}
