// Plans: snapshots, fingerprints, output and part names, and the plan store.
#include "app/pagecommands/PageCommandRunner.h"
#include "app/pagecommands/PagePlanChecks.h"
#include "app/pagecommands/PageTools.h"

#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/crypto/Digest.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace PageCommandRunner {

// Turns a page command and a document path into a plan that waits in memory under a fresh id. The
// path form of plan takes a snapshot of the source and of any other files, then hands them to the
// second form. That one checks the pages, asks checkPlan for the texts, works out the names and
// the fingerprint, and stores the result last, so a refused command leaves nothing behind. The
// store is created on first use and never destroyed; its lock guards put and take.
Store& Store::shared() {
    static Store* store = new Store();
    return *store;
}

void Store::put(const PagePlan& plan, const std::string& path) {
    std::lock_guard guard(lock_);
    auto now = platform::Dispatch::clock().now();
    // Expired plans are swept here and not by a timer, so one can outlive its time until the next
    // put. An entry whose time is exactly now goes too.
    std::erase_if(items_, [&](const auto& item) { return item.second.expires <= now; });
    items_[plan.id] = Entry{plan, path, now + platform::seconds(ttl)};
}

// Lookup and removal share one lock, so of two callers with the same id one gets the entry and the
// other nothing. The caller has to compare expires itself.
std::optional<Store::Entry> Store::take(const std::string& id) {
    std::lock_guard guard(lock_);
    auto it = items_.find(id);
    if (it == items_.end()) return std::nullopt;
    // Moved out before the erase, which destroys the stored entry.
    Entry entry = std::move(it->second);
    items_.erase(it);
    return entry;
}

// Drops the folder and the last extension only: "a/report.v2.pdf" gives "report.v2".
std::string stem(const std::string& path) { return fs::path(path).stem().string(); }

Result<Snapshot> snapshot(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    Failure unreadable{"Quillmar couldn\u2019t read \u201c" + name + "\u201d."};
    // FileIO reads only a regular file: a pipe or device named as a document
    // would block the read or never end.
    auto data = platform::FileIO::read(path);
    if (!data) return unreadable;
    // Opened from the bytes just read and not from the path, so data, sha and doc describe the
    // same content even if the file changes meanwhile.
    auto opened = platform::pdf::PdfDocument::openBytes(*data);
    // Tested ahead of the general failure so that the person learns the file can be unlocked.
    if (opened.status == platform::pdf::OpenStatus::Encrypted)
        return Failure{"\u201c" + name + "\u201d is locked. Unlock it first, then try again."};
    if (opened.status != platform::pdf::OpenStatus::Ok || !opened.document) return unreadable;
    if (opened.document->pageCount() == 0) return Failure{"\u201c" + name + "\u201d has no pages."};
    // Must be computed before data is moved into the Snapshot.
    std::string sha = platform::crypto::sha256Hex(*data);
    return Snapshot{path, std::move(*data), std::move(sha), opened.document};
}

std::string fingerprint(const PageCommand& command, const Snapshot& src, const std::vector<Snapshot>& others,
                        const std::vector<std::string>& outputs) {
    std::string json;
    try {
        json = command.toJson().dump(); // std::map keys: sorted
    } catch (const std::exception&) {
        // A command that can't be written as JSON leaves an empty first line; the other lines keep
        // their places.
        json.clear();
    }
    // The order of the lines is part of the hash, so any reordering changes every fingerprint.
    std::vector<std::string> lines = {json, src.path, src.sha, std::to_string(src.doc ? src.doc->pageCount() : 0)};
    lines.insert(lines.end(), outputs.begin(), outputs.end());
    // Their order counts: the same two files the other way round give another fingerprint.
    for (const auto& other : others) lines.push_back(other.path + "|" + other.sha);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
    return platform::crypto::sha256Hex(joined);
}

