// What each op checks before it can be planned, and the sentences the person
// confirms.
#include "app/pagecommands/PagePlanChecks.h"

#include "platform/ByteCount.h"

#include <algorithm>
#include <filesystem>
#include <numeric>

namespace PageCommandRunner {
namespace {

using Op = PageCommand::Op;

std::string plural(long long count) { return count == 1 ? "" : "s"; }

// Page numbers here count from 1, so identity(3) is 1, 2, 3.
std::vector<int> identity(int n) {
    std::vector<int> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 1);
    return v;
}

// "every page" for all pages of a longer document, else the page list.
std::string pagesText(const std::vector<int>& pages, int n) {
    // Only the count is compared, so this relies on a list without repeats. A one-page document
    // still gets its page named.
    if (n >= 2 && static_cast<int>(pages.size()) == n) return "every page";
    return PageCommand::pagesHuman(pages);
}

// Keeps only the last part of the path, so the sentences show a file name without its folders.
std::string name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

Result<PlanTexts> reorderTexts(const std::vector<int>& order, int n) {
    std::vector<int> sorted(order);
    std::sort(sorted.begin(), sorted.end());
    // Sorting a valid order must give exactly 1 to n. With three pages, 1, 1, 3 has the right
    // length but fails the second test.
    if (static_cast<int>(order.size()) != n || sorted != identity(n))
        return Failure{"The new order has to list every page once."};
    if (order == identity(n)) return Failure{"That order is the same as the document's."};
    std::vector<int> reversed = identity(n);
    std::reverse(reversed.begin(), reversed.end());
    // Checked before describeMove because a two-page swap fits both: 2, 1 is worded as a reversal
    // here, while describeMove would call it moving page 1 to the end.
    if (order == reversed)
        return PlanTexts{"Reverse the page order (page " + std::to_string(n) + " first, page 1 last)."};
    if (auto sentence = describeMove(order)) return PlanTexts{*sentence};
    std::string list;
    for (size_t i = 0; i < order.size(); ++i) list += (i ? ", " : "") + std::to_string(order[i]);
    return PlanTexts{"Put the pages in this order: " + list + "."};
}

Result<PlanTexts> splitTexts(const std::vector<int>& after, int n) {
    // A split point p means a cut after page p, so it has to lie in 1 to n - 1; a cut after page n
    // would leave nothing for the last part.
    if (n < 2 || std::any_of(after.begin(), after.end(), [&](int p) { return p < 1 || p >= n; }))
        return Failure{"That split point isn't inside this document."};
    if (after.empty()) return PlanTexts{"Split into " + std::to_string(n) + " one-page PDFs, in a new folder."};
    std::vector<int> cuts(after);
    // The last page closes the final part, so the loop needs no special case after it. With ten
    // pages and cuts after 3 and 4, the parts are pages 1–3, page 4 and pages 5–10. The cuts must
    // be ascending and distinct for these ranges to hold.
    cuts.push_back(n);
    std::vector<std::string> labels;
    int start = 1;
    for (int cut : cuts) {
        labels.push_back(start == cut ? "page " + std::to_string(cut)
                                      : "pages " + std::to_string(start) + "\u2013" + std::to_string(cut));
        start = cut + 1;
    }
    std::string list;
    // Joins all labels but the last, which follows "and". There are at least two labels, since an
    // empty list of cuts has already returned.
    for (size_t i = 0; i + 1 < labels.size(); ++i) list += (i ? ", " : "") + labels[i];
    return PlanTexts{"Split into " + std::to_string(labels.size()) + " PDFs: " + list + " and " + labels.back() +
                     ", in a new folder."};
}

} // namespace

// Looks for the shortest wording of a page order: one moved page, then two swapped pages, then one
// reversed stretch, and nothing if none fits. Expects each page from 1 to n once. An unchanged
// order would match as page 1 moved to the front, so reorderTexts rules that out first.
std::optional<std::string> describeMove(const std::vector<int>& order) {
    const int n = static_cast<int>(order.size());
    for (int i = 1; i <= n; ++i) {
        auto at = std::find(order.begin(), order.end(), i);
        if (at == order.end()) continue;
        std::vector<int> rest(order.begin(), at);
        rest.insert(rest.end(), at + 1, order.end());
        std::vector<int> expected;
        for (int p = 1; p <= n; ++p)
            if (p != i) expected.push_back(p);
        // Page i is the one that moved if the others, with it taken out, are in ascending order.
        // For 1, 3, 4, 2, 5 that is page 2, found at index 3, so it is said to come right after
        // page 4.
        if (rest != expected) continue;
        size_t position = static_cast<size_t>(at - order.begin());
        if (position == 0) return "Move page " + std::to_string(i) + " to the front.";
        if (position == order.size() - 1) return "Move page " + std::to_string(i) + " to the end.";
        return "Move page " + std::to_string(i) + " so it comes right after page " +
               std::to_string(order[position - 1]) + ".";
    }
    // Holds zero-based positions, hence the + 1 in the sentences. Neighbours that changed places
    // never get here, because they already count as a single move.
    std::vector<int> differ;
    for (int k = 0; k < n; ++k)
        if (order[static_cast<size_t>(k)] != k + 1) differ.push_back(k);
    // In an order that lists each page once, two wrong positions can only be an exchange: 1, 5, 3,
    // 4, 2 gives pages 2 and 5.
    if (differ.size() == 2)
        return "Swap pages " + std::to_string(differ[0] + 1) + " and " + std::to_string(differ[1] + 1) + ".";
    if (differ.size() > 2) {
        int lo = differ.front(), hi = differ.back();
        bool reversedRun = true;
        // Tests the whole span rather than just the differing positions, since the middle page of
        // an odd-length run stays in place. For 1, 5, 4, 3, 2, 6 the span is index 1 to 4 and the
        // expected values are 5, 4, 3, 2.
        for (int k = lo; k <= hi && reversedRun; ++k) reversedRun = order[static_cast<size_t>(k)] == hi + 1 - (k - lo);
        if (reversedRun) return "Reverse pages " + std::to_string(lo + 1) + "\u2013" + std::to_string(hi + 1) + ".";
    }
    return std::nullopt;
}

