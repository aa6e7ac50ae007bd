/*
 * Makes new files from one PDF given by path, and tells the page how it went. Each operation first
 * copies the path's parts and the web view pointer, because the work runs later, in a panel's
 * callback or on a global queue, when the `window` reference may no longer hold. The source is
 * opened from its path inside that later step. Extract, split and merge write in the callback
 * itself; splitting at pages and making images run on the queue and hop back to the main queue for
 * the toast and the reveal.
 */
#include "app/review/tools/PageOpsNewFiles.h"

#include "app/pagecommands/PageCommand.h"
#include "app/pagecommands/PageCommandRunner.h"
#include "app/pagecommands/PageTools.h"
#include "app/review/core/ReviewWC.h"

#include <filesystem>

namespace fs = std::filesystem;
using platform::pdf::OpenStatus;
using platform::pdf::PdfDocument;
using platform::pdf::PdfDocumentRef;

namespace PageOpsNewFiles {
namespace {

// The path taken apart once, so callbacks carry plain strings: "/a/Report.pdf" gives the name
// "Report.pdf" for messages and the stem "Report" for output names.
struct Source {
    std::string path, name, stem;
};

Source sourceOf(const std::string &path) {
    fs::path p(path);
    return {path, p.filename().string(), p.stem().string()};
}

// The document, or nothing when it does not open or needs a password.
PdfDocumentRef openDoc(const std::string &path) {
    auto opened = PdfDocument::open(path);
    return opened.status == OpenStatus::Ok ? opened.document : nullptr;
}

// Does nothing without a web view, so callers hand over their captured pointer unchecked.
void toast(const std::shared_ptr<platform::WebView> &web, const std::string &text, bool bad) {
    if (web)
        ReviewWC::pageOpToast(text, *web, bad);
}

// Writes a new file "<stem> <label>.pdf" in the folder under the first free
// name, never replacing anything (a name taken meanwhile moves on to the next).
bool writeFree(const std::string &folder, const std::string &stem, const std::string &label,
               const std::string &bytes) {
    // Only tells newFileBeside which folder and stem to build on; nothing is opened or written at
    // this path here.
    const std::string beside = (fs::path(folder) / (stem + ".pdf")).string();
    // The free name is looked up again on each try, as another program can take it between the
    // lookup and the write. Five lost races in a row give up.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string target = PageTools::newFileBeside(beside, label, "pdf");
        if (PageTools::writeNew(bytes, target))
            return true;
        // After a failed write, an existing target means the name was taken, so another try can
        // help. A missing target, or one that cannot be checked, ends the loop.
        std::error_code ec;
        if (!fs::exists(target, ec))
            return false; // not a name clash: the folder refuses
    }
    return false;
}

} // namespace

// `index` is 0-based and the number written is 1-based. With 120 pages the width is 3, so index 6
// becomes "7", then "007", giving "Report p007.png". A page count below 1 is treated as 1, so a
// minus sign is not counted as a digit.
std::string numberedName(const std::string &stem, int index, int pageCount, const std::string &ext) {
    const size_t digits = std::to_string(std::max(pageCount, 1)).size();
    std::string number = std::to_string(index + 1);
    // Both sizes are unsigned: without this test a number longer than the width would wrap the
    // subtraction round to a huge fill. Such a number is kept whole instead.
    if (number.size() < digits)
        number.insert(0, digits - number.size(), '0');
    return stem + " p" + number + "." + ext;
}

std::string imageName(const std::string &stem, int index, int pageCount, bool jpeg) {
    return numberedName(stem, index, pageCount, jpeg ? "jpg" : "png");
}

void extract(ReviewWC &window, const std::string &path, const std::vector<int> &indexes) {
    const Source src = sourceOf(path);
    auto web = window.web;
    window.savePanelPDF(
        src.stem + " - pages.pdf", [web, src, indexes](std::optional<std::string> chosen) {
            // No chosen path ends the operation without a message, and nothing has been opened
            // yet.
            if (!chosen)
                return;
            auto doc = openDoc(src.path);
            if (!doc)
                return;
            PdfDocumentRef out = ReviewWC::pgExtract(std::move(doc), indexes);
            const int pages = out->pageCount();
            // The page count is tested first, so a result without pages is not written over
            // whatever stands at the chosen path. Replace fits here because the path comes from a
            // save panel.
            if (pages >= 1 && out->write(*chosen, PdfDocument::WriteMode::Replace)) {
                toast(web, "Extracted " + PageOpQuery::countText(pages), false);
                ReviewWC::reveal({*chosen});
            } else {
                toast(web, "Couldn\u2019t extract pages", true);
            }
        });
}

