// Accepting a model's restatement of a request: only when the person's own
// words support the one command it parses to.
#include "app/pagecommands/PageCommandParser.h"
#include "app/pagecommands/PageCommandTextUtil.h"

#include "platform/text/IcuRegex.h"

#include <algorithm>

namespace PageCommandParser {

using platform::text::regexAllMatches;
using platform::text::regexReplaceAll;
using platform::text::regexSearch;
using Op = PageCommand::Op;

// Weighs a restated phrase against the typed text and gives back either the command parsed from
// the phrase or one fixed question. acceptRewrite parses the phrase first, then normalizes both
// texts so that they can be compared in one spelling. Shared checks follow on negation, kind of
// command, numbers, ranges and whole-document reach, and a switch adds those that belong to a
// single operation. The first failed check ends the work. Said holds the typed text and answers
// whether it contains an entry of a word list.
const char* const tryAgainQuestion =
    "I couldn't tell exactly what to do. Try, for example, \u201cdelete pages 3 to 5\u201d or \u201csplit after "
    "page 10\u201d.";

// These words support a command but don't choose it: "cut" stands under both delete_ and split.
// Merge has no entry, so acceptRewrite turns down a phrase that parses to a merge.
const std::map<Op, std::vector<std::string>>& opWords() {
    static const std::map<Op, std::vector<std::string>> words = {
        {Op::delete_, {"delete", "remove", "drop", "rid", "out", "go", "erase", "lose", "discard", "trash", "toss",
                       "cut", "without"}},
        {Op::extract, {"extract", "own", "separate", "new", "pull", "copy", "save", "just", "only"}},
        {Op::rotate, {"rotate", "turn", "sideways", "upside", "flip", "clockwise", "counterclockwise", "landscape",
                      "portrait", "rotated"}},
        {Op::split, {"split", "chop", "cut", "break", "separate", "divide", "files", "halves", "half"}},
        {Op::reorder, {"move", "put", "first", "last", "front", "end", "order", "reverse", "swap", "before", "after",
                       "beginning", "start"}},
        {Op::duplicate, {"duplicate", "twice", "copy", "again", "second copy", "double"}},
        {Op::insertBlank, {"blank", "empty"}},
        {Op::compress, {"compress", "shrink", "smaller", "big", "size", "email", "reduce", "large", "heavy", "mb"}},
        {Op::toImages, {"image", "images", "picture", "pictures", "png", "jpg", "jpeg", "photo", "photos"}},
    };
    return words;
}

const std::vector<std::string>& canonicalForms() {
    static const std::vector<std::string> forms = {
        "split after page 10",      "split after pages 3,7",       "split before page 5",
        "split into single pages",  "split every 5 pages",         "delete page 4",
        "delete pages 3-5",         "delete pages 2,4,6",          "rotate page 2 left",
        "rotate pages 1-3 right",   "rotate all pages 180 degrees", "extract pages 4-6",
        "move page 5 to the front", "move page 5 to the end",      "move page 3 after page 7",
        "swap pages 2 and 9",       "reverse the page order",      "duplicate page 2",
        "add a blank page after page 3", "compress",               "save pages 2-3 as png images",
        "save all pages as jpeg images",
    };
    return forms;
}

namespace {

using Words = std::vector<std::string>;
const Words kAll = {"all", "every", "each", "whole", "entire", "everything"};
const Words kLast = {"last", "final", "end"};
const Words kReverse = {"reverse", "backwards", "flip the order", "last to first", "opposite order"};
const Words kSinglePage = {"single", "every", "each", "individual", "separate", "one page"};
const Words kFront = {"beginning", "start", "front", "first", "top"};
const Words kEnd = {"end", "last", "back", "bottom"};
const Words kHalfTurn = {"upside", "flip", "around"};
// "counterclockwise" doesn't count as right, because Said compares from the start of a word.
const Words kRight = {"right", "clockwise", "cw"};
const Words kLeft = {"left", "counterclockwise", "ccw"};

// The unit is required, so the 90 in "rotate page 90" is still checked as a page number.
const char* const kAngle = "-?\\b(?:90|180|270) ?(?:degrees?|deg)\\b";

// Whether the typed text says any entry of a word list.
class Said {
public:
    // The added blanks let an entry of several words match at either edge of the text, yet only as
    // whole words.
    explicit Said(const std::string& normalizedTyped)
        : padded_(" " + normalizedTyped + " "), words_(splitDropEmpty(padded_, ' ')) {}

