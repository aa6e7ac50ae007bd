#pragma once
// Reads one typed plain-English page request into exactly one PageCommand, a
// clarifying question or a refusal, and checks model-proposed rewrites of a
// request. A fixed chain of pattern tests over a normalized text: no scores,
// no model, no guessing. Everything here is pure and callable from any thread.
#include "app/pagecommands/PageCommand.h"

#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace PageCommandParser {

// ---- Text front end

// Lower case, plain hyphens, digits for number words, ranges as "a-b", single
// blanks, trimmed. A "." between two digits is kept, so "2.5 mb" stays a size.
std::string normalize(const std::string& text);

// Spelled numbers 1–20 and the tens to 50 (no zero, no sixty or hundred).
const std::map<std::string, int>& numberWords();
// "first" … "twentieth"; read only by typedNumbers.
const std::map<std::string, int>& ordinals();

// Every number the person typed, as digits, number words or ordinals.
std::set<long long> typedNumbers(const std::string& text);

// What a page phrase names.
struct PageRef {
    struct Pages {
        std::vector<int> pages; // ascending, distinct, within 1…n, never empty
        friend bool operator==(const Pages&, const Pages&) = default;
    };
    struct OutOfRange {
        long long page; // as named, possibly 0
        friend bool operator==(const OutOfRange&, const OutOfRange&) = default;
    };
    struct None { friend bool operator==(const None&, const None&) = default; };
    struct NeedSelection { friend bool operator==(const NeedSelection&, const NeedSelection&) = default; };
    struct Empty { friend bool operator==(const Empty&, const Empty&) = default; };

    std::variant<Pages, OutOfRange, None, NeedSelection, Empty> value;
    friend bool operator==(const PageRef&, const PageRef&) = default;
};

// Reads the page phrase of a normalized text against a document of n pages.
PageRef pageRef(const std::string& text, int n, int current, const std::vector<int>& selection);

// ---- Parsing

// One typed request against one open document.
PageCommandParse parse(const std::string& text, int pageCount, int current, const std::vector<int>& selection);

// The raw values of the ops whose family words the text names.
std::set<std::string> familiesIn(const std::string& text);

// True when the normalized text holds one of the action words (a plain
// substring test, so "return" holds "turn").
bool looksLikeCommand(const std::string& text);

// Accepts a model's restatement only when it parses to one command that the
// person's own words support; otherwise the standard try-again question.
PageCommandParse acceptRewrite(const std::string& typed, const std::string& phrase, int pageCount, int current,
                               const std::vector<int>& selection);

// ---- Tables

extern const char* const politeLead;
extern const char* const questionLead;
extern const char* const negation;
// The words that name each kind of change in a typed request (merge has none).
const std::map<PageCommand::Op, std::vector<std::string>>& opWords();
// Example phrases offered to outside agents, each one command.
const std::vector<std::string>& canonicalForms();
const std::vector<std::string>& actionWords();

// The answer to a rewrite that is turned down.
extern const char* const tryAgainQuestion;

} // namespace PageCommandParser
