/*
 * Turns strings into pieces of script source, and checks or parses text lists. Quoted output is
 * built on quote(), so text enters a script only as a JSON literal. The parsers accept a piece
 * only as a whole: the list versions drop a bad piece and go on, while wholeNumber() answers
 * nothing. No state is kept between calls.
 */
#include "app/review/core/BridgeValues.h"

#include "platform/Paths.h"
#include "platform/ScriptValue.h"
#include "platform/text/Graphemes.h"
#include "platform/text/IcuRegex.h"

#include <charconv>
#include <cmath>
#include <filesystem>

namespace BridgeValues {

std::string quote(const std::string& text) {
    // A JSON string of valid UTF-8 always encodes; the encoder answers "null"
    // only for text it cannot encode.
    std::string literal = platform::scriptValue(nlohmann::json(text));
    // The text "null" itself is not caught here, because its literal carries quotes.
    return literal == "null" ? std::string("\"\"") : literal;
}

std::vector<std::string> quoteList(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(quote(item));
    return out;
}

namespace {
// Gives bare "key":"value" members without braces, in the container's order: sorted for a map, as
// given for a vector, where repeated keys stay.
template <typename Entries> std::vector<std::string> quoteEntries(const Entries& entries) {
    std::vector<std::string> out;
    for (const auto& [key, value] : entries) out.push_back(quote(key) + ":" + quote(value));
    return out;
}
} // namespace

std::vector<std::string> quoteMap(const std::map<std::string, std::string>& entries) {
    return quoteEntries(entries);
}

std::vector<std::string> quoteMap(const std::vector<std::pair<std::string, std::string>>& entries) {
    return quoteEntries(entries);
}

std::string lettersAndDigits(const std::string& text) {
    std::string out;
    for (const auto& character : platform::text::graphemes(text)) {
        // A character counts by its first code point: "é" written with a
        // combining accent is a letter.
        if (platform::text::regexSearch("^[\\p{L}\\p{N}]", character)) out += character;
    }
    return out;
}

std::vector<double> numberList(const std::vector<std::string>& pieces) {
    std::vector<double> out;
    for (const auto& piece : pieces) {
        std::string_view digits = piece;
        // from_chars() takes no leading plus, so one is removed. A second sign is refused, or
        // "+-5" would pass as -5.
        if (!digits.empty() && digits.front() == '+') {
            digits.remove_prefix(1);
            if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) continue;
        }
        if (digits.empty()) continue;
        double value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                         std::chars_format::general);
        // The whole piece must be consumed, so "12px" is dropped. from_chars() also reads "inf"
        // and "nan", hence the finite check.
        if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
            continue;
        out.push_back(value);
    }
    return out;
}

std::optional<std::string> lastPathComponent(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    return platform::Paths::lastPathComponent(*path);
}

// True for empty text, so callers test for that themselves.
bool isDigitsOnly(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Accepts 1 to 6 digits per piece; an empty list passes.
bool isPageList(const std::vector<std::string>& pieces) {
    for (const auto& piece : pieces)
        if (piece.empty() || piece.size() > 6 || !isDigitsOnly(piece)) return false;
    return true;
}

bool allKnown(const std::vector<std::string>& words, const std::set<std::string>& known) {
    for (const auto& word : words)
        if (!known.count(word)) return false;
    return true;
}

// Gives one piece more than there are separators: "a,,b," becomes "a", "", "b", "", and empty text
// one empty piece.
std::vector<std::string> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::optional<long long> wholeNumber(std::string_view digits) {
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // The one sign is already gone, so "--5" fails here.
    if (digits.empty() || !isDigitsOnly(digits)) return std::nullopt;
    long long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for long long gives nothing rather than a clamped value.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

std::vector<long long> wholeNumberList(std::string_view text) {
    std::vector<long long> out;
    // Skipped pieces leave no gap: "1,,x,-3" gives 1 and -3.
    for (const auto& piece : splitKeepingEmpty(text, ','))
        if (auto value = wholeNumber(piece)) out.push_back(*value);
    return out;
}

std::string toastScript(const std::string& text, bool bad) {
    // The guard makes the script do nothing on a page without the toast function.
    return "if(window.__qmrToast){__qmrToast(" + quote(text) + (bad ? ", true" : "") + ")}";
}

} // namespace BridgeValues
