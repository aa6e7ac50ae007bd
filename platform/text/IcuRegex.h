#pragma once
// Regular expressions with ICU's syntax and semantics (word boundaries,
// lookbehind, "$1" templates) over UTF-8 text. Compiled patterns are cached
// process-wide, the kRegexCacheCapacity most recently used of them; every
// function is safe to call from any thread. A pattern that does not compile
// matches nothing (and replaces nothing).
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform::text {

struct RegexMatch {
    std::string text;                              // the whole match
    std::vector<std::optional<std::string>> groups; // capture groups 1…n (absent when unset)
    std::string before;                            // the text before the match
    std::string after;                             // the text after the match
};

inline constexpr size_t kRegexCacheCapacity = 256;
// How many compiled patterns the cache holds now (never more than the capacity).
size_t regexCacheSize();

// True when a search finds the pattern anywhere in text (no implicit anchors).
bool regexSearch(const std::string& pattern, const std::string& text);
// The first match, if any.
std::optional<RegexMatch> regexFirstMatch(const std::string& pattern, const std::string& text);
// Every non-overlapping match, left to right.
std::vector<RegexMatch> regexAllMatches(const std::string& pattern, const std::string& text);
// Replaces every match; "$1" in the replacement stands for group 1.
std::string regexReplaceAll(const std::string& pattern, const std::string& text, const std::string& replacement);
// Escapes text so it matches itself literally inside a pattern.
std::string regexQuote(const std::string& literal);

// Full Unicode lower-casing (root locale).
std::string lowercase(const std::string& text);

} // namespace platform::text
