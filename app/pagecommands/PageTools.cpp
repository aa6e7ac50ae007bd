/*
 * Edits page structure on copies of a PDF, with page numbers counted from zero. The overloads
 * taking a const document make a copy through working and hand it to the rvalue overload, which
 * edits it in place. Selecting, ordering and repeating pages all come down to a page list given to
 * arrange, while inserting and merging bring pages in, remap their links, graft the outline and
 * prune, in that order. Failure is reported as a null document, or as an empty optional from
 * split.
 */
#include "app/pagecommands/PageTools.h"

#include <algorithm>

namespace PageTools {

using platform::pdf::Destination;
using platform::pdf::OpenStatus;
using platform::pdf::OutlineItem;
using platform::pdf::OutlinePath;
using platform::pdf::Rect;
using platform::pdf::Target;

namespace {

// Both kinds lead to a page through `destination`; other targets, such as those of kind Other, are
// left alone by the pruning code.
bool hasPageTarget(const Target& t) {
    return t.kind == Target::Kind::Destination || t.kind == Target::Kind::GoTo;
}

// Walks children last to first so removals keep the earlier paths valid; each
// child is pruned before it is judged. Returns how many children are left.
int pruneOutline(PdfDocument& doc, const std::vector<OutlineItem>& kids, const OutlinePath& path) {
    int left = static_cast<int>(kids.size());
    for (int i = left - 1; i >= 0; --i) {
        OutlinePath childPath = path;
        childPath.push_back(i);
        int grandchildren = pruneOutline(doc, kids[i].children, childPath);
        const Target& t = kids[i].target;
        // A page target whose page is empty no longer leads anywhere. Entries with other targets,
        // or with a page, stay.
        if (!hasPageTarget(t) || t.destination.page) continue;
        // An entry with surviving children is kept as a heading without a target, because removing
        // it would take the children along.
        if (grandchildren > 0) {
            doc.clearOutlineTarget(childPath);
        } else if (doc.removeOutlineItem(childPath)) {
            --left;
        }
    }
    return left;
}

// The clone of one source outline entry for the grafted outline, or nothing
// when it is abandoned (its target page is not mapped) or empty.
std::optional<OutlineItem> cloneEntry(const OutlineItem& entry, const std::map<int, int>& pageMap) {
    OutlineItem clone;
    clone.title = entry.title;
    clone.open = entry.open;
    const Target& t = entry.target;
    // A page target that doesn't refer to a page is not copied; the clone then has no target and
    // survives only through its children.
    bool usable = hasPageTarget(t) && t.destination.refersToPage;
    if (usable) {
        if (!t.destination.page) return std::nullopt;
        auto mapped = pageMap.find(*t.destination.page);
        // Returning here drops the entry together with everything below it, even children whose
        // own pages are mapped.
        if (mapped == pageMap.end()) return std::nullopt;
        clone.target.kind = Target::Kind::Destination; // a go-to becomes a plain destination
        clone.target.destination = t.destination;
        clone.target.destination.page = mapped->second;
    } else if (t.kind == Target::Kind::Other) {
        clone.target = t;
    }
    for (auto& child : entry.children) {
        if (auto c = cloneEntry(child, pageMap)) clone.children.push_back(std::move(*c));
    }
    // A heading without a target is worth keeping only while it still has children.
    if (clone.target.kind == Target::Kind::None && clone.children.empty()) return std::nullopt;
    return clone;
}

// Brings every page of `source` into `doc` at `at` and returns the page map.
std::optional<std::map<int, int>> bringPages(PdfDocument& doc, const PdfDocument& source, int at) {
    std::vector<int> all(source.pageCount());
    for (int i = 0; i < static_cast<int>(all.size()); ++i) all[i] = i;
    if (!doc.insertPagesFrom(source, all, at)) return std::nullopt;
    std::map<int, int> pageMap;
    // Maps source page to new page: three pages inserted at 5 give 0 to 5, 1 to 6 and 2 to 7.
    for (int i = 0; i < static_cast<int>(all.size()); ++i) pageMap[i] = at + i;
    return pageMap;
}

std::vector<int> identity(int count) {
    std::vector<int> out(count);
    for (int i = 0; i < count; ++i) out[i] = i;
    return out;
}

} // namespace

// Makes an independent copy by writing the document out and opening the bytes again, so edits
// never reach the caller's document. Null if either step fails; the functions receiving the copy
// check for that.
PdfDocumentRef working(const PdfDocument& doc) {
    auto bytes = doc.bytes();
    if (!bytes) return nullptr;
    // Read back without a password: a copy that would need one is refused.
    auto copy = PdfDocument::openBytes(std::move(*bytes));
    return copy.status == OpenStatus::Ok ? copy.document : nullptr;
}

bool valid(const PdfDocument& doc, int index) { return index >= 0 && index < doc.pageCount(); }

void prune(PdfDocument& doc) {
    pruneOutline(doc, doc.outline(), {});
    for (int page = 0; page < doc.pageCount(); ++page) {
        auto links = doc.links(page);
        // Goes from the last link to the first, so that removing one doesn't shift the indexes
        // still to be visited.
        for (int i = static_cast<int>(links.size()) - 1; i >= 0; --i) {
            const Target& t = links[i].target;
            if (hasPageTarget(t) && !t.destination.page) doc.removeLink(page, i);
        }
    }
}

// Turns `doc` into exactly the pages in `list`, in that order, repeats included. It drops unlisted
// pages, sorts the rest by exchanges, then inserts the copies. With four pages and the list 2, 0,
// 2: pages 3 and 1 go, leaving 0, 2; an exchange gives 2, 0; a copy of page 2 goes in at index 2.
// A failure midway leaves `doc` partly edited, so pass a document nobody else relies on.
PdfDocumentRef arrange(PdfDocumentRef doc, const std::vector<int>& list) {
    if (!doc || list.empty()) return nullptr;
    const int count = doc->pageCount();
    for (int v : list) {
        if (v < 0 || v >= count) return nullptr;
    }
    std::vector<int> kept;
    std::vector<std::pair<int, int>> repeats; // (position in list, page)
    std::set<int> seen;
    for (int j = 0; j < static_cast<int>(list.size()); ++j) {
        // The first occurrence uses the page itself; later ones are remembered with the position
        // where their copy belongs.
        if (seen.insert(list[j]).second) kept.push_back(list[j]);
        else repeats.emplace_back(j, list[j]);
    }
    // `current` follows which original page sits at each index.
    std::vector<int> current = identity(count);
    // Working downwards means page i is still at index i when its turn comes, since only higher
    // pages have been removed.
    for (int i = count - 1; i >= 0; --i) {
        if (!seen.count(i)) {
            if (!doc->removePage(i)) return nullptr;
            current.erase(current.begin() + i);
        }
    }
    // Positions below k are already final. Each exchange has to be mirrored in `current`, or later
    // lookups would point at the wrong pages.
    for (int k = 0; k < static_cast<int>(kept.size()); ++k) {
        auto at = std::find(current.begin(), current.end(), kept[k]);
        if (at == current.end()) return nullptr;
        int i = static_cast<int>(at - current.begin());
        if (i != k) {
            if (!doc->exchangePages(k, i)) return nullptr;
            std::swap(current[k], current[i]);
        }
    }
    // Inserting in increasing list position reproduces the list exactly: every
    // position before j already holds its final page, the original included.
    for (auto [j, v] : repeats) {
        auto at = std::find(current.begin(), current.end(), v);
        if (at == current.end()) return nullptr;
        if (!doc->insertPageCopy(static_cast<int>(at - current.begin()), j)) return nullptr;
        current.insert(current.begin() + j, v);
    }
    if (doc->pageCount() != static_cast<int>(list.size())) return nullptr;
    // Has to follow the page changes, because only then is it known which outline entries and
    // links have lost their page.
    prune(*doc);
    return doc;
}

PdfDocumentRef extract(const PdfDocument& doc, const std::vector<int>& order) {
    return extract(working(doc), order);
}

// Accepts any order and repeated pages, unlike reorder, which insists on each page once.
PdfDocumentRef extract(PdfDocumentRef&& doc, const std::vector<int>& order) {
    return arrange(std::move(doc), order);
}

PdfDocumentRef reorder(const PdfDocument& doc, const std::vector<int>& order) {
    return reorder(working(doc), order);
}

PdfDocumentRef reorder(PdfDocumentRef&& doc, const std::vector<int>& order) {
    if (!doc) return nullptr;
    const int n = doc->pageCount();
    if (static_cast<int>(order.size()) != n) return nullptr;
    std::set<int> asSet(order.begin(), order.end());
    // n distinct numbers with lowest 0 and highest n - 1 must be exactly the pages of the
    // document. For three pages, 0, 1, 3 has the right size but is refused for its highest value.
    if (static_cast<int>(asSet.size()) != n || (n > 0 && (*asSet.begin() != 0 || *asSet.rbegin() != n - 1))) {
        return nullptr;
    }
    return arrange(std::move(doc), order);
}

PdfDocumentRef move(const PdfDocument& doc, int from, int to) { return move(working(doc), from, to); }

PdfDocumentRef move(PdfDocumentRef&& doc, int from, int to) {
    if (!doc) return nullptr;
    const int n = doc->pageCount();
    if (from < 0 || from >= n || to < 0 || to >= n) return nullptr;
    auto list = identity(n);
    list.erase(list.begin() + from);
    // `to` is the index the page has afterwards, because it is inserted after being taken out:
    // with five pages, moving 1 to 3 gives 0, 2, 3, 1, 4.
    list.insert(list.begin() + to, from);
    return arrange(std::move(doc), list);
}

PdfDocumentRef duplicate(const PdfDocument& doc, int page) { return duplicate(working(doc), page); }

PdfDocumentRef duplicate(PdfDocumentRef&& doc, int page) {
    if (!doc || !valid(*doc, page)) return nullptr;
    auto list = identity(doc->pageCount());
    // The page is listed twice in a row, and arrange makes the second one a copy: duplicating page
    // 1 of three gives 0, 1, 1, 2.
    list.insert(list.begin() + page + 1, page);
    return arrange(std::move(doc), list);
}

PdfDocumentRef deletePages(const PdfDocument& doc, const std::set<int>& pages) {
    return deletePages(working(doc), pages);
}

PdfDocumentRef deletePages(PdfDocumentRef&& doc, const std::set<int>& pages) {
    if (!doc) return nullptr;
    const int n = doc->pageCount();
    // Refuses an empty selection as well as one that would leave no pages.
    if (pages.empty() || static_cast<int>(pages.size()) >= n) return nullptr;
    for (int p : pages) {
        if (p < 0 || p >= n) return nullptr;
    }
    std::vector<int> keep;
    for (int i = 0; i < n; ++i) {
        if (!pages.count(i)) keep.push_back(i);
    }
    return arrange(std::move(doc), keep);
}

PdfDocumentRef rotate(const PdfDocument& doc, const std::set<int>& pages, int degrees) {
    return rotate(working(doc), pages, degrees);
}

PdfDocumentRef rotate(PdfDocumentRef&& doc, const std::set<int>& pages, int degrees) {
    if (!doc || pages.empty()) return nullptr;
    // All pages are checked before the first is turned, so a bad number can't leave some of them
    // rotated.
    for (int p : pages) {
        if (!valid(*doc, p)) return nullptr;
    }
    if (degrees % 90 != 0) return nullptr;
    for (int p : pages) {
        // Adds to the page's present rotation and brings the result into 0 to 359. The remainder
        // keeps its sign in C++, so 0 turned by -90 gives -90 and then 270.
        int r = (doc->rotation(p) + degrees) % 360;
        if (r < 0) r += 360;
        if (!doc->setRotation(p, r)) return nullptr;
    }
    return std::move(doc);
}

PdfDocumentRef insertBlank(const PdfDocument& doc, int at) { return insertBlank(working(doc), at); }

PdfDocumentRef insertBlank(PdfDocumentRef&& doc, int at) {
    if (!doc) return nullptr;
    const int n = doc->pageCount();
    // Positions outside the document are pulled to the nearest end rather than refused.
    const int position = std::clamp(at, 0, n);
    Rect media{0, 0, 612, 792};
    if (n > 0) {
        // The blank page takes its size from the page before it, or from the first page when it
        // goes in front. The preset size serves an empty document or a page whose media box can't
        // be read.
        if (auto box = doc->box(position > 0 ? position - 1 : 0, platform::pdf::PageBox::Media)) {
            media = *box;
        }
    }
    if (!doc->insertBlankPage(position, media)) return nullptr;
    return std::move(doc);
}

PdfDocumentRef insertDocument(const PdfDocument& doc, const PdfDocument& other, int at) {
    return insertDocument(working(doc), other, at);
}

PdfDocumentRef insertDocument(PdfDocumentRef&& doc, const PdfDocument& other, int at) {
    auto result = std::move(doc);
    auto source = working(other);
    if (!result || !source || source->pageCount() == 0) return nullptr;
    const int position = std::clamp(at, 0, result->pageCount());
    auto pageMap = bringPages(*result, *source, position);
    if (!pageMap) return nullptr;
    // The copied links still need targets in the result's numbering, and prune removes page links
    // that have no page, so it comes after the remapping.
    remapLinks(*result, *source, *pageMap);
    graftOutline(*source, *pageMap, *result);
    prune(*result);
    return result;
}

// The first document is the base and the others are appended in turn, so its outline and links
// need no remapping. One null or unreadable document fails the whole merge.
PdfDocumentRef merge(const std::vector<const PdfDocument*>& docs) {
    if (docs.empty() || !docs.front()) return nullptr;
    auto result = working(*docs.front());
    if (!result) return nullptr;
    for (size_t i = 1; i < docs.size(); ++i) {
        if (!docs[i]) return nullptr;
        auto source = working(*docs[i]);
        if (!source) return nullptr;
        // The current page count is the insertion point: documents of 3, 2 and 4 pages start at 0,
        // 3 and 5.
        auto pageMap = bringPages(*result, *source, result->pageCount());
        if (!pageMap) return nullptr;
        remapLinks(*result, *source, *pageMap);
        graftOutline(*source, *pageMap, *result);
    }
    prune(*result);
    return result;
}

PdfDocumentRef part(const std::string& bytes, const std::vector<int>& pages) {
    // The document opened here belongs to this call alone, so arrange can edit it without a
    // further copy.
    auto opened = PdfDocument::openBytes(bytes);
    if (opened.status != OpenStatus::Ok) return nullptr;
    return arrange(opened.document, pages);
}

// A cut c starts a new part at index c. Five pages with cuts 2 and 4 give 0–1, 2–3 and 4; no cuts
// gives one part per page. The cuts may come unsorted or repeated, and one failed part discards
// the whole result.
std::optional<std::vector<PdfDocumentRef>> split(const PdfDocument& doc, std::vector<int> cuts) {
    const int n = doc.pageCount();
    if (n < 2) return std::nullopt;
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (cuts.empty()) {
        for (int k = 1; k < n; ++k) cuts.push_back(k);
    }
    for (int c : cuts) {
        if (c < 1 || c >= n) return std::nullopt;
    }
    cuts.push_back(n);
    std::vector<PdfDocumentRef> parts;
    int start = 0;
    for (int boundary : cuts) {
        // Each part needs a fresh copy, because arrange removes the pages that belong to the other
        // parts.
        auto copy = working(doc);
        if (!copy) return std::nullopt;
        std::vector<int> range;
        for (int i = start; i < boundary; ++i) range.push_back(i);
        auto piece = arrange(copy, range);
        if (!piece) return std::nullopt;
        parts.push_back(piece);
        start = boundary;
    }
    return parts;
}

void remapLinks(PdfDocument& doc, const PdfDocument& source, const std::map<int, int>& pageMap) {
    for (auto [from, to] : pageMap) {
        auto original = source.links(from);
        auto copied = doc.links(to);
        // The copy carries the source page's links in the same order.
        if (original.size() != copied.size()) continue;
        for (size_t k = 0; k < original.size(); ++k) {
            const Target& t = original[k].target;
            // Links that don't lead to a page keep the target they were copied with.
            if (!hasPageTarget(t) || !t.destination.page) continue;
            auto mapped = pageMap.find(*t.destination.page);
            if (mapped == pageMap.end()) continue;
            // Starts from the original destination so that everything but the page number carries
            // over.
            Destination d = t.destination;
            d.page = mapped->second;
            doc.setLinkTarget(to, static_cast<int>(k), d);
        }
    }
}

// Adds the source's top-level entries to `into`, with targets translated through `pageMap`; the
// pages must already have been brought in, since the map holds their new numbers.
void graftOutline(const PdfDocument& source, const std::map<int, int>& pageMap, PdfDocument& into) {
    for (auto& entry : source.outline()) {
        if (auto clone = cloneEntry(entry, pageMap)) into.appendOutlineItem(*clone);
    }
}

} // namespace PageTools
