/*
 * Connects the OCR verbs to the review window that sent them, and gives small helpers for reading
 * a command and answering a page. At start-up install first passes the stored language names to
 * the recogniser and then registers the verbs, whose handlers do nothing when a command carries no
 * window. The helpers keep no state of their own.
 */
#include "app/review/tools/ReviewOcr.h"

#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/GeneratedPages.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/ScriptValue.h"
#include "platform/ocr/OcrLanguages.h"
#include "platform/text/Utf8.h"
#include "platform/web/WebView.h"

namespace ReviewOcr {

std::vector<std::string> extraLanguageNames(const nlohmann::json& value) {
    std::vector<std::string> names;
    auto split = [&](const std::string& text) {
        std::string name;
        // The added blank ends the last name: "deu+fra" gives "deu" at the '+' and "fra" at that
        // blank. Runs of separators give no empty names.
        for (char c : text + ' ') {
            if (c == ' ' || c == ',' || c == '+' || c == '\t') {
                if (!name.empty()) names.push_back(std::move(name));
                name.clear();
            } else {
                name += c;
            }
        }
    };
    if (value.is_string()) split(value.get<std::string>());
    if (value.is_array())
        for (const auto& item : value)
            if (item.is_string()) split(item.get<std::string>());
    return names;
}

void applyLanguageSetting(const platform::Defaults& defaults) {
    // A missing key becomes JSON null, which yields an empty list, so the recogniser is still
    // called, with no extra names.
    platform::ocr::setExtraLanguages(extraLanguageNames(defaults.get(kExtraLanguagesKey).value_or(nullptr)));
}

void install() {
    applyLanguageSetting(platform::Defaults::standard());
    auto on = [](void (ReviewWC::*handler)(const ReviewCommand&)) {
        return [handler](const ReviewCommand& command) {
            if (command.window) (command.window->*handler)(command);
        };
    };
    ReviewVerbs::install("readerocr", on(&ReviewWC::readerOCR));
    ReviewVerbs::install("readerocrlayer", on(&ReviewWC::readerOCRLayer));
    ReviewVerbs::install("verifytext", on(&ReviewWC::verifyText));
    ReviewVerbs::install("ocr", on(&ReviewWC::crossFolderOCR));
    ReviewVerbs::install("saocr", on(&ReviewWC::runSaOCR));
    ReviewVerbs::install("scaninfo", [](const ReviewCommand& command) {
        if (command.window) command.window->sendScanInfo(command.window->web);
    });
}

void callPage(const std::weak_ptr<platform::WebView>& page, std::string script) {
    // The page is locked only once the block runs, so waiting neither keeps it alive nor reaches
    // one already gone.
    platform::Dispatch::main()->async([page, script = std::move(script)] {
        if (auto web = page.lock()) web->evaluateJavaScript(script);
    });
}

std::optional<std::string> scriptJSON(const nlohmann::json& value) {
    // The dump is only a test: strict handling throws on invalid UTF-8, and its text is dropped.
    try {
        (void)value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return platform::scriptValue(value);
}

std::string searchText(const std::string& url) {
    return std::string(platform::text::trimWhitespace(urlQuery(url, "q").value_or("")));
}

std::string commandDocument(const ReviewWC& window, const std::string& url) {
    if (auto path = qpath(url); path && !path->empty()) return *path;
    return window.sourcePaths.empty() ? std::string() : window.sourcePaths.front();
}

} // namespace ReviewOcr
