// "signstops": where the open document wants a signature, a date or initials.
// The page prepares its page texts in window.__qmrSaPagesOut; they go to
// "quillmar_llm.py --sign-stops" in a private temporary file, and the
// script's answer goes back to the page's qmrSignStopsResult with the
// request's token and the tier that answered. One run per window at a time;
// a run that never answered is given up after 151 seconds.
//
// This build has no online sign-stops service: the run is always local, the
// script contacts no host, and the account token is never handed to it.
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/EngineRunner.h"
#include "app/review/tools/ReviewOcr.h"
#include "app/support/GeneratedPages.h"
#include "app/support/ReaderLog.h"
#include "platform/Dispatch.h"
#include "platform/SystemLog.h"
#include "platform/web/WebView.h"

#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr long long kAbandonedAfter = 151; // seconds
const char* const kNoStops = R"({"stops":[]})";

void callBack(const std::weak_ptr<platform::WebView>& page, const std::string& answer, const std::string& token,
              const std::string& tier) {
    ReviewOcr::callPage(page, "if(window.qmrSignStopsResult)try{qmrSignStopsResult(" + answer + "," +
                                  BridgeValues::quote(token) + "," + BridgeValues::quote(tier) + ")}catch(e){}");
}

std::string stringAt(const json& object, const char* key) {
    auto at = object.find(key);
    return at != object.end() && at->is_string() ? at->get<std::string>() : std::string();
}

// Logs which tier answered and hands the answer to the page.
void finish(const std::string& text, const std::string& token, const std::weak_ptr<platform::WebView>& page) {
    json answer = json::parse(text, nullptr, false);
    std::string tier = "none", cloud, detail;
    long long count = -1;
    if (answer.is_object()) {
        tier = stringAt(answer, "tier");
        if (tier.empty()) tier = "none";
        cloud = stringAt(answer, "cloud");
        detail = stringAt(answer, "cloudDetail");
        auto list = answer.find("stops");
        if (list == answer.end()) list = answer.find("result");
        if (list != answer.end() && list->is_array()) count = static_cast<long long>(list->size());
    }
    if (!cloud.empty()) {
        platform::SystemLog::write("[qmr] Quillmar AI did not answer: " + cloud + " (tier that did: " + tier + ")");
        qmrReaderLog("sign-stops: Quillmar AI did not answer: " + cloud + (detail.empty() ? "" : " [" + detail + "]") +
                     " (tier that did: " + tier + ")");
    } else if (tier == "cloud") {
        platform::SystemLog::write("[qmr] Quillmar AI answered (" + std::to_string(count) + " stops)");
        qmrReaderLog("sign-stops: Quillmar AI answered (" +
                     (count < 0 ? std::string("no stop list")
                                : std::to_string(count) + (count == 1 ? " stop" : " stops")) +
                     ")");
    } else {
        qmrReaderLog("sign-stops: tier " + tier + ", no cloud reason reported");
    }
    // What reaches the page is our own encoding of the answer, never the
    // script's bytes as they came.
    std::optional<std::string> value;
    if (!answer.is_discarded()) value = ReviewOcr::scriptJSON(answer);
    callBack(page, value.value_or(kNoStops), token, tier);
}

} // namespace

void ReviewWC::runSignStops(const ReviewCommand& command) {
    const std::string token = urlQuery(command.url, "token").value_or("0");
    const auto now = platform::Dispatch::clock().wallNow();
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(now - signStopsStartedAt).count();
    platform::SystemLog::write("[qmr] signstops: entered (token " + token +
                               ", running=" + (signStopsRunning ? "YES" : "no") + ")");
    qmrReaderLog("sign-stops: request received (token " + token + "; a run already in flight: " +
                 (signStopsRunning ? "yes, " + std::to_string(elapsed) + " s" : std::string("no")) + ")");
    if (signStopsRunning) {
        if (elapsed < kAbandonedAfter) {
            platform::SystemLog::write("[qmr] signstops: REFUSED, a previous run never called back and left the guard set");
            qmrReaderLog("sign-stops: REFUSED, a run started " + std::to_string(elapsed) + " s ago is still in flight");
            return;
        }
        qmrReaderLog("sign-stops: released a guard a run left set " + std::to_string(elapsed) +
                     " s ago without calling back");
    }
    signStopsRunning = true;
    signStopsStartedAt = now;

    auto page = web && web.get() == command.page ? web : nullptr;
    if (!page) {
        signStopsRunning = false;
        return;
    }
    std::string digits;
    for (char c : token)
        if (c >= '0' && c <= '9' && digits.size() < 24) digits += c;
    page->evaluateJavaScript("window.qmrSignStopsRoute && window.qmrSignStopsRoute('local', '" + digits + "')");

    std::weak_ptr<ReviewWC> weakWindow = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = page;
    page->evaluateJavaScript("window.__qmrSaPagesOut || ''", [weakWindow, weakPage, token](
                                                                 const platform::ScriptResult& result) {
        auto window = weakWindow.lock();
        if (!window || weakPage.expired()) return;
        const std::string texts = result.ok && result.value.is_string() ? result.value.get<std::string>() : "";
        auto file = texts.empty() ? std::nullopt : EngineRunner::writeRequestFile(texts, ".json", "signstops");
        if (!file) {
            window->signStopsRunning = false;
            callBack(weakPage, kNoStops, token, "none");
            return;
        }
        ReviewWC::runOrganize({"--sign-stops", file->string()}, "quillmar_llm.py", nullptr, {},
                              [weakWindow, weakPage, token, file = *file](const std::string& answer) {
                                  std::error_code ec;
                                  fs::remove(file, ec); // the page texts never outlive the run
                                  auto window = weakWindow.lock();
                                  if (!window) return;
                                  window->signStopsRunning = false;
                                  finish(answer, token, weakPage);
                              });
    });
}
