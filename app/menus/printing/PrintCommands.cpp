// The print commands: the reader's own document ("printdoc"), the files
// selected on a browsing page ("printpaths"), the signed copy saved last
// ("printsaved"), and the combined job they share.
#include "app/menus/printing/PrintCommands.h"

#include "app/menus/printing/PrintConversion.h"
#include "app/menus/printing/PrintRunner.h"
#include "app/menus/printing/QmrPrintJob.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/Stats.h"
#include "platform/crypto/Base64.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using platform::pdf::OpenStatus;
using platform::pdf::PdfDocument;
using platform::pdf::PdfDocumentRef;

namespace {

// The local static is built on first use, so set() works however early it is called. Until then
// both hooks are empty functions, which is why callers test run and beep before calling them.
PrintRunner::Hooks &storage() {
    static PrintRunner::Hooks hooks;
    return hooks;
}

// "qmrToast" when the page has it, else "__qmrToast".
void pageToast(platform::WebView &page, const std::string &text) {
    // Messages can carry file names, and the text becomes part of script source, so it goes
    // through quote before being joined in.
    const std::string literal = BridgeValues::quote(text);
    page.evaluateJavaScript("window.qmrToast ? qmrToast(" + literal +
                            ") : (window.__qmrToast && __qmrToast(" + literal + "))");
}

// Expects at least one name; printSources calls it only for a non-empty list. One file is named,
// while several are only counted.
std::string otherMessage(const std::vector<std::string> &other) {
    if (other.size() == 1)
        return "To print " + other.front() + ", open it (Return), then press Ctrl+P";
    return "To print the other " + std::to_string(other.size()) +
           " files, open each (Return), then press Ctrl+P";
}

std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (const auto &name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

// Position and count cover only the documents being converted, not the whole selection: two
// documents among five files give "(1 of 2)", then "(2 of 2)". A single document gets no counter.
std::string convertingMessage(const std::string &name, size_t position, size_t count) {
    std::string text = "Converting " + name + " to print it";
    if (count > 1)
        text += " (" + std::to_string(position) + " of " + std::to_string(count) + ")";
    return text + "…";
}

std::string notConvertedMessage(const std::vector<std::string> &names) {
    if (names.size() == 1)
        return "Couldn’t convert " + names.front() + " to print it";
    return "Couldn’t convert " + std::to_string(names.size()) +
           " documents to print them: " + joined(names);
}

std::string convertedMessage(const std::vector<std::string> &names) {
    if (names.size() == 1)
        return "Converted " + names.front() + " to print it";
    return "Converted " + std::to_string(names.size()) + " documents to print them";
}

// Windows whose job is still converting: a second Print there is told to
// wait rather than converting everything again beside the first.
std::vector<std::weak_ptr<ReviewWC>> &preparing() {
    static std::vector<std::weak_ptr<ReviewWC>> windows;
    return windows;
}

bool isPreparing(const ReviewWC &window) {
    auto &list = preparing();
    // A window closed in mid-conversion never reaches donePreparing, so its expired entry is
    // dropped here, before the live ones are compared by address.
    std::erase_if(list, [](const std::weak_ptr<ReviewWC> &w) { return w.expired(); });
    return std::any_of(list.begin(), list.end(),
                       [&](const std::weak_ptr<ReviewWC> &w) { return w.lock().get() == &window; });
}

void donePreparing(const ReviewWC &window) {
    std::erase_if(preparing(), [&](const std::weak_ptr<ReviewWC> &w) {
        auto held = w.lock();
        return !held || held.get() == &window;
    });
}

// The result keeps its dot, so "Report.PDF" gives ".pdf". Going through unsigned char matters
// because tolower is undefined for negative char values, which bytes outside ASCII can be.
std::string lowerExt(const std::string &path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Records "doc.print" and runs the print operation on the window.
void runPrint(const PdfDocumentRef &doc, ReviewWC &window,
              const std::optional<std::string> &title) {
    // A missing or empty document stops here, before it is counted as a print.
    if (!doc || doc->pageCount() < 1)
        return;
    Stats::record("doc.print");
    if (PrintRunner::hooks().run)
        PrintRunner::hooks().run(window, doc, title);
}

// Prints the sources as one job; the page hears of those left out.
void printSources(const std::vector<QmrPrintSource> &sources, ReviewWC &window) {
    // Checked again although printFiles did so at the start: the window may have lost its page
    // while documents were converting.
    if (!window.window() || !window.web)
        return;
    platform::WebView &page = *window.web;
    QmrPrintJob job = qmrPrintJob(sources);
    // Both problems can share one toast. With a.docx failed and two files left out it reads
    // "Couldn’t convert a.docx to print it. To print the other 2 files, open each (Return), then
    // press Ctrl+P".
    std::string message;
    if (!job.notConverted.empty())
        message = notConvertedMessage(job.notConverted);
    if (!job.other.empty())
        message += (message.empty() ? "" : ". ") + otherMessage(job.other);
    // The progress shown while converting gives way to how it ended.
    std::vector<std::string> converted;
    for (const auto &source : sources)
        if (source.converted)
            converted.push_back(source.name);
    // Success is reported only when there is no problem to tell, so it can't hide a failed or
    // omitted file.
    if (message.empty() && !converted.empty())
        message = convertedMessage(converted);
    // With no pages to print, the toast is the only outcome: no dialog opens and neither statistic
    // is recorded.
    if (!job.doc || job.doc->pageCount() < 1) {
        pageToast(page, message);
        return;
    }
    // The title counts the files that made it into the job, not those selected. Three give "3
    // files"; report.pdf alone gives "report".
    std::string title = std::to_string(job.printed.size()) + " files";
    if (job.printed.size() == 1)
        title = fs::path(job.printed.front()).stem().string();
    // A job from here is recorded twice, as "library.print" and then as "doc.print" inside
    // runPrint.
    Stats::record("library.print");
    runPrint(job.doc, window, title);
    if (!message.empty())
        pageToast(page, message);
}

// Prints the files as one job, once the office documents among them are
// converted; the page follows the conversions.
void printFiles(const std::vector<std::string> &paths, ReviewWC &window) {
    if (!window.window() || !window.web)
        return;
    platform::WebView &page = *window.web;
    if (paths.empty()) {
        pageToast(page, "Select a file, then press Ctrl+P to print it");
        return;
    }
    // Tested before the window is added below, so a window is listed at most once. Even a
    // selection of plain PDFs has to wait while a conversion is running.
    if (isPreparing(window)) {
        pageToast(
            page,
            "Still converting documents to print; the print dialog opens when they are ready");
        return;
    }
    // The window must be listed before prepare is called. A converter may answer at once, and then
    // donePreparing runs inside prepare; adding the window afterwards would leave it marked as
    // busy. Selections that need no conversion are not listed.
    if (std::any_of(paths.begin(), paths.end(), PrintConversion::needsConversion))
        preparing().push_back(window.weak_from_this());
    // The callbacks hold the window weakly, so a long conversion doesn't keep a closed window
    // alive. If it has gone, progress is dropped and nothing is printed.
    std::weak_ptr<ReviewWC> weak = window.weak_from_this();
    PrintConversion::prepare(
        paths, reviewBridgeHost().convertToPDF,
        [weak](const std::string &name, size_t position, size_t count) {
            if (auto wc = weak.lock(); wc && wc->web)
                pageToast(*wc->web, convertingMessage(name, position, count));
        },
        [weak](std::vector<QmrPrintSource> sources) {
            auto wc = weak.lock();
            if (!wc)
                return;
            // The mark is cleared before printing, so the window accepts a new Print even when
            // printSources returns early.
            donePreparing(*wc);
            printSources(sources, *wc);
        });
}

// "printdoc": the document the reader page holds, else the tab's own file.
void printReaderBytes(ReviewWC &window, const std::shared_ptr<platform::WebView> &page) {
    if (!window.window() || !page)
        return;
    std::weak_ptr<ReviewWC> weak = window.weak_from_this();
    // The script answers later, so the callback keeps the page alive with a shared pointer, but
    // the window only weakly. An unset variable arrives as an empty string, which counts as no
    // document.
    page->evaluateJavaScript(
        "window.__qmrPrintB64 || ''", [weak, page](const platform::ScriptResult &result) {
            auto wc = weak.lock();
            if (!wc)
                return;
            PdfDocumentRef doc;
            // Each stage may fail without ending the command: a script error, text that isn't
            // base64 or bytes that don't open as a PDF all leave doc null, and the tab's file is
            // tried next.
            if (result.ok && result.value.is_string() && !result.value.get<std::string>().empty()) {
                if (auto bytes = platform::crypto::base64Decode(result.value.get<std::string>())) {
                    auto opened = PdfDocument::openBytes(std::move(*bytes));
                    if (opened.status == OpenStatus::Ok)
                        doc = opened.document;
                }
            }
            // The fallback is this tab's own file: never another window's document.
            if (!doc && !wc->sourcePaths.empty() && lowerExt(wc->sourcePaths.front()) == ".pdf") {
                auto opened = PdfDocument::open(wc->sourcePaths.front());
                if (opened.status == OpenStatus::Ok)
                    doc = opened.document;
            }
            if (!doc) {
                page->evaluateJavaScript(
                    "window.__qmrToast && __qmrToast('Could not prepare the document to print')");
                return;
            }
            // No title is passed, unlike for the combined job, which names itself after its files.
            runPrint(doc, *wc, std::nullopt);
        });
}

} // namespace

namespace PrintRunner {
// Replaces both hooks together; one left empty in the argument becomes empty here too.
void set(Hooks hooks) {
    storage() = std::move(hooks);
}
const Hooks &hooks() {
    return storage();
}
} // namespace PrintRunner

void ReviewWC::printLastSignedFile(platform::WebView &page) {
    if (!window())
        return;
    std::error_code ec;
    PdfDocumentRef doc;
    bool opened = false;
    // The error_code overload reports a file system failure as false instead of throwing, so an
    // unreadable path is treated like a missing file.
    if (lastSignedSavePath && fs::is_regular_file(*lastSignedSavePath, ec)) {
        auto result = PdfDocument::open(*lastSignedSavePath);
        opened = result.status == OpenStatus::Ok;
        doc = result.document;
    }
    // No path saved, a file deleted since and a PDF that won't open all end in this same toast.
    if (!opened) {
        page.evaluateJavaScript(
            "window.__qmrToast && __qmrToast('Save the signed copy first, then print it.')");
        return;
    }
    // A copy without pages prints nothing and says nothing.
    runPrint(doc, *this, std::nullopt);
}

namespace PrintCommands {

// Only starts the page's own print function and waits for no answer. A page that doesn't define it
// does nothing.
void printDoc(ReviewWC &window) {
    if (window.isReader && window.window() && window.web)
        window.web->evaluateJavaScript("if(window.__qmrPrint){__qmrPrint()}");
}

void printLibraryTargets(ReviewWC &window) {
    if (!window.web)
        return;
    std::weak_ptr<ReviewWC> weak = window.weak_from_this();
    // A page without the function answers null, which is not an array and so ends in the beep.
    window.web->evaluateJavaScript(
        "typeof window.__qmrPrintTargets==='function' ? window.__qmrPrintTargets() : null",
        [weak](const platform::ScriptResult &result) {
            auto wc = weak.lock();
            if (!wc)
                return;
            std::vector<std::string> paths;
            bool list = result.ok && result.value.is_array();
            if (list)
                for (const auto &item : result.value) {
                    if (!item.is_string()) {
                        // One item that isn't a string rejects the whole answer: ["a.pdf", 3]
                        // beeps and prints nothing. An empty array is still a list, and printFiles
                        // answers it with the hint to select a file.
                        list = false;
                        break;
                    }
                    paths.push_back(item.get<std::string>());
                }
            if (!list) {
                if (PrintRunner::hooks().beep)
                    PrintRunner::hooks().beep();
                return;
            }
            printFiles(paths, *wc);
        });
}

void install() {
    ReviewVerbs::install("printsaved", [](const ReviewCommand &command) {
        if (command.window && command.page)
            command.window->printLastSignedFile(*command.page);
    });
    ReviewVerbs::install("printdoc", [](const ReviewCommand &command) {
        ReviewWC *wc = command.window;
        // Replies go to the web view that asked, when it is this tab's.
        if (wc && wc->web && wc->web.get() == command.page)
            printReaderBytes(*wc, wc->web);
    });
    // Here the paths come with the command itself, so the page isn't asked for them as in
    // printLibraryTargets. Both routes meet in printFiles.
    ReviewVerbs::install("printpaths", [](const ReviewCommand &command) {
        if (command.window)
            printFiles(qpaths(command.url), *command.window);
    });
}

} // namespace PrintCommands
