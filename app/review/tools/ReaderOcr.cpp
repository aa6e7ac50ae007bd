// The reader's searchable layer over scanned pages ("readerocrlayer") and the
// check whether a text occurs in PDF bytes held by the page ("verifytext").
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/ReviewOcr.h"
#include "app/support/GeneratedPages.h"
#include "platform/crypto/Base64.h"
#include "platform/text/Utf8.h"

namespace fs = std::filesystem;

// Number of the newest run, shared by all windows. A new run or a cancel in any of them raises it,
// and a job whose own number no longer matches stops.
std::atomic<long long> ReviewWC::searchableRun{0};

namespace {

// Pages beyond this are not even examined: in a document of 1200 pages the last 200 get no layer.
constexpr int kLayerMaxPages = 1000;
// A page with fewer characters than this (blanks not counted) is read.
constexpr size_t kLayerTextThreshold = 8;

// A look-up that fails counts as a missing file instead of throwing.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

// The answer goes in unquoted, so it must already be valid JSON.
std::string layerCall(const std::string& answer) {
    return "if(window.qmrSearchableLayer){try{qmrSearchableLayer(" + answer + ")}catch(e){}}";
}

std::string verifyCall(bool found) {
    return std::string("if(window.qmrVerifyResult){try{qmrVerifyResult(") + (found ? "true" : "false") +
           ")}catch(e){}}";
}

// Pages of the job's own document that the layer reads, in order.
std::vector<int> layerCandidates(const platform::pdf::PdfDocument& doc) {
    std::vector<int> pages;
    const int count = std::min(doc.pageCount(), kLayerMaxPages);
    // A page holding only "Page 1" has 5 characters without the blank and is read; one with 8 is
    // skipped.
    for (int i = 0; i < count; ++i)
        if (platform::text::nonWhitespaceCount(doc.text(i)) < kLayerTextThreshold) pages.push_back(i);
    return pages;
}

// Bytes that do not open give false even for an empty query, which otherwise gives true. The match
// is exact, case included, and made page by page, so a phrase that runs across a page break is not
// found.
bool pdfContains(const std::string& bytes, const std::string& q) {
    auto opened = platform::pdf::PdfDocument::openBytes(bytes);
    if (opened.status != platform::pdf::OpenStatus::Ok) return false;
    if (q.empty()) return true;
    const auto& doc = *opened.document;
    for (int i = 0; i < doc.pageCount(); ++i)
        if (doc.text(i).find(q) != std::string::npos) return true;
    return false;
}

} // namespace

void ReviewWC::readerOCRLayer(const ReviewCommand& command) {
    if (urlQuery(command.url, "cancel") == std::optional<std::string>("1")) {
        // Raising the number is all a cancel does; the running job notices it before its next page
        // and sends the closing answer itself.
        ++searchableRun;
        return;
    }
    const std::string path = ReviewOcr::commandDocument(*this, command.url);
    // Answered before a number is taken, so a job that is already running goes on.
    if (!fileExists(path)) {
        if (web) web->evaluateJavaScript(layerCall(R"({"pages":[],"reason":"missing"})"));
        return;
    }
    const long long run = ++searchableRun;
    std::weak_ptr<platform::WebView> page = web;
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([path, run, page] {
        nlohmann::json pages = nlohmann::json::array();
        bool cancelled = false;
        auto opened = platform::pdf::PdfDocument::open(path);
        // A file that does not open ends as an empty list without a reason, unlike the missing
        // file above.
        if (opened.status == platform::pdf::OpenStatus::Ok) {
            auto& doc = *opened.document;
            const auto candidates = layerCandidates(doc);
            for (size_t k = 0; k < candidates.size(); ++k) {
                if (searchableRun.load() != run) {
                    cancelled = true;
                    break;
                }
                const int index = candidates[k];
                // "done" counts the candidates already passed and "page" starts at 1: with
                // candidates 0, 4 and 7 the second report is done 1, total 3, page 5.
                ReviewOcr::callPage(page, "if(window.qmrSearchableProgress){try{qmrSearchableProgress({done:" +
                                              std::to_string(k) + ",total:" + std::to_string(candidates.size()) +
                                              ",page:" + std::to_string(index + 1) + "})}catch(e){}}");
                if (!doc.validPage(index)) continue;
                pages.push_back({{"page", index + 1}, {"items", ocrPageItems(doc, index)}});
            }
        }
        // A cancelled run hands over no partial layer, only the empty list with its flag.
        if (cancelled) pages = nlohmann::json::array();
        auto answer = ReviewOcr::scriptJSON({{"pages", pages}, {"cancelled", cancelled}});
        // The fallback makes sure the page still gets an answer when the JSON text cannot be made.
        ReviewOcr::callPage(page, layerCall(answer.value_or(R"({"pages":[]})")));
    });
}

void ReviewWC::verifyText(const ReviewCommand& command) {
    if (!web) return;
    const std::string q = ReviewOcr::searchText(command.url);
    std::weak_ptr<platform::WebView> page = web;
    web->evaluateJavaScript("window.__qmrVerifyB64 || ''", [q, page](const platform::ScriptResult& result) {
        std::optional<std::string> bytes;
        // An unset variable, a failed script and an empty string leave the bytes unset, just as
        // undecodable base64 does, and all are answered with false.
        if (result.ok && result.value.is_string() && !result.value.get_ref<const std::string&>().empty())
            bytes = platform::crypto::base64Decode(result.value.get_ref<const std::string&>());
        if (!bytes) {
            if (auto web = page.lock()) web->evaluateJavaScript(verifyCall(false));
            return;
        }
        // Opening the PDF and taking the text of its pages can be slow, so it runs on a background
        // queue with its own copy of the bytes.
        platform::Dispatch::global(platform::QoS::UserInitiated)->async([bytes = std::move(*bytes), q, page] {
            ReviewOcr::callPage(page, verifyCall(pdfContains(bytes, q)));
        });
    });
}