    bool operator()(const Words& list) const {
        return std::any_of(list.begin(), list.end(), [&](const std::string& entry) {
            if (entry.find(' ') != std::string::npos) return padded_.find(" " + entry + " ") != std::string::npos;
            // Longer entries match as prefixes, so "turn" also accepts "turned". Entries of up to
            // three letters must match exactly, or "out" would accept "outline".
            if (entry.size() > 3)
                return std::any_of(words_.begin(), words_.end(),
                                   [&](const std::string& w) { return w.rfind(entry, 0) == 0; });
            return std::find(words_.begin(), words_.end(), entry) != words_.end();
        });
    }

private:
    // Must stay declared before words_, which is built from it in the initializer list.
    std::string padded_;
    std::vector<std::string> words_;
};

bool contains(const std::set<long long>& set, long long v) { return set.count(v) > 0; }

} // namespace

PageCommandParse acceptRewrite(const std::string& typed, const std::string& phrase, int pageCount, int current,
                               const std::vector<int>& selection) {
    const PageCommandParse turnedDown = PageCommandParse::clarify(tryAgainQuestion, {});
    // The command comes from the phrase alone; the typed text can veto it but never alters it.
    PageCommandParse r = parse(phrase, pageCount, current, selection);
    const PageCommand* command = r.asCommand();
    if (!command) return turnedDown;
    const PageCommand& c = *command;

    const std::string typedNorm = normalize(typed);
    const std::string phraseNorm = normalize(phrase);
    const Said said(typedNorm);

    // Tested on the typed text because a restatement may have lost the "don't". normalize has
    // already turned that word into "don t".
    if (regexSearch(negation, " " + typedNorm + " ")) return turnedDown;
    auto fams = familiesIn(typedNorm);
    // An empty set passes here and leaves the decision to the word list below. A set that names
    // other kinds of command but not this one is a contradiction.
    if (!fams.empty() && !fams.count(PageCommand::opName(c.op))) return turnedDown;
    auto words = opWords().find(c.op);
    if (words == opWords().end() || !said(words->second)) return turnedDown;

    // Every number of the phrase was typed (the page count may stand for "last").
    auto typedSet = typedNumbers(typed);
    // Angles go first, or the 90 of "90 degrees" would have to appear among the typed numbers.
    auto phraseNumbers = numbersIn(regexReplaceAll(kAngle, phraseNorm, " "));
    // With 12 pages, "delete the last page" may come back as "delete page 12": 12 was not typed,
    // but it equals pageCount and "last" was said.
    for (long long v : phraseNumbers)
        if (!contains(typedSet, v) && !(v == pageCount && said(kLast))) return turnedDown;

    // Every number typed is accounted for by the command.
    std::set<long long> accounted(phraseNumbers.begin(), phraseNumbers.end());
    // Typed ordinals count as numbers, while the phrase may hold no digit. "Delete the first page"
    // yields a typed 1, which is covered when the command's pages are {1}.
    accounted.insert(c.pages.begin(), c.pages.end());
    accounted.insert(c.after.begin(), c.after.end());
    // Counted for this operation alone, so that the field can't excuse a typed number in another
    // command.
    if (c.op == Op::insertBlank) accounted.insert(c.at);
    // Amounts are not pages. "Make 2 copies of page 4" loses "2 copies", and just the 4 still
    // needs a match.
    std::string quantitiesGone = regexReplaceAll(
        "\\b(\\w+)\\s+(?:files?|parts?|pieces?|halves|copies|times|mb|kb|gb|percent)\\b",
        regexReplaceAll(kAngle, typedNorm, " "), " ");
    // Catches a page the phrase dropped: typed "pages 2 and 9" against "delete page 2" leaves 9
    // unaccounted for.
    for (long long v : typedNumbers(quantitiesGone))
        if (!contains(accounted, v)) return turnedDown;

    // Ranges stand in both texts.
    for (const auto& m : regexAllMatches("\\d+-\\d+", phraseNorm))
        if (typedNorm.find(m.text) == std::string::npos) return turnedDown;
    // The number checks can't see this loss: typed "3-5" restated as "3,5" has the same numbers
    // but leaves out page 4. normalize has already made "3 to 5" read "3-5".
    for (const auto& m : regexAllMatches("\\d+-\\d+", typedNorm))
        if (phraseNorm.find(m.text) == std::string::npos) return turnedDown;

    // Reaching the whole document takes an explicit word, even if the range 1 to pageCount was
    // typed. A one-page file is exempt, since there any page is the whole document.
    if (pageCount >= 2 && static_cast<int>(c.pages.size()) == pageCount && !said(kAll)) return turnedDown;

    switch (c.op) {
    case Op::reorder: {
        std::vector<int> reversal;
        for (int p = pageCount; p >= 1; --p) reversal.push_back(p);
        // For four pages the full reversal is 4, 3, 2, 1.
        if (c.order == reversal && !said(kReverse)) return turnedDown;
        break;
    }
    case Op::split:
        // An empty after means one file per page, which is also how splitPartNames reads it.
        if (c.after.empty() && !said(kSinglePage)) return turnedDown;
        break;
    case Op::insertBlank:
        if (c.at == 0 && !said(kFront)) return turnedDown;
        // If the phrase has a digit, the number checks have already tied it to the typed text.
        // Without one, the end position needs a word of its own.
        if (c.at == pageCount && !regexSearch("\\d", phraseNorm) && !said(kEnd)) return turnedDown;
        break;
    case Op::rotate:
        // The sign of degrees carries the direction: negative is left, other values are right, and
        // 180 needs no side. "Rotate 90 degrees" names no side, so it supports neither.
        if (c.degrees == 180) {
            if (!said(kHalfTurn) && !regexSearch("\\b180 ?(?:degrees?|deg)\\b", typedNorm)) return turnedDown;
        } else if (c.degrees < 0) {
            if (!said(kLeft)) return turnedDown;
        } else if (!said(kRight)) {
            return turnedDown;
        }
        break;
    default:
        break;
    }
    return r;
}

} // namespace PageCommandParser
