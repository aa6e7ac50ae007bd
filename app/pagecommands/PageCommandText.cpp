// The text front end of the page-command parser: normalization, typed numbers
// and the page-phrase reader.
#include "app/pagecommands/PageCommandParser.h"
#include "app/pagecommands/PageCommandTextUtil.h"

#include "platform/text/IcuRegex.h"

#include <algorithm>

namespace PageCommandParser {

using platform::text::regexFirstMatch;
using platform::text::regexReplaceAll;
using platform::text::regexSearch;

// Reads typed English into plain tokens, numbers and page lists. normalize brings a text to lower
// case with digits, single blanks and "a-b" ranges; typedNumbers builds on it and also counts
// ordinals. pageRef expects such normalized text, tries its patterns in a fixed order and answers
// with pages or with the reason there are none. Most of its answers pass through check, which
// sorts and bounds the pages, and leftoverChecked, which withdraws an answer if the rest of the
// text mentions pages too.
const std::map<std::string, int>& numberWords() {
    static const std::map<std::string, int> words = {
        {"one", 1},        {"two", 2},        {"three", 3},     {"four", 4},      {"five", 5},
        {"six", 6},        {"seven", 7},      {"eight", 8},     {"nine", 9},      {"ten", 10},
        {"eleven", 11},    {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15},
        {"sixteen", 16},   {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},
        {"thirty", 30},    {"forty", 40},     {"fifty", 50},
    };
    return words;
}

// normalize leaves these words alone, since pageRef needs "first page" as text; typedNumbers is
// where they become digits.
const std::map<std::string, int>& ordinals() {
    static const std::map<std::string, int> words = {
        {"first", 1},       {"second", 2},      {"third", 3},        {"fourth", 4},      {"fifth", 5},
        {"sixth", 6},       {"seventh", 7},     {"eighth", 8},       {"ninth", 9},       {"tenth", 10},
        {"eleventh", 11},   {"twelfth", 12},    {"thirteenth", 13},  {"fourteenth", 14}, {"fifteenth", 15},
        {"sixteenth", 16},  {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19}, {"twentieth", 20},
    };
    return words;
}

// The order of the steps matters, as several rely on what earlier ones produced. Text that is
// already normalized may be passed again, as acceptRewrite does through typedNumbers.
std::string normalize(const std::string& text) {
    std::string t = platform::text::lowercase(text);
    // Has to come before the blanking step, which would erase these dashes and with them the
    // ranges they mark.
    for (const char* dash : {"\u2013", "\u2014", "\u2212"}) t = replacePlain(t, dash, "-");
    t = replacePlain(t, "counter-clockwise", "counterclockwise");
    t = replacePlain(t, "anti-clockwise", "counterclockwise");
    t = replacePlain(t, "anticlockwise", "counterclockwise");
    t = replacePlain(t, "upside-down", "upside down");
    // "p. 4", "p4" and "p 4" all become "page 4".
    t = regexReplaceAll("\\bp\\.?\\s*(\\d)", t, "page $1");
    // Also ahead of the blanking, or "2 & 4" would lose its joining word.
    t = replacePlain(t, "&", " and ");
    // Everything else becomes a blank, except a decimal point between digits:
    // "2.5 mb" must still read as two and a half megabytes.
    t = regexReplaceAll("(?!(?<=\\d)\\.(?=\\d))[^a-z0-9,\\- ]", t, " ");
    // Compounds go before single words. Otherwise "twenty-three" would become "20-3", which looks
    // like a range, instead of 23.
    for (const auto& [tens, tensValue] : numberWords()) {
        if (tensValue < 20) continue;
        for (const auto& [ones, onesValue] : numberWords()) {
            if (onesValue > 9) continue;
            t = regexReplaceAll("\\b" + tens + "[ -]" + ones + "\\b", t, std::to_string(tensValue + onesValue));
        }
    }
    // Word boundaries keep the "six" in "sixteen" from being replaced by itself.
    for (const auto& [word, value] : numberWords()) t = regexReplaceAll("\\b" + word + "\\b", t, std::to_string(value));
    // Runs after the words have become digits, so "three to five" ends as "3-5". "Page 5 to the
    // end" stays as it is, with no digit after "to".
    t = regexReplaceAll("(\\d+)\\s*(?:-|to|through|thru|until)\\s*(\\d+)", t, "$1-$2");
    // Later patterns count on single blanks between words.
    t = regexReplaceAll("\\s+", t, " ");
    return trimBlanks(t);
}

// "The third page and page 7" gives 3 and 7; repeats collapse in the set.
std::set<long long> typedNumbers(const std::string& text) {
    std::string t = normalize(text);
    for (const auto& [word, value] : ordinals())
        t = regexReplaceAll("\\b" + word + "\\b", t, " " + std::to_string(value) + " ");
    auto numbers = numbersIn(t);
    return {numbers.begin(), numbers.end()};
}

namespace {

// Takes pages in any order, with repeats. After sorting, the lowest bad page is the one reported:
// with 10 pages, {12, 0, 3} answers OutOfRange 0.
PageRef check(std::vector<long long> pages, int n) {
    std::sort(pages.begin(), pages.end());
    // unique removes only neighbouring repeats, so the sort must come first.
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    if (pages.empty()) return {PageRef::Empty{}};
    for (long long p : pages)
        if (p < 1 || p > n) return {PageRef::OutOfRange{p}};
    // Narrowing to int waits until the range test has passed, so a huge typed number can't wrap
    // into a valid page.
    return {PageRef::Pages{std::vector<int>(pages.begin(), pages.end())}};
}

// Both ends are included, and from above to gives an empty list. Callers check the ends against
// the page count first, which bounds the size.
std::vector<long long> span(long long from, long long to) {
    std::vector<long long> out;
    for (long long p = from; p <= to; ++p) out.push_back(p);
    return out;
}

// The first blank-separated piece of a phrase that reads as a whole number, or 0.
long long firstWholePiece(const std::string& phrase) {
    for (const auto& piece : splitDropEmpty(phrase, ' '))
        if (auto v = readWhole(piece)) return *v;
    // The 0 then fails the callers' count < 1 test and ends as OutOfRange.
    return 0;
}

const char* const kPageWords =
    "\\bpages?\\b|\\b(?:last|first|selected|these|those|odd|even|all|every|each|other|remaining|rest)\\b";

// A result survives only when the rest of the text names no other page.
PageRef leftoverChecked(PageRef result, const platform::text::RegexMatch& phrase) {
    // In "delete odd pages and page 4" the matched part is "odd pages"; the 4 left in the rest
    // makes the answer Empty instead of dropping that page silently.
    std::string rest = phrase.before + phrase.after;
    if (regexSearch("\\d", rest) || regexSearch(kPageWords, rest)) return {PageRef::Empty{}};
    return result;
}

// The list-of-numbers phrase ("pages 2, 4 and 7-9"). Some answers are final at
// once; the others still face the leftover test.
struct ListReading {
    PageRef result;
    // When true, pageRef returns the result as it stands and skips the leftover test.
    bool final;
};

// "pages 2, 4 and 7-9" is cut at its commas into 2, 4 and 7-9, giving 2, 4, 7, 8, 9. phraseText is
// the matched list, while text is the whole request.
ListReading readList(const std::string& text, const std::string& phraseText, int n, int current) {
    std::string list = regexReplaceAll("^pages? ", phraseText, "");
    // A plain replacement is enough, because the matched phrase holds nothing but numbers,
    // separators and page words.
    list = replacePlain(list, "and", ",");
    // The plural goes first; removing "page" first would leave a stray "s" that can't be read as a
    // number.
    list = replacePlain(list, "pages", "");
    list = replacePlain(list, "page", "");
    std::vector<long long> pages;
    for (auto piece : splitDropEmpty(list, ',')) {
        piece = trimBlanks(piece);
        if (piece.empty()) continue;
        if (piece.find('-') != std::string::npos) {
            std::vector<long long> ends;
            for (const auto& part : splitDropEmpty(piece, '-'))
                if (auto v = readWhole(trimBlanks(part))) ends.push_back(*v);
            // A backward range such as "9-7" is not turned round; the whole list becomes Empty.
            if (ends.size() != 2 || ends[0] > ends[1]) return {{PageRef::Empty{}}, true};
            // Both ends are tested before span builds the run, so an enormous upper end costs no
            // memory.
            if (ends[1] > n) return {{PageRef::OutOfRange{ends[1]}}, true};
            if (ends[0] < 1) return {{PageRef::OutOfRange{ends[0]}}, true};
            auto run = span(ends[0], ends[1]);
            pages.insert(pages.end(), run.begin(), run.end());
            continue;
        }
        auto v = readWhole(piece);
        if (!v) return {{PageRef::Empty{}}, true};
        pages.push_back(*v);
    }
    // If the text also speaks of this page, the list must be exactly the current page; otherwise
    // two different pages are meant.
    if (regexSearch("\\b(?:this|current) page\\b", text) &&
        !(pages.size() == 1 && pages[0] == current))
        return {{PageRef::Empty{}}, true};
    return {check(pages, n), false};
}

} // namespace

// The first pattern that matches decides, so counted phrases and lists stand before the broad
// words such as "all".
PageRef pageRef(const std::string& text, int n, int current, const std::vector<int>& selection) {
    using platform::text::RegexMatch;
    if (auto m = regexFirstMatch("\\b(?:the )?odd pages?\\b", text)) {
        std::vector<long long> odd;
        for (long long p = 1; p <= n; p += 2) odd.push_back(p);
        return leftoverChecked(check(odd, n), *m);
    }
    if (auto m = regexFirstMatch("\\b(?:the )?even pages?\\b", text)) {
        std::vector<long long> even;
        // A one-page document has no even page, so check receives an empty list and answers Empty.
        for (long long p = 2; p <= n; p += 2) even.push_back(p);
        return leftoverChecked(check(even, n), *m);
    }
    if (auto m = regexFirstMatch("\\b(?:the )?last (\\d+) pages\\b", text)) {
        long long count = firstWholePiece(m->text);
        // Too large a count is reported and not cut down to the document's length.
        if (count < 1 || count > n) return leftoverChecked({PageRef::OutOfRange{count}}, *m);
        // The last 3 of 10 pages are 8 to 10, hence the + 1.
        return leftoverChecked(check(span(n - count + 1, n), n), *m);
    }
    if (auto m = regexFirstMatch("\\b(?:the )?first (\\d+) pages\\b", text)) {
        long long count = firstWholePiece(m->text);
        if (count < 1 || count > n) return leftoverChecked({PageRef::OutOfRange{count}}, *m);
        return leftoverChecked(check(span(1, count), n), *m);
    }
    if (auto m = regexFirstMatch(
            "\\bpages? ((?:\\d+(?:-\\d+)?)(?:\\s*(?:,|and)\\s*(?:pages? )?\\d+(?:-\\d+)?)*)", text)) {
        auto reading = readList(text, m->text, n, current);
        return reading.final ? reading.result : leftoverChecked(reading.result, *m);
    }
    if (auto m = regexFirstMatch("\\b(?:the )?last page\\b", text)) return leftoverChecked(check({n}, n), *m);
    if (auto m = regexFirstMatch("\\b(?:the )?first page\\b", text)) return leftoverChecked(check({1}, n), *m);
    if (auto m = regexFirstMatch("\\b(?:this|current|the current) page\\b", text))
        return leftoverChecked(check({current}, n), *m);
    // The longer forms stand first so that "pages" belongs to the match. Left over, that word
    // would make leftoverChecked answer Empty.
    if (auto m = regexFirstMatch("\\b(?:selected pages|these pages|the selection|selected)\\b", text)) {
        // Kept apart from Empty: the request was understood, but nothing is selected.
        if (selection.empty()) return leftoverChecked({PageRef::NeedSelection{}}, *m);
        return leftoverChecked(check(std::vector<long long>(selection.begin(), selection.end()), n), *m);
    }
    if (auto m = regexFirstMatch(
            "\\b(?:all pages|all the pages|every page|each page|all|whole document|entire document|everything)\\b",
            text))
        return leftoverChecked(check(span(1, n), n), *m);
    // "delete 4" has a digit but no page phrase and gives Empty; "compress" mentions no page and
    // gives None.
    return regexSearch("\\d", text) ? PageRef{PageRef::Empty{}} : PageRef{PageRef::None{}};
}

} // namespace PageCommandParser