// Each case first refuses what can't be done and then words the plan, with page numbers counted
// from 1. Nothing is changed here, though compress already builds its result and returns it as the
// payload. `others` matters only to merge.
Result<PlanTexts> checkPlan(const PageCommand& c, const Snapshot& src, const std::vector<Snapshot>& others) {
    const int n = src.doc->pageCount();
    const long long k = static_cast<long long>(c.pages.size());
    switch (c.op) {
    case Op::rotate: {
        if (c.pages.empty() || (c.degrees != 90 && c.degrees != -90 && c.degrees != 180))
            return Failure{"Say which pages and which way to turn them."};
        std::string turn = c.degrees == 180 ? "upside down (180\u00b0)"
                           : c.degrees < 0  ? "left (90\u00b0 counterclockwise)"
                                            : "right (90\u00b0 clockwise)";
        return PlanTexts{"Turn " + pagesText(c.pages, n) + " " + turn + "."};
    }
    case Op::delete_:
        // At least one page has to remain. Comparing counts is enough because the canonical list
        // has no repeats.
        if (c.pages.empty() || k >= n) return Failure{"That would remove every page."};
        return PlanTexts{"Remove " + PageCommand::pagesHuman(c.pages) + " (" + std::to_string(k) + " of " +
                         std::to_string(n) + "). The new PDF has " + std::to_string(n - k) + " page" + plural(n - k) +
                         "."};
    case Op::extract:
        if (c.pages.empty()) return Failure{"Say which pages to copy out."};
        return PlanTexts{"Copy " + PageCommand::pagesHuman(c.pages) + " into a new " + std::to_string(k) +
                         "-page PDF."};
    case Op::reorder:
        return reorderTexts(c.order, n);
    case Op::duplicate:
        if (c.pages.size() != 1) return Failure{"Duplicate works on one page at a time."};
        return PlanTexts{"Add a copy of page " + std::to_string(c.pages[0]) + " right after it. The new PDF has " +
                         std::to_string(n + 1) + " pages."};
    case Op::insertBlank:
        // `at` is the number of pages before the blank one, so 0 and n are both valid and mean the
        // two ends.
        if (c.at < 0 || c.at > n) return Failure{"That position isn't in this document."};
        if (c.at == 0) return PlanTexts{"Add a blank page at the beginning."};
        if (c.at == n) return PlanTexts{"Add a blank page at the end, after page " + std::to_string(n) + "."};
        return PlanTexts{"Add a blank page after page " + std::to_string(c.at) + "."};
    case Op::split:
        return splitTexts(c.after, n);
    case Op::compress:
        return compressTexts(c, src);
    case Op::toImages: {
        std::vector<int> pages = c.pages;
        // No pages given means all of them; filling the list in makes both the wording and the
        // image count come out right.
        if (pages.empty())
            for (int p = 1; p <= n; ++p) pages.push_back(p);
        long long count = static_cast<long long>(pages.size());
        return PlanTexts{"Save " + pagesText(pages, n) + " as " + std::to_string(count) + " " +
                         (c.jpeg ? "JPEG" : "PNG") + " image" + plural(count) + " (150 dpi) in a new folder."};
    }
    case Op::merge: {
        // There has to be one snapshot for each file the command names, in the same order as the
        // sentence lists them.
        if (others.empty() || others.size() != c.others.size())
            return Failure{"Choose the PDFs to merge with this one."};
        // Starts from this document's own pages: 10 pages merged with files of 4 and 3 are
        // announced as a 17-page PDF.
        long long total = n;
        std::string names;
        for (size_t i = 0; i < others.size(); ++i) {
            if (others[i].path == src.path) return Failure{"That merges the document with itself."};
            total += others[i].doc->pageCount();
            names += (i ? ", " : "") + std::string("\u201c") + name(others[i].path) + "\u201d";
        }
        return PlanTexts{"Combine \u201c" + name(src.path) + "\u201d with " + names + " into one " +
                         std::to_string(total) + "-page PDF, in that order."};
    }
    }
    // Reached only when no case above handles the op.
    return Failure{"Quillmar couldn\u2019t build the new file. Your original is unchanged."};
}

} // namespace PageCommandRunner
