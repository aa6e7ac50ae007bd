/*
 * Turns raw script output into one encoded JSON answer. select() looks for a JSON object or array
 * in the order its rule sets and falls back on failed() or error() when there is none. Accepted
 * JSON is parsed and encoded again rather than passed through, so found answers and error answers
 * alike leave through platform::scriptValue.
 */
#include "app/review/tools/EngineAnswers.h"

#include "platform/ScriptValue.h"
#include "platform/text/Utf8.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace EngineAnswers {
namespace {

using nlohmann::json;

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trimmed(std::string_view text, std::string_view blanks) {
    const size_t b = text.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    return text.substr(b, text.find_last_not_of(blanks) - b + 1);
}

// Lines split at every line feed and carriage return, empty ones dropped.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        // A CR LF pair leaves an empty piece between its two characters, and this test drops it:
        // "a\r\nb" gives "a" and "b".
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The text read as a JSON object or array, re-encoded; none for anything else.
std::optional<std::string> jsonAnswer(std::string_view text) {
    // A parse failure gives a discarded value instead of an exception. It is neither object nor
    // array, so it is refused below just like a bare 42.
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object() && !value.is_array()) return std::nullopt;
    return platform::scriptValue(value);
}

} // namespace

std::string error(std::string_view message) {
    json value = {{"error", std::string(message)}};
    if (!platform::text::isValidUtf8(message)) {
        // Re-encode with replacement characters first, since the script-value
        // encoder refuses text that is not UTF-8.
        value = json::parse(value.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    return platform::scriptValue(value);
}

std::string failed(EngineAnswerRule rule) {
    switch (rule) {
    case EngineAnswerRule::Organize:
        return error(kOrganizeFailed);
    case EngineAnswerRule::AI:
        return error(kAIFailed);
    case EngineAnswerRule::Culvane:
        break;
    }
    return error(kCulvaneFailed);
}

std::string select(EngineAnswerRule rule, std::string_view output) {
    if (!platform::text::isValidUtf8(output)) return failed(rule);
    if (rule == EngineAnswerRule::Organize) {
        const std::string_view text = trimmed(output, kBlanks);
        if (text.empty()) return failed(rule);
        if (auto whole = jsonAnswer(text)) return *whole;
        const auto all = lines(text);
        // The trimmed text is not empty and neither starts nor ends with a line break, so there is
        // at least one line and back() is valid.
        if (auto last = jsonAnswer(all.back())) return *last;
        return failed(rule);
    }
    const auto all = lines(output);
    // The search runs backwards and stops at the first line that is not blank, without looking at
    // earlier ones: {"a":1} followed by a line "done" answers {"error":"done"}.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (trimmed(*it, " \t").empty()) continue;
        if (auto answer = jsonAnswer(*it)) return *answer;
        return error(*it);
    }
    return failed(rule);
}

std::string timedOut(platform::Duration limit) {
    // Rounded up to whole seconds and at least 1, so 1500 ms reads "2 seconds" and zero reads "1
    // second". Only whole minutes are named as minutes: 600 s is "10 minutes", 90 s stays "90
    // seconds".
    const long long secs =
        std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(limit).count());
    const bool minutes = secs >= 60 && secs % 60 == 0;
    const long long count = minutes ? secs / 60 : secs;
    const std::string unit = minutes ? (count == 1 ? "minute" : "minutes")
                                     : (count == 1 ? "second" : "seconds");
    return error("The engine script ran longer than " + std::to_string(count) + " " + unit +
                 " and was stopped.");
}

} // namespace EngineAnswers
