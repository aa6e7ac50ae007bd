// Carrying out a confirmed plan: the only place a page command writes.
#include "app/pagecommands/PageCommandRunner.h"
#include "app/pagecommands/PageTools.h"

#include "platform/Dispatch.h"

#include <filesystem>
#include <memory>

namespace PageCommandRunner {
namespace {

using Op = PageCommand::Op;
using platform::pdf::PdfDocumentRef;

// Carries out a plan that was previewed earlier: execute takes the stored entry by its id, reads
// the documents again, compares them with what the plan was made from, and publishes one new file
// or folder. buildItem does the work for each kind of change and turns the plan's page numbers
// into zero-based indices. All checks come before anything is built or published, and each one
// that fails returns a Failure whose sentence says why.
const char* const kCantBuild = "Quillmar couldn\u2019t build the new file. Your original is unchanged.";

// One lock per document path, so two executions on one file never interleave.
std::shared_ptr<std::mutex> pathLock(const std::string& path) {
    // Guards the map alone. It is released on return, before the caller waits on the path's own
    // mutex, so a long run on one file does not hold up runs on others.
    static std::mutex guard;
    // Weak pointers let a mutex die with the last execution that holds it; the next call for that
    // path finds an expired slot and fills it again.
    static std::map<std::string, std::weak_ptr<std::mutex>> locks;
    std::lock_guard g(guard);
    auto& slot = locks[path];
    auto lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        slot = lock;
    }
    return lock;
}

// For ops where only membership counts: order and repeats are lost, so pages 3, 1, 3 become
// indices 0 and 2.
std::set<int> indexSet(const std::vector<int>& pages) {
    std::set<int> out;
    for (int p : pages) out.insert(p - 1);
    return out;
}

// Keeps the order given, which extract and reorder depend on: 3, 1, 2 becomes 2, 0, 1.
std::vector<int> indexList(const std::vector<int>& pages) {
    std::vector<int> out;
    for (int p : pages) out.push_back(p - 1);
    return out;
}

// Needs at least one planned output. Ops that yield a whole document leave the switch by break and
// share the check at the end; compress, split and toImages return their own item from inside it.
Result<PageTools::NewItem> buildItem(const PagePlan& plan, const Snapshot& src, const std::vector<Snapshot>& others) {
    const PageCommand& c = plan.command;
    const std::string& target = plan.outputs.front();
    const auto& doc = *src.doc;
    const int n = doc.pageCount();
    PdfDocumentRef built;
    switch (c.op) {
    case Op::rotate: built = PageTools::rotate(doc, indexSet(c.pages), c.degrees); break;
    case Op::delete_: built = PageTools::deletePages(doc, indexSet(c.pages)); break;
    case Op::extract: built = PageTools::extract(doc, indexList(c.pages)); break;
    case Op::reorder: built = PageTools::reorder(doc, indexList(c.order)); break;
    case Op::duplicate:
        // With no page, built stays null and the check after the switch turns that into a Failure.
        if (!c.pages.empty()) built = PageTools::duplicate(doc, c.pages.front() - 1);
        break;
    // The count of pages before the blank one already equals its zero-based position, so nothing
    // is subtracted.
    case Op::insertBlank: built = PageTools::insertBlank(doc, c.at); break;
    case Op::merge: {
        std::vector<const platform::pdf::PdfDocument*> docs = {&doc};
        for (const auto& other : others) docs.push_back(other.doc.get());
        built = PageTools::merge(docs);
        break;
    }
    case Op::compress:
        // Compression is not run again here; the bytes to write must already be in the plan.
        if (!plan.payload) return Failure{kCantBuild};
        return PageTools::NewItem::file(target, PageTools::Payload::bytes(*plan.payload));
    case Op::split: {
        auto names = splitPartNames(c, src.path, n);
        std::vector<int> cuts = c.after;
        if (cuts.empty())
            for (int p = 1; p < n; ++p) cuts.push_back(p);
        // Each cut is the last page of a part, so the page count closes the list. Split points 2
        // and 5 in 7 pages give cuts 2, 5, 7 and index ranges 0-1, 2-4 and 5-6.
        cuts.push_back(n);
        // Names and parts are paired by position, so a differing count would give a part the wrong
        // name or read past the names.
        if (cuts.size() != names.size()) return Failure{kCantBuild};
        std::vector<std::pair<std::string, PageTools::Payload>> entries;
        // One copy of the file's bytes, shared by all the part closures and kept alive by them
        // after src is gone.
        auto bytes = std::make_shared<const std::string>(src.data);
        int start = 0;
        for (size_t i = 0; i < cuts.size(); ++i) {
            std::vector<int> range;
            for (int index = start; index < cuts[i]; ++index) range.push_back(index);
            start = cuts[i];
            // Each part is opened from the same bytes when it is written.
            entries.emplace_back(names[i], PageTools::Payload::lazyPDF([bytes, range] { return PageTools::part(*bytes, range); }));
        }
        return PageTools::NewItem::folder(target, std::move(entries));
    }
    case Op::toImages: {
        std::vector<int> pages = c.pages;
        if (pages.empty())
            for (int p = 1; p <= n; ++p) pages.push_back(p);
        auto names = imagePartNames(c, src.path, n);
        std::vector<std::pair<std::string, PageTools::Payload>> entries;
        // Captured by each closure, so the document stays open until the last image has been made.
        auto document = src.doc;
        bool jpeg = c.jpeg;
        for (size_t i = 0; i < names.size() && i < pages.size(); ++i) {
            int index = pages[i] - 1;
            entries.emplace_back(names[i], PageTools::Payload::lazyData([document, index, jpeg]() -> std::optional<std::string> {
                                     auto images = PageTools::pageImages(*document, {index}, 150, jpeg);
                                     if (!images || images->empty()) return std::nullopt;
                                     return images->front();
                                 }));
        }
        return PageTools::NewItem::folder(target, std::move(entries));
    }
    }
    if (!built || built->pageCount() == 0) return Failure{kCantBuild};
    return PageTools::NewItem::file(target, PageTools::Payload::document(built));
}

} // namespace

