// OCR followed by the search again, so that scanned pages are found: the
// reader's "readerocr" (its open document) and the cross-folder "ocr" (the
// scanned files the folder search listed).
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/ReviewOcr.h"
#include "platform/AsciiCase.h"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace {

// One document counts as a total of 1, so done is 0 when reading starts and 1 when it ends. The
// window check and the try keep the call silent on a page that does not define the function or
// whose function throws.
std::string ocrProgressCall(int done) {
    return "if(window.qmrReaderOCRProgress){try{qmrReaderOCRProgress({done:" + std::to_string(done) +
           ",total:1})}catch(e){}}";
}

} // namespace

// Query, path and page are taken here, before the hand-over: the background job works on copies
// and a weak page, so it does not need the window to stay open.
void ReviewWC::readerOCR(const ReviewCommand& command) {
    const std::string q = ReviewOcr::searchText(command.url);
    const std::string path = ReviewOcr::commandDocument(*this, command.url);
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec) || !web) return;
    web->evaluateJavaScript(ocrProgressCall(0));
    std::weak_ptr<platform::WebView> page = web;
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([q, path, page] {
        // Always read again: the person asked because what is cached did
        // not find it.
        auto pages = runOCRDoc(path);
        // A run that gives no pages writes nothing, so it does not replace a cached text with an
        // empty one.
        if (!pages.empty()) ocrCacheWrite(path, pages);
        if (q.empty()) {
            ReviewOcr::callPage(page, ocrProgressCall(1));
            return;
        }
        // No folders and one explicit file: the search is asked about this document alone.
        auto payload = ReviewOcr::scriptJSON(runPDFSearch(q, {}, {path}));
        if (!payload) return;
        ReviewOcr::callPage(page, ocrProgressCall(1));
        ReviewOcr::callPage(page, "if(window.qmrReaderSearchResults){try{qmrReaderSearchResults(" + *payload +
                                      ")}catch(e){}}");
    });
}

void ReviewWC::crossFolderOCR(const ReviewCommand& command) {
    const std::string q = ReviewOcr::searchText(command.url);
    std::vector<std::string> files = qpaths(command.url);
    // A command without a list of files may still name a single one.
    if (files.empty())
        if (auto one = qpath(command.url); one && !one->empty()) files.push_back(*one);
    // The search scope and sourcePaths belong to the window, so both are copied before the job
    // leaves it.
    const std::vector<std::string> dirs = searchScopeDirs();
    std::vector<std::string> explicitFiles;
    for (const auto& p : sourcePaths)
        if (platform::asciiLower(fs::path(p).extension().string()) == ".pdf") explicitFiles.push_back(p);
    std::weak_ptr<platform::WebView> page = web;
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([q, files, dirs, explicitFiles, page] {
        // Files are read one after another and the page hears after each: with three files, done
        // runs 1, 2, 3.
        for (size_t i = 0; i < files.size(); ++i) {
            auto pages = runOCRDoc(files[i]);
            if (!pages.empty()) ocrCacheWrite(files[i], pages);
            nlohmann::json progress{{"done", i + 1}, {"total", files.size()},
                                    {"name", BridgeValues::lastPathComponent(files[i]).value_or("")}};
            if (auto text = ReviewOcr::scriptJSON(progress))
                ReviewOcr::callPage(page, "if(window.qmrOCRProgress){try{qmrOCRProgress(" + *text + ")}catch(e){}}");
        }
        // The search covers the window's whole scope, not just the files read above, and waits for
        // the loop so that it runs after the last cache write.
        auto payload = ReviewOcr::scriptJSON(runPDFSearch(q, dirs, explicitFiles));
        if (!payload) return;
        ReviewOcr::callPage(page, "if(window.qmrSearchResults){try{qmrSearchResults(" + *payload + ")}catch(e){}}");
        ReviewOcr::callPage(page, "if(window.qmrOCRDone){try{qmrOCRDone({total:" + std::to_string(files.size()) +
                                      "})}catch(e){}}");
    });
}
