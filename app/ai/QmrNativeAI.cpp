/*
 * Checks JSON requests from a page and builds the JavaScript that carries results back to it. A
 * body passes the action and id checks first, then validRequest copies its fields into a Request
 * and applies the limits of that action. sizeRefusal repeats the same first checks and supplies a
 * readable message for oversized text, which validRequest turns down without a reason. The script
 * builders put each string through jsLiteral. No state is kept between calls.
 */
#include "app/ai/QmrNativeAI.h"

#include "platform/ScriptValue.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace QmrNativeAI {

namespace {

// The id must be a JSON string of 1 to 20 ASCII digits; a JSON number is refused. It stays text
// throughout, so leading zeros survive and no integer can overflow.
bool validId(const nlohmann::json& body) {
    auto it = body.find("id");
    if (it == body.end() || !it->is_string())
        return false;
    const auto& id = it->get_ref<const std::string&>();
    return !id.empty() && id.size() <= 20 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

std::string text(const nlohmann::json& body, const char* key, const char* fallback = "") {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// Returns an empty string for an unknown action or a body that is not an object. Callers test this
// before validId, so later lookups work on an object.
std::string action(const nlohmann::json& body) {
    std::string a = body.is_object() ? text(body, "action") : std::string();
    return a == "translate" || a == "ask" || a == "aistatus" ? a : std::string();
}

} // namespace

// Accepts "auto", two or three letters, or those plus a dash and two to four letters. "pt-BR" and
// "zh-Hant" pass; "zh-Hant-TW" fails because everything after the first dash counts as one part.
bool isLangCode(const std::string& code) {
    if (code == "auto")
        return true;
    auto letters = [](const std::string& s, size_t lo, size_t hi) {
        return s.size() >= lo && s.size() <= hi &&
               std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c); });
    };
    auto dash = code.find('-');
    if (dash == std::string::npos)
        return letters(code, 2, 3);
    return letters(code.substr(0, dash), 2, 3) && letters(code.substr(dash + 1), 2, 4);
}

std::optional<Request> validRequest(const nlohmann::json& body) {
    Request r;
    r.action = action(body);
    if (r.action.empty() || !validId(body))
        return std::nullopt;
    r.id = text(body, "id");
    r.text = text(body, "text");
    r.from = text(body, "from", "auto");
    r.to = text(body, "to");
    r.system = text(body, "system");
    r.prompt = text(body, "prompt");
    if (auto it = body.find("maxTokens"); it != body.end() && it->is_number()) {
        double v = it->get<double>();
        // Clamped while still a double, because casting an out-of-range double to int64_t is
        // undefined. 1e300 becomes 1e15 here and 1500 at the final clamp.
        r.maxTokens = std::isfinite(v) ? static_cast<int64_t>(std::clamp(v, -1e15, 1e15)) : 700;
    }
    // isLangCode allows "auto", which suits a source language only, so the target is checked for
    // it separately. Sizes are in bytes, not characters.
    if (r.action == "translate" &&
        (r.text.empty() || r.text.size() > kTranslateMaxBytes || !isLangCode(r.from) ||
         r.to == "auto" || !isLangCode(r.to)))
        return std::nullopt;
    if (r.action == "ask" &&
        (r.prompt.empty() || r.prompt.size() > kPromptMaxBytes || r.system.size() > kSystemMaxBytes))
        return std::nullopt;
    r.maxTokens = std::clamp<int64_t>(r.maxTokens, 64, 1500);
    return r;
}

// An empty result means only that size is no objection; the request may still fail validRequest,
// for instance over a language code.
std::optional<std::pair<std::string, std::string>> sizeRefusal(const nlohmann::json& body) {
    std::string a = action(body);
    if (a.empty() || !validId(body))
        return std::nullopt;
    std::string id = text(body, "id");
    if (a == "translate" && text(body, "text").size() > kTranslateMaxBytes)
        return std::make_pair(id, std::string("That is more text than one translation takes. "
                                              "Translate a page or a selection at a time."));
    if (a == "ask" && (text(body, "prompt").size() > kPromptMaxBytes ||
                       text(body, "system").size() > kSystemMaxBytes))
        return std::make_pair(id, std::string("That question carries more text than the on-device "
                                              "model takes at once. Ask about fewer pages."));
    return std::nullopt;
}

std::string jsLiteral(const std::string& value) { return platform::scriptValue(value); }

// Testing through `window` avoids a ReferenceError when the page has not defined the object; the
// script then does nothing. No quotes are added around the arguments, so jsLiteral must yield
// complete literals.
std::string partialJS(const std::string& id, const std::string& partial) {
    return "if(window.QuillmarMacAI&&QuillmarMacAI._partial)QuillmarMacAI._partial(" + jsLiteral(id) +
           "," + jsLiteral(partial) + ");";
}

std::string replyJS(const std::string& id, bool ok, const std::string& payload,
                    const std::string& code) {
    return "if(window.QuillmarMacAI&&QuillmarMacAI._reply)QuillmarMacAI._reply(" + jsLiteral(id) +
           "," + (ok ? "true" : "false") + "," + jsLiteral(payload) + "," + jsLiteral(code) + ");";
}

} // namespace QmrNativeAI