Result<std::vector<std::string>> execute(const std::string& id, const std::string& path) {
    auto entry = Store::shared().take(id);
    if (!entry)
        return Failure{"That preview was already used or has expired, so nothing was done. Ask again to see a fresh "
                       "preview."};
    if (entry->path != path) return Failure{"That preview was for a different document, so nothing was done."};
    // An entry that expires at this very moment already counts as expired.
    if (entry->expires <= platform::Dispatch::clock().now())
        return Failure{"That preview has expired, so nothing was done. Ask again to see a fresh preview."};

    // Taken before the file is read, so the comparison and the publishing of one run stay
    // together. The shared pointer is declared before the guard because it must outlive it: the
    // guard unlocks the mutex on the way out.
    auto lock = pathLock(path);
    std::lock_guard serial(*lock);
    const PagePlan& plan = entry->plan;
    auto src = snapshot(path);
    if (auto* f = std::get_if<Failure>(&src)) return *f;
    std::vector<Snapshot> others;
    for (const auto& other : plan.command.others) {
        auto snap = snapshot(other);
        if (auto* f = std::get_if<Failure>(&snap)) return *f;
        others.push_back(std::move(std::get<Snapshot>(snap)));
    }
    const Snapshot& doc = std::get<Snapshot>(src);
    // Computed again from what was just read, with the other files in plan order, so a change in
    // the inputs since the preview stops the run here.
    if (fingerprint(plan.command, doc, others, plan.outputs) != plan.fingerprint)
        return Failure{"The document changed after the preview, so nothing was done. Ask again to see a fresh preview."};
    for (const auto& output : plan.outputs) {
        std::error_code ec;
        // The link itself is examined, not its target, so even a dangling symbolic link occupies
        // the planned name.
        if (std::filesystem::exists(std::filesystem::symlink_status(output, ec)))
            return Failure{"A file with the planned name appeared, so nothing was done."};
    }
    auto item = buildItem(plan, doc, others);
    if (auto* f = std::get_if<Failure>(&item)) return *f;
    auto published = PageTools::publishNew(std::get<PageTools::NewItem>(item));
    if (!published.ok) return Failure{published.failure.message};
    return std::vector<std::string>{published.path};
}

} // namespace PageCommandRunner