void split(ReviewWC &window, const std::string &path) {
    const Source src = sourceOf(path);
    auto web = window.web;
    window.chooseDir("Split Into", [web, src](std::optional<std::string> folder) {
        if (!folder)
            return;
        auto doc = openDoc(src.path);
        if (!doc)
            return;
        // The empty cut list asks for one part per page. A split that fails becomes an empty list,
        // which leaves `written` at 0 and ends in the failure toast below.
        auto parts = PageTools::split(*doc, {}).value_or(std::vector<PdfDocumentRef>{});
        int written = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            // A part that is null, gives no bytes or cannot be written is skipped, but the number
            // follows the position: if the second of three fails, the files are p1 and p3.
            auto bytes = parts[i] ? parts[i]->bytes() : std::nullopt;
            if (bytes && writeFree(*folder, src.stem, "- p" + std::to_string(i + 1), *bytes))
                ++written;
        }
        const int pages = doc->pageCount();
        if (written == 0) {
            toast(web, "Couldn\u2019t split \u201c" + src.name + "\u201d", true);
            return;
        }
        // Measured against the pages of the source, not the parts: 8 files from 10 pages is
        // reported as incomplete, yet the folder is still revealed because something was made.
        if (written < pages)
            toast(web,
                  "Split into " + std::to_string(written) + " of " +
                      PageOpQuery::countText(pages, "file"),
                  true);
        else
            toast(web, "Split into " + PageOpQuery::countText(written, "file"), false);
        ReviewWC::reveal({*folder});
    });
}

void merge(ReviewWC &window, const std::string &path) {
    const Source src = sourceOf(path);
    auto web = window.web;
    // The picker's callback needs the window again to show the save panel. A weak pointer lets the
    // window close meanwhile, and the merge then ends quietly.
    std::weak_ptr<ReviewWC> weak = window.weak_from_this();
    window.pickPDFs("Add PDFs to Merge", [weak, web, src](std::vector<std::string> chosen) {
        if (chosen.empty())
            return;
        auto doc = openDoc(src.path);
        if (!doc)
            return;
        // The source comes first, then the chosen files in their order. Those that do not open are
        // left out, and the toast counts the rest: three chosen with one locked makes 3 documents.
        std::vector<PdfDocumentRef> docs{doc};
        for (const auto &p : chosen)
            if (auto other = openDoc(p))
                docs.push_back(other);
        // Raw pointers for pgMerge; `docs` owns the documents and must outlive that call.
        std::vector<const PdfDocument *> list;
        for (const auto &d : docs)
            list.push_back(d.get());
        PdfDocumentRef merged = ReviewWC::pgMerge(list);
        const size_t count = docs.size();
        auto wc = weak.lock();
        if (!wc)
            return;
        // The merge is already done at this point; the callback holds `merged` until a path is
        // chosen, and no path drops it.
        wc->savePanelPDF(
            src.stem + " - merged.pdf", [web, merged, count](std::optional<std::string> to) {
                if (!to)
                    return;
                const int pages = merged->pageCount();
                if (pages >= 1 && merged->write(*to, PdfDocument::WriteMode::Replace)) {
                    toast(web,
                          "Merged " + std::to_string(count) + " documents \u2192 " +
                              std::to_string(pages) + " pages",
                          false);
                    ReviewWC::reveal({*to});
                } else {
                    toast(web, "Couldn\u2019t merge", true);
                }
            });
    });
}

