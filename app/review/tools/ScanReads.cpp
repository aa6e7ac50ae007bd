// Scan information ("scaninfo") and the standalone scanned-page read
// ("saocr"): which pages of the open document are scans without text, and the
// recognised lines of some of them, without writing the document or the OCR
// cache. One read per window at a time (its ScanReadGate): a request that
// comes meanwhile is read after it, so each answer holds its own request's
// pages. Finished reads are kept in memory for every window.
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/ReviewOcr.h"
#include "app/support/GeneratedPages.h"
#include "platform/SystemLog.h"

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace {

constexpr int kScanInfoPages = 40;
constexpr size_t kMaxReadPages = 12;
constexpr const char* kEmptyAnswer = R"({"pages":[],"capped":false})";

using ItemMap = std::map<long long, std::vector<OcrTextItem>>;

// Page 3 under stamp S gives "3|S". The path is not part of the key, so a document's entries are
// found only while its stamp stays the same.
std::string cacheKey(long long page, const std::string& stamp) { return std::to_string(page) + "|" + stamp; }

// The answer for the asked pages in their order, each from the first map
// that holds it; a page in neither is left out.
std::string answerFor(const std::vector<long long>& asked, bool capped, const ItemMap& first,
                      const ItemMap& second = {}) {
    nlohmann::json pages = nlohmann::json::array();
    for (long long p : asked) {
        const std::vector<OcrTextItem>* items = nullptr;
        if (auto hit = first.find(p); hit != first.end()) items = &hit->second;
        else if (auto other = second.find(p); other != second.end()) items = &other->second;
        // A page that was read but gave no lines is in the map with an empty list, so it is still
        // listed; only a page without an entry is missing.
        if (items) pages.push_back({{"page", p}, {"items", *items}});
    }
    return ReviewOcr::scriptJSON({{"pages", pages}, {"capped", capped}}).value_or(kEmptyAnswer);
}

void deliver(const std::string& answer, const std::string& token, platform::WebView& page) {
    page.evaluateJavaScript("if(window.qmrSaOcrResult)try{qmrSaOcrResult(" + answer + "," +
                            BridgeValues::quote(token) + ")}catch(e){}");
}

std::string pageListText(const std::vector<long long>& pages) {
    std::string text = "[";
    for (size_t i = 0; i < pages.size(); ++i) text += (i ? ", " : "") + std::to_string(pages[i]);
    return text + "]";
}

} // namespace

// One map for the whole process, without a lock: finished reads store into it on the main queue,
// so other uses belong there too.
std::map<std::string, std::vector<OcrTextItem>>& ReviewWC::saOCRCache() {
    static std::map<std::string, std::vector<OcrTextItem>> cache;
    return cache;
}

void ReviewWC::sendScanInfo(const std::shared_ptr<platform::WebView>& page) {
    if (sourcePaths.empty()) return;
    std::weak_ptr<platform::WebView> weakPage = page;
    platform::Dispatch::global(platform::QoS::Utility)->async([path = sourcePaths.front(), weakPage] {
        auto pages = scanPagesNoText(path, kScanInfoPages);
        // Here "total" is the number of pages listed, not the page count of the document.
        auto info = ReviewOcr::scriptJSON({{"pages", pages}, {"total", pages.size()}});
        if (info) ReviewOcr::callPage(weakPage, "if(window.qmrScanInfo)try{qmrScanInfo(" + *info + ")}catch(e){}");
    });
}