std::vector<std::string> outputs(const PageCommand& command, const std::string& path, int) {
    using Op = PageCommand::Op;
    std::string suffix, ext = "pdf";
    switch (command.op) {
    case Op::rotate: suffix = "(rotated)"; break;
    case Op::delete_: suffix = command.pages.size() == 1 ? "(page removed)" : "(pages removed)"; break;
    case Op::extract: {
        std::string human = PageCommand::pagesHuman(command.pages);
        // Turns "2 and 4" into "2, 4". The 5 is the length of " and "; each round shortens the
        // text by three characters, so the loop ends.
        for (size_t at; (at = human.find(" and ")) != std::string::npos;) human.replace(at, 5, ", ");
        suffix = "(" + human + ")";
        break;
    }
    case Op::reorder: suffix = "(reordered)"; break;
    case Op::duplicate:
        // front() on an empty list is undefined, hence the fallback to page 1.
        suffix = "(page " + std::to_string(command.pages.empty() ? 1 : command.pages.front()) + " duplicated)";
        break;
    case Op::insertBlank: suffix = "(blank page added)"; break;
    case Op::split: suffix = "(split)"; ext.clear(); break;
    case Op::compress: suffix = "(compressed)"; break;
    case Op::toImages: suffix = "(images)"; ext.clear(); break;
    case Op::merge: suffix = "(merged)"; break;
    }
    // split and toImages arrive here with an empty extension, because their output is a folder.
    return {PageTools::newFileBeside(path, suffix, ext)};
}

// With 12 pages and cuts after 3 and 7, the parts are pages 1-3, 4-7 and 8-12. The cuts must be
// ascending and below pageCount, or a part would start past its own end.
std::vector<std::string> splitPartNames(const PageCommand& command, const std::string& path, int pageCount) {
    std::vector<int> cuts = command.after;
    if (cuts.empty())
        for (int p = 1; p < pageCount; ++p) cuts.push_back(p);
    // Closes the last part, which has no cut of its own.
    cuts.push_back(pageCount);
    std::vector<std::string> names;
    int start = 1;
    const std::string base = stem(path);
    for (int cut : cuts) {
        names.push_back(start == cut ? base + " (page " + std::to_string(cut) + ").pdf"
                                     : base + " (pages " + std::to_string(start) + "-" + std::to_string(cut) + ").pdf");
        start = cut + 1;
    }
    return names;
}

std::vector<std::string> imagePartNames(const PageCommand& command, const std::string& path, int pageCount) {
    std::vector<int> pages = command.pages;
    if (pages.empty())
        for (int p = 1; p <= std::max(pageCount, 1); ++p) pages.push_back(p);
    // The width comes from the document and not from the chosen pages: page 7 of 120 becomes
    // "p007", so the names sort in page order.
    const size_t width = std::to_string(pageCount).size();
    const std::string base = stem(path), ext = command.jpeg ? "jpg" : "png";
    std::vector<std::string> names;
    for (int p : pages) {
        std::string number = std::to_string(p);
        // Without this test the unsigned subtraction would wrap for a number longer than width.
        if (number.size() < width) number.insert(0, width - number.size(), '0');
        names.push_back(base + " p" + number + "." + ext);
    }
    return names;
}

Result<PagePlan> plan(const PageCommand& command, const std::string& path) {
    PageCommand canonical = command.canonical();
    auto src = snapshot(path);
    if (auto* f = std::get_if<Failure>(&src)) return *f;
    std::vector<Snapshot> others;
    for (const auto& other : canonical.others) {
        auto snap = snapshot(other);
        if (auto* f = std::get_if<Failure>(&snap)) return *f;
        // Moved because a Snapshot holds the whole file.
        others.push_back(std::move(std::get<Snapshot>(snap)));
    }
    return plan(canonical, std::get<Snapshot>(src), others);
}

// Stores the command as given, so callers pass it in canonical form, as the path overload does.
// src.doc must not be null; snapshot guarantees that.
Result<PagePlan> plan(const PageCommand& command, const Snapshot& src, const std::vector<Snapshot>& others) {
    const int n = src.doc->pageCount();
    for (int p : command.pages)
        if (p < 1 || p > n)
            return Failure{"This document has " + std::to_string(n) +
                           " pages; the command names a page it doesn't have."};
    auto checked = checkPlan(command, src, others);
    if (auto* f = std::get_if<Failure>(&checked)) return *f;
    // Refers into checked, which has to stay alive until the texts are copied below.
    const PlanTexts& texts = std::get<PlanTexts>(checked);

    PagePlan result;
    // Worked out before the fingerprint, which covers the output names as well.
    result.outputs = outputs(command, src.path, n);
    result.fingerprint = fingerprint(command, src, others, result.outputs);
    if (command.op == PageCommand::Op::split) result.parts = splitPartNames(command, src.path, n);
    if (command.op == PageCommand::Op::toImages) result.parts = imagePartNames(command, src.path, n);
    result.id = platform::crypto::randomUUID();
    result.summary = texts.summary;
    result.detail = texts.detail;
    result.command = command;
    result.payload = texts.payload;
    Store::shared().put(result, src.path);
    return result;
}

} // namespace PageCommandRunner
