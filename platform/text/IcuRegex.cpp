/*
 * Runs ICU regular expressions over UTF-8 strings. Each search or replace function takes its
 * pattern from a shared cache, converts the text to UTF-16, makes a matcher of its own and
 * converts the results back to UTF-8. Only the cache is shared between threads, and its mutex is
 * held for the lookup and compilation but not while matching. ICU errors don't reach the caller:
 * they end as no match, or as the unchanged text for a replacement.
 */
#include "platform/text/IcuRegex.h"

#include "platform/LruCache.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace platform::text {
namespace {

using Compiled = std::shared_ptr<const icu::RegexPattern>;

// Searches compile a pattern for each typed query, so the cache keeps only
// the recently used ones; the program's own fixed patterns are far fewer.
struct PatternCache {
    // Must be held for every use of patterns; compiled and regexCacheSize both take it.
    std::mutex mutex;
    platform::LruCache<std::string, Compiled> patterns{kRegexCacheCapacity};
};
// Made on first use: other files' static initialisers may already match.
PatternCache& patternCache() {
    // Never deleted, so code that still matches while the program's static objects are being
    // destroyed finds a live cache.
    static PatternCache* cache = new PatternCache();
    return *cache;
}

// Compiled patterns are immutable and may be shared by threads; matchers are
// made per call. A pattern forgotten by the cache lives on in callers that
// still hold it.
Compiled compiled(const std::string& pattern) {
    PatternCache& cache = patternCache();
    // Held through compilation too, so two threads asking for the same new pattern compile it
    // once, while lookups of other patterns wait.
    std::lock_guard lock(cache.mutex);
    if (auto kept = cache.patterns.get(pattern)) return *kept;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::shared_ptr<const icu::RegexPattern> made(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    // The null result is cached like a good one, so a bad pattern isn't compiled again while its
    // entry stays. Callers must test the pointer before using it.
    if (U_FAILURE(status)) made.reset();
    cache.patterns.put(pattern, made);
    return made;
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Needs a matcher whose last find succeeded, and the same input it was made with, since start and
// end are UTF-16 indices into that string. For "a(b)(c)?" on "xaby" they are 1 and 3, giving text
// "ab", before "x", after "y" and groups {"b", absent}.
RegexMatch matchAt(icu::RegexMatcher& m, const icu::UnicodeString& input) {
    UErrorCode status = U_ZERO_ERROR;
    RegexMatch out;
    int32_t start = m.start(status), end = m.end(status);
    out.text = utf8(input.tempSubStringBetween(start, end));
    out.before = utf8(input.tempSubStringBetween(0, start));
    out.after = utf8(input.tempSubStringBetween(end, input.length()));
    for (int32_t g = 1; g <= m.groupCount(); ++g) {
        UErrorCode gs = U_ZERO_ERROR;
        // ICU reports -1 for a group that took no part in the match; a group that matched nothing
        // has a real start and is kept as an empty string.
        if (m.start(g, gs) < 0 || U_FAILURE(gs)) {
            out.groups.emplace_back(std::nullopt);
        } else {
            out.groups.emplace_back(utf8(m.group(g, gs)));
        }
    }
    return out;
}

} // namespace

size_t regexCacheSize() {
    PatternCache& cache = patternCache();
    std::lock_guard lock(cache.mutex);
    return cache.patterns.size();
}

bool regexSearch(const std::string& pattern, const std::string& text) {
    auto p = compiled(pattern);
    if (!p) return false;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so input has to be a named variable
    // declared before m and outlive it.
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    return U_SUCCESS(status) && m->find(status) && U_SUCCESS(status);
}

std::optional<RegexMatch> regexFirstMatch(const std::string& pattern, const std::string& text) {
    auto p = compiled(pattern);
    if (!p) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return std::nullopt;
    return matchAt(*m, input);
}

std::vector<RegexMatch> regexAllMatches(const std::string& pattern, const std::string& text) {
    std::vector<RegexMatch> out;
    auto p = compiled(pattern);
    if (!p) return out;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    if (U_FAILURE(status)) return out;
    while (m->find(status) && U_SUCCESS(status)) out.push_back(matchAt(*m, input));
    return out;
}

std::string regexReplaceAll(const std::string& pattern, const std::string& text, const std::string& replacement) {
    auto p = compiled(pattern);
    if (!p) return text;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    if (U_FAILURE(status)) return text;
    icu::UnicodeString result = m->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
    // A replacement that names a group the pattern lacks makes ICU fail, and the text comes back
    // untouched.
    return U_SUCCESS(status) ? utf8(result) : text;
}

std::string regexQuote(const std::string& literal) {
    // "\E" inside the literal would end the quoting early: close, escape, reopen.
    std::string out = "\\Q";
    size_t from = 0, at;
    while ((at = literal.find("\\E", from)) != std::string::npos) {
        out += literal.substr(from, at - from) + "\\E\\\\E\\Q";
        from = at + 2;
    }
    return out + literal.substr(from) + "\\E";
}

std::string lowercase(const std::string& text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    // With the root locale "I" becomes "i" whatever the system language; Turkish rules would give
    // a dotless ı.
    s.toLower(icu::Locale::getRoot());
    return utf8(s);
}

} // namespace platform::text
