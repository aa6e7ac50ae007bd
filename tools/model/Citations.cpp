#include "tools/model/Citations.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace qmrfm {
namespace {

// A compiled ICU pattern, or null when it does not compile (the caller then
// skips its step).
std::unique_ptr<icu::RegexPattern> compile(const char *utf8Pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(utf8Pattern), 0, parseError, status));
    if (U_FAILURE(status))
        return nullptr;
    return pattern;
}

std::string toUtf8(const icu::UnicodeString &s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// ICU's \d also matches digits of other scripts; those do not read as a page
// number, and the number is skipped.
std::optional<long> asciiNumber(const icu::UnicodeString &digits) {
    if (digits.isEmpty())
        return std::nullopt;
    long value = 0;
    for (int32_t i = 0; i < digits.length(); ++i) {
        char16_t c = digits.charAt(i);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

struct Rule {
    const char *pattern;
    const char *replacement;
};

// Ranges before single pages, so "(pp. 5-6)" is never read as a page 5.
// The dash class holds the hyphen-minus, the en dash and the em dash.
constexpr Rule kFoldRules[] = {
    {R"re(\((?:pp?\.|pages?)\s*(\d{1,5})\s*[-–\u2014]\s*(\d{1,5})\))re", "[pp. $1-$2]"},
    {R"re(\((?:pp?\.|pages?)\s*(\d{1,5})\))re", "[p. $1]"},
    {R"re(\[\s*[Pp]ages?\s+(\d{1,5})\s*[-–\u2014]\s*(\d{1,5})\s*\])re", "[pp. $1-$2]"},
    {R"re(\[\s*[Pp]age\s+(\d{1,5})\s*\])re", "[p. $1]"},
};

constexpr const char *kPageMarker = R"re(^<page n="(\d{1,5})">)re";
constexpr const char *kCanonicalCite = R"re(\s?\[pp?\. (\d{1,5})(?:-(\d{1,5}))?\])re";

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
}

} // namespace

std::string normalizeCites(const std::string &text) {
    icu::UnicodeString current = icu::UnicodeString::fromUTF8(text);
    for (const Rule &rule : kFoldRules) {
        auto pattern = compile(rule.pattern);
        if (!pattern)
            continue;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(current, status));
        if (U_FAILURE(status))
            continue;
        icu::UnicodeString replaced =
            matcher->replaceAll(icu::UnicodeString::fromUTF8(rule.replacement), status);
        if (U_SUCCESS(status))
            current = replaced;
    }
    return toUtf8(current);
}

PageSet sentPages(const std::string &prompt) {
    PageSet pages;
    auto pattern = compile(kPageMarker);
    if (!pattern)
        return pages;

    std::string unified;
    unified.reserve(prompt.size());
    for (size_t i = 0; i < prompt.size(); ++i) {
        if (prompt[i] == '\r' && i + 1 < prompt.size() && prompt[i + 1] == '\n')
            continue;
        unified.push_back(prompt[i]);
    }
    std::vector<std::string_view> lines = splitLines(unified);

    size_t first = 0;
    size_t last = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "<document>")
            continue;
        first = i + 1;
        for (size_t j = first; j < lines.size(); ++j) {
            if (lines[j] == "</document>") {
                last = j;
                break;
            }
        }
        break;
    }

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
    if (U_FAILURE(status))
        return pages;
    for (size_t i = first; i < last; ++i) {
        icu::UnicodeString line = icu::UnicodeString::fromUTF8(
            icu::StringPiece(lines[i].data(), static_cast<int32_t>(lines[i].size())));
        status = U_ZERO_ERROR;
        matcher->reset(line);
        if (!matcher->lookingAt(status) || U_FAILURE(status))
            continue;
        if (auto page = asciiNumber(matcher->group(1, status)); page && U_SUCCESS(status)) {
            pages.insert(*page);
        }
    }
    return pages;
}

std::string dropUnsentCites(const std::string &text, const PageSet &sent) {
    if (sent.empty())
        return text;
    auto pattern = compile(kCanonicalCite);
    if (!pattern)
        return text;

    icu::UnicodeString current = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(current, status));
    if (U_FAILURE(status))
        return text;

    struct Cut {
        int32_t start;
        int32_t end;
    };
    std::vector<Cut> cuts;
    while (matcher->find(status) && U_SUCCESS(status)) {
        auto a = asciiNumber(matcher->group(1, status));
        std::optional<long> b = a;
        if (matcher->start(2, status) >= 0)
            b = asciiNumber(matcher->group(2, status));
        if (U_FAILURE(status) || !a || !b)
            continue;
        long lo = std::min(*a, *b);
        long hi = std::max(*a, *b);
        auto hit = sent.lower_bound(lo);
        if (hit != sent.end() && *hit <= hi)
            continue;
        cuts.push_back({matcher->start(status), matcher->end(status)});
    }
    if (U_FAILURE(status))
        return text;

    // From the last match back, so the earlier positions stay valid.
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        current.remove(it->start, it->end - it->start);
    }
    return toUtf8(current);
}

} // namespace qmrfm