void splitAt(ReviewWC &window, const std::string &path, const std::vector<int> &after) {
    const Source src = sourceOf(path);
    auto web = window.web;
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([web, src, after] {
        auto doc = openDoc(src.path);
        if (!doc)
            return;
        PageCommand command;
        command.op = PageCommand::Op::split;
        command.after = after;
        // The canonical command supplies both the cuts and the part names. Using the raw `after`
        // for one of them could make names and parts disagree.
        command = command.canonical();
        auto parts = PageTools::split(*doc, command.after);
        if (!parts) {
            platform::Dispatch::main()->async([web, src] {
                toast(web, "Can\u2019t split \u201c" + src.name + "\u201d there", true);
            });
            return;
        }
        auto names = PageCommandRunner::splitPartNames(command, src.path, doc->pageCount());
        std::vector<std::pair<std::string, PageTools::Payload>> entries;
        // Names and parts are paired by position, up to the shorter list.
        for (size_t i = 0; i < names.size() && i < parts->size(); ++i)
            entries.emplace_back(names[i], PageTools::Payload::document((*parts)[i]));
        // Taken now because `entries` is moved into the folder item next.
        const size_t count = entries.size();
        auto item = PageTools::NewItem::folder(PageTools::newFileBeside(src.path, "(split)", ""),
                                               std::move(entries));
        // The folder and its parts are published as one item, so there is one result to report.
        // The reveal uses the path in that result rather than the name asked for.
        auto result = PageTools::publishNew(item);
        platform::Dispatch::main()->async([web, src, result, count] {
            if (!result.ok) {
                toast(web, result.failure.message, true);
                return;
            }
            toast(web,
                  "Split into " + std::to_string(count) + " new files; \u201c" + src.name +
                      "\u201d is unchanged",
                  false);
            ReviewWC::reveal({result.path});
        });
    });
}

void toImages(ReviewWC &window, const std::string &path, const std::vector<int> &indexes,
              PageOpQuery::ImageRequest request) {
    const Source src = sourceOf(path);
    auto web = window.web;
    // Used only by the failure path, which stays silent once the window is gone.
    std::weak_ptr<ReviewWC> weak = window.weak_from_this();
    const double dpi = PageOpQuery::clampDpi(request.dpi);
    const bool jpeg = request.jpeg;
    platform::Dispatch::global(platform::QoS::UserInitiated)
        ->async([weak, web, src, indexes, dpi, jpeg] {
            // Callable from the queue: it posts the toast to the main queue. It returns nothing,
            // so `return fail()` can leave the task in one step.
            auto fail = [weak, web, src] {
                platform::Dispatch::main()->async([weak, web, src] {
                    if (weak.lock())
                        toast(web, "Couldn\u2019t make images from \u201c" + src.name + "\u201d",
                              true);
                });
            };
            auto doc = openDoc(src.path);
            if (!doc)
                return fail();
            auto images = PageTools::pageImages(*doc, indexes, dpi, jpeg);
            if (!images)
                return fail();
            const std::string folder = PageTools::newFileBeside(src.path, "(images)", "");
            // The error code keeps a failure from throwing. It is not read; the count of images
            // written decides what the toast says.
            std::error_code ec;
            fs::create_directories(folder, ec);
            const int pageCount = doc->pageCount();
            // Gives each image its page: image i belongs to numbers[i], so the indexes {4, 1} name
            // the files p5 and p2. An empty list stands for every page and is filled in here, as
            // the names need real numbers.
            std::vector<int> numbers = indexes;
            if (numbers.empty())
                for (int i = 0; i < pageCount; ++i)
                    numbers.push_back(i);
            int written = 0;
            const size_t total = images->size();
            for (size_t i = 0; i < total && i < numbers.size(); ++i) {
                const std::string target =
                    (fs::path(folder) / imageName(src.stem, numbers[i], pageCount, jpeg)).string();
                if (PageTools::writeNew((*images)[i], target))
                    ++written;
            }
            // The folder is revealed after a partial result too.
            platform::Dispatch::main()->async([web, folder, written, total] {
                if (static_cast<size_t>(written) == total)
                    toast(web, "Saved " + PageOpQuery::countText(written, "image"), false);
                else
                    toast(web,
                          "Saved " + std::to_string(written) + " of " + std::to_string(total) +
                              " images",
                          true);
                ReviewWC::reveal({folder});
            });
        });
}

} // namespace PageOpsNewFiles