void ReviewWC::runSaOCR(const ReviewCommand& command) {
    const std::string token = urlQuery(command.url, "token").value_or("0");
    auto taken = BridgeValues::wholeNumberList(urlQuery(command.url, "pages").value_or(""));
    const std::string doc = sourcePaths.empty() ? std::string() : sourcePaths.front();
    std::error_code ec;
    if (taken.empty() || doc.empty() || !fs::exists(doc, ec)) {
        if (web) deliver(kEmptyAnswer, token, *web);
        return;
    }
    // A request for 15 pages is cut to its first 12 and answered with "capped" true; the other 3
    // are neither looked up nor read.
    const bool capped = taken.size() > kMaxReadPages;
    std::vector<long long> asked(taken.begin(), taken.begin() + std::min(taken.size(), kMaxReadPages));

    // Without a stamp the cache is neither read nor filled, since nothing would tie an entry to
    // this state of the document.
    const std::string stamp = ocrStampText(doc).value_or("");
    ItemMap cached;
    if (!stamp.empty())
        for (long long p : asked)
            if (auto hit = saOCRCache().find(cacheKey(p, stamp)); hit != saOCRCache().end()) cached[p] = hit->second;
    // One page missing from the cache is enough to start a read, but the pages already found are
    // not recognised again. A fully cached request is answered without entering the gate, even
    // while another read runs.
    const bool allCached = std::all_of(asked.begin(), asked.end(), [&](long long p) { return cached.count(p); });
    if (allCached) {
        if (web) deliver(answerFor(asked, capped, cached), token, *web);
        return;
    }

    // The gate gets the URL because a request that has to wait is later run again from it by
    // runWaitingSaOCR.
    auto generation = saOCRGate.begin(token, command.url);
    if (!generation) return; // read when the running read ends
    const long long g = *generation;
    std::weak_ptr<ReviewWC> weakWindow = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = web;

    // The deadline and the read race for generation g: whichever reaches the gate first gets the
    // token and answers, the other gets none and stops. The timer does not interrupt the
    // recognition itself.
    platform::Dispatch::asyncAfter(
        platform::Dispatch::main(), platform::seconds(ScanReadGate::deadline),
        [weakWindow, weakPage, g, asked, capped, cached] {
            auto window = weakWindow.lock();
            if (!window) return;
            auto answerToken = window->saOCRGate.expire(g);
            if (!answerToken) return;
            platform::SystemLog::write("Quillmar scanned-page read abandoned after " +
                                       std::to_string(static_cast<long long>(ScanReadGate::deadline)) +
                                       "s (pages " + pageListText(asked) + "); answering with cached pages only");
            if (auto page = weakPage.lock()) deliver(answerFor(asked, capped, cached), *answerToken, *page);
            window->runWaitingSaOCR();
        });

    platform::Dispatch::global(platform::QoS::UserInitiated)
        ->async([weakWindow, weakPage, g, doc, stamp, asked, capped, cached] {
            ItemMap fresh;
            // A document that fails to open leaves the fresh map empty, but the main-queue step
            // still follows, so the gate is freed and the page answered.
            auto opened = platform::pdf::PdfDocument::open(doc);
            if (opened.status == platform::pdf::OpenStatus::Ok) {
                auto& pdf = *opened.document;
                for (long long p : asked) {
                    // Pages count from 1 in requests and from 0 in ocrPageItems, so page 3 is read
                    // as index 2. A number outside the document is skipped and so left out of the
                    // answer.
                    if (cached.count(p) || fresh.count(p) || p < 1 || p > pdf.pageCount()) continue;
                    fresh[p] = ocrPageItems(pdf, static_cast<int>(p - 1));
                }
            }
            platform::Dispatch::main()->async([weakWindow, weakPage, g, stamp, asked, capped, cached,
                                               fresh = std::move(fresh)] {
                auto window = weakWindow.lock();
                if (!window) return;
                // Must come before the cache is filled: a read that ends after the deadline is
                // dropped whole and its pages are not kept.
                auto answerToken = window->saOCRGate.finish(g);
                if (!answerToken) return; // given up at the deadline
                if (!stamp.empty())
                    for (const auto& [p, items] : fresh) saOCRCache()[cacheKey(p, stamp)] = items;
                if (auto page = weakPage.lock()) deliver(answerFor(asked, capped, cached, fresh), *answerToken, *page);
                window->runWaitingSaOCR();
            });
        });
}

// Call it after finish or expire has ended the running read. The request goes through runSaOCR
// from the start, so pages the last read just stored come from the cache.
void ReviewWC::runWaitingSaOCR() {
    auto waiting = saOCRGate.takeWaiting();
    if (!waiting) return;
    ReviewCommand next;
    next.url = *waiting;
    next.verb = "saocr";
    next.window = this;
    next.page = web.get();
    runSaOCR(next);
}
