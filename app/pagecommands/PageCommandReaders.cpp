// The readers for changes that pick pages (duplicate, copy, extract, delete)
// and that put pages in a new order (reverse, reorder, swap, move), and the
// last decision of the chain.
#include "app/pagecommands/PageCommandChain.h"
#include "app/pagecommands/PageCommandTextUtil.h"

#include "platform/text/IcuRegex.h"

#include <algorithm>
#include <numeric>

namespace PageCommandParser {

using platform::text::regexFirstMatch;
using Op = PageCommand::Op;

namespace {

// Reads the requests that parse has not claimed: picking pages to duplicate, copy, extract or
// delete, and putting pages in a new order. continueChain chooses the reader by the first pattern
// that matches. Picking readers get their pages from pageRef, mostly through pick, and return a
// command, a question or a refusal. Ordering readers produce a full list of page numbers in which
// each page must appear once, starting from the present order or from a list without the page
// being moved.
std::vector<int> identity(int n) {
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 1);
    return order;
}

PageCommandParse noSelection(const std::string& choice) {
    return PageCommandParse::clarify("No pages are selected. Which pages do you mean?", {choice});
}

// The pages the reader asked for, or the answer it must give instead.
struct Picked {
    // Exactly one of the two fields is set. Callers must test answer first, because they then
    // dereference pages without a check.
    std::optional<std::vector<int>> pages;
    std::optional<PageCommandParse> answer;
};

// The shared shape of the duplicate, extract and delete readers: these pass the
// caller's current page through unchanged.
Picked pick(const ParseContext& c, const std::string& choice, const std::string& unreadQuestion) {
    PageRef r = pageRef(c.working, c.n, c.current, c.selection);
    if (auto* o = std::get_if<PageRef::OutOfRange>(&r.value)) return {std::nullopt, c.outOfRange(o->page)};
    if (std::holds_alternative<PageRef::NeedSelection>(r.value)) return {std::nullopt, noSelection(choice)};
    if (auto* p = std::get_if<PageRef::Pages>(&r.value)) return {p->pages, std::nullopt};
    // Reached when the text names no page or its page phrase yields none; both get the reader's
    // own question.
    return {std::nullopt, PageCommandParse::clarify(unreadQuestion, {choice})};
}

// Things that lie on a page. "signature" and "blank" also describe whole pages, so readDelete has
// to exempt phrases such as "signature page".
const char* const kOnPage =
    "\\b(?:annotations?|comments?|highlights?|notes?|markup|marks?|text|words?|lines?|links?|bookmarks?|fields?|"
    "forms?|stamps?|watermarks?|headers?|footers?|signatures?|boxes|box|blanks?)\\b";
// Pages described by what they show. The context holds page numbers and no content, so such words
// cannot be resolved to a page.
const char* const kByContent =
    "\\bblank\\b|\\bempty\\b|\\bduplicates?\\b|\\bscans?\\b|\\bcover\\b|\\bsignature\\b|\\bexhibits?\\b|\\bappendix\\b";

} // namespace

PageCommandParse readDuplicate(const ParseContext& c) {
    std::string choice = "duplicate page " + std::to_string(c.clamped);
    Picked p = pick(c, choice, "Which page should be duplicated?");
    if (p.answer) return *p.answer;
    // The command carries a single page because execution duplicates just the first entry of the
    // list.
    if (p.pages->size() == 1) return PageCommandParse::command({.op = Op::duplicate, .pages = *p.pages});
    std::vector<std::string> choices;
    // Offers at most four choices: for pages 2 to 9 these are 2, 3, 4 and 5.
    for (size_t i = 0; i < p.pages->size() && i < 4; ++i)
        choices.push_back("duplicate page " + std::to_string((*p.pages)[i]));
    return PageCommandParse::clarify("Duplicate works on one page at a time. Which one?", choices);
}

// "copy" can mean a duplicate inside this PDF or an extract into a new one, so this reader asks
// and does not return a command.
std::optional<PageCommandParse> readCopy(const ParseContext& c) {
    PageRef r = c.ref();
    auto* p = std::get_if<PageRef::Pages>(&r.value);
    // Without readable pages there is nothing to ask about, and the later tests of the chain get
    // their turn.
    if (!p) return std::nullopt;
    PageCommand extract{.op = Op::extract, .pages = p->pages};
    bool one = p->pages.size() == 1;
    std::vector<std::string> choices;
    // Duplicating takes one page at a time, so several pages are offered as an extract only.
    if (one) choices.push_back("duplicate page " + std::to_string(p->pages[0]));
    choices.push_back(extract.phrase());
    return PageCommandParse::clarify("Do you want a second copy of " + PageCommand::pagesHuman(p->pages) +
                                         " inside this PDF, or " + (one ? "that page" : "those pages") +
                                         " in a new PDF?",
                                     choices);
}

PageCommandParse readExtract(const ParseContext& c) {
    Picked p = pick(c, "extract page " + std::to_string(c.clamped), "Which pages should go into the new PDF?");
    if (p.answer) return *p.answer;
    // The pages are distinct and in range, so a count equal to n means all of them. In a one-page
    // document this refuses page 1 too.
    if (static_cast<int>(p.pages->size()) == c.n)
        return PageCommandParse::refuse("That is every page; the new PDF would be the same as this one.");
    return PageCommandParse::command({.op = Op::extract, .pages = *p.pages});
}

PageCommandParse readDelete(const ParseContext& c) {
    // "delete the comments on page 2" stops here, since carrying on would remove the whole page.
    // "remove the signature page" is exempt and goes on to the next test.
    if (c.has(kOnPage) && !c.has("\\b(?:signature|blank|cover) pages?\\b"))
        return PageCommandParse::clarify("Quillmar removes whole pages here. To remove something ON a page, use "
                                         "Annotate or Edit. Which whole pages should go?",
                                         {});
    // Asks only when no page phrase was found; if the request also gives a page number, that
    // number decides.
    if (c.has(kByContent) && std::holds_alternative<PageRef::None>(c.ref().value))
        return PageCommandParse::clarify("Which page numbers should be removed?", {});
    Picked p = pick(c, "delete page " + std::to_string(c.clamped), "Which pages should be removed?");
    if (p.answer) return *p.answer;
    // At least one page has to remain, so the only page of a document cannot be deleted.
    if (static_cast<int>(p.pages->size()) >= c.n)
        return PageCommandParse::refuse(
            "That would remove every page. Delete fewer pages, or remove the file in the file manager.");
    return PageCommandParse::command({.op = Op::delete_, .pages = *p.pages});
}

PageCommandParse readReverse(const ParseContext& c) {
    if (c.n == 1) return PageCommandParse::refuse("This document has only one page.");
    PageRef r = c.ref();
    if (auto* o = std::get_if<PageRef::OutOfRange>(&r.value)) return c.outOfRange(o->page);
    // Pages outside the run keep their places. Reversing 2 to 4 in 6 pages gives 1, 4, 3, 2, 5, 6.
    auto reversedRun = [&](int first, int last) {
        std::vector<int> order;
        for (int p = 1; p < first; ++p) order.push_back(p);
        for (int p = last; p >= first; --p) order.push_back(p);
        for (int p = last + 1; p <= c.n; ++p) order.push_back(p);
        return PageCommandParse::command({.op = Op::reorder, .order = order});
    };
    if (std::holds_alternative<PageRef::None>(r.value)) return reversedRun(1, c.n);
    if (auto* p = std::get_if<PageRef::Pages>(&r.value)) {
        if (static_cast<int>(p->pages.size()) == c.n) return reversedRun(1, c.n);
        // A run needs at least two neighbouring pages, so a single page or a list with gaps ends
        // in the question below.
        if (PageCommand::contiguous(p->pages)) return reversedRun(p->pages.front(), p->pages.back());
    }
    return PageCommandParse::clarify("Quillmar can reverse the whole document or one run of pages, like \u201creverse "
                                     "pages 2-4\u201d. Which pages?",
                                     {});
}

PageCommandParse readReorderList(const ParseContext& c) {
    std::vector<long long> listed;
    // Takes the first comma list in the text. A piece that cannot be read as a number is dropped,
    // which leaves the list short and so leads to the refusal.
    if (auto m = regexFirstMatch("\\d+(?:,\\d+)+", c.working))
        for (const auto& piece : splitDropEmpty(m->text, ','))
            if (auto v = readWhole(piece)) listed.push_back(*v);
    std::vector<long long> sorted(listed);
    std::sort(sorted.begin(), sorted.end());
    // Sorted, the list must be exactly 1 to n. With 3 pages, 3, 1, 2 passes, while 1, 1, 3 fails
    // at the second entry. Passing also proves that each value fits an int for the conversion
    // below.
    bool everyPageOnce = static_cast<int>(sorted.size()) == c.n;
    for (size_t i = 0; everyPageOnce && i < sorted.size(); ++i) everyPageOnce = sorted[i] == static_cast<long long>(i + 1);
    if (everyPageOnce)
        return PageCommandParse::command({.op = Op::reorder, .order = std::vector<int>(listed.begin(), listed.end())});
    return PageCommandParse::refuse("A new order has to list every page from 1 to " + std::to_string(c.n) +
                                    " exactly once.");
}

PageCommandParse readSwap(const ParseContext& c) {
    auto numbers = numbersIn(c.working);
    // Exactly two numbers are needed; one or three lead to the question, not to a guess about
    // which to use.
    if (numbers.size() != 2) return PageCommandParse::clarify("Which two pages should swap places?", {});
    long long a = numbers[0], b = numbers[1];
    // Both ends are checked before the numbers are used as positions in the order. The first one
    // named is reported first.
    if (a < 1 || a > c.n) return c.outOfRange(a);
    if (b < 1 || b > c.n) return c.outOfRange(b);
    if (a == b) return PageCommandParse::refuse("Those are the same page.");
    auto order = identity(c.n);
    // Swapping 2 and 4 in 5 pages gives 1, 4, 3, 2, 5.
    std::swap(order[static_cast<size_t>(a - 1)], order[static_cast<size_t>(b - 1)]);
    return PageCommandParse::command({.op = Op::reorder, .order = order});
}

// Finds the page to move, turns away requests for more than one move, then takes the page out of
// the order and puts it back at its new place.
PageCommandParse readMove(const ParseContext& c) {
    auto numbers = numbersIn(c.working);
    long long m;
    // Pages named in words come before numbers: in "move the last page before page 3" the 3 is the
    // destination, not the page to move.
    if (c.has("\\bmove (?:the )?last page\\b"))
        m = c.n;
    else if (c.has("\\bmove (?:the )?first page\\b"))
        m = 1;
    else if (c.has("\\bmove (?:this|the current) page\\b"))
        m = c.clamped;
    else if (!numbers.empty())
        m = numbers[0];
    else
        return PageCommandParse::clarify("Which page should move, and where to?", {});

    // "and" may join two pages or two moves, and "after" with "before" names two places; the list
    // built below can hold one move.
    if (c.has("\\band\\b") || (c.has("\\bafter\\b") && c.has("\\bbefore\\b")))
        return PageCommandParse::clarify(
            "Quillmar moves one page to one place at a time. Which page, and where should it go?", {});
    // True when the destination is given in words. A number then belongs to the moved page, so one
    // is allowed; otherwise two are, for the page and its target.
    bool namedPlace = c.has("\\b(?:after|before) (?:the )?(?:last|first) page\\b") ||
                      c.has("\\b(?:to the )?(?:front|beginning|start|top|end|back|bottom)\\b");
    if (c.has("\\bmove (?:the )?pages\\b") || (namedPlace && numbers.size() > 1) ||
        (!namedPlace && numbers.size() > 2))
        return PageCommandParse::clarify("Quillmar moves one page at a time. Which page, and where should it go?",
                                         {});
    // Nothing has limited a typed number until now, and this has to happen before it is narrowed
    // to int below.
    if (m < 1 || m > c.n) return c.outOfRange(m);

    std::vector<int> order;
    // Leaves out the moved page. Each branch below that goes on puts it back once, so the result
    // still holds every page.
    for (int p = 1; p <= c.n; ++p)
        if (p != m) order.push_back(p);
    int page = static_cast<int>(m);
    std::string pageText = std::to_string(page);
    if (c.has("\\b(?:to the )?(?:front|beginning|start|top)\\b")) {
        order.insert(order.begin(), page);
    } else if (c.has("\\b(?:to the )?(?:end|back|bottom)\\b")) {
        order.push_back(page);
    } else if (!c.has("\\b(?:after|before)\\b")) {
        return PageCommandParse::clarify("Where should page " + pageText + " go?",
                                         {"move page " + pageText + " to the front", "move page " + pageText + " to the end"});
    } else {
        // Skips the first number when it is the page being moved. "move page 5 after page 2" takes
        // the second number, 2; "move the last page before page 3" in 10 pages takes the first, 3.
        size_t k = (!numbers.empty() && numbers[0] == m) ? 1 : 0;
        std::optional<long long> target;
        if (k < numbers.size()) target = numbers[k];
        long long t;
        if (c.has("\\b(?:after|before) (?:the )?last page\\b")) {
            // A number found as target wins over the words "last page"; without one, the target is
            // the page count.
            t = target.value_or(c.n);
        } else if (target) {
            t = *target;
        } else if (c.has("\\b(?:after|before) (?:the )?first page\\b")) {
            t = 1;
        } else {
            return PageCommandParse::clarify("Move page " + pageText + " before or after which page?", {});
        }
        if (t < 1 || t > c.n) return c.outOfRange(t);
        // The moved page is no longer in the list, so the search below would not find it and would
        // have no valid place to insert.
        if (t == m) return PageCommandParse::refuse("A page can't move next to itself.");
        auto at = std::find(order.begin(), order.end(), static_cast<int>(t));
        // The place is found by page number because positions behind the removed page have
        // shifted. Moving 2 after 4 in 5 pages starts from 1, 3, 4, 5, steps past the 4 and gives
        // 1, 3, 4, 2, 5.
        if (c.has("\\bafter\\b")) ++at;
        order.insert(at, page);
    }
    // Catches moves that end where they began, such as page 3 after page 2.
    if (order == identity(c.n)) return PageCommandParse::refuse("Page " + pageText + " is already there.");
    return PageCommandParse::command({.op = Op::reorder, .order = order});
}

// In this chain these words choose no reader. They settle whether a text that nothing matched
// counts as an unreadable command or as no command at all.
const std::vector<std::string>& actionWords() {
    static const std::vector<std::string> words = {
        "split",     "delete",      "remove",    "drop",       "get rid of", "take out",  "rotate",    "turn",
        "flip",      "extract",     "pull out",  "move",       "reorder",    "reverse",   "swap",      "duplicate",
        "copy page", "insert",      "add a blank", "add blank", "blank page", "compress", "shrink",    "smaller",
        "reduce",    "merge",       "combine",   "export",     "convert",    "as images", "as an image", "to images",
        "png",       "jpeg",        "jpg",       "save page",  "save pages", "save every", "save all",
    };
    return words;
}

bool looksLikeCommand(const std::string& text) {
    std::string padded = " " + normalize(text) + " ";
    return std::any_of(actionWords().begin(), actionWords().end(),
                       [&](const std::string& w) { return padded.find(w) != std::string::npos; });
}

// The first match decides, so the order of the tests is part of the meaning: "duplicate" is looked
// at before "copy", and extracting before deleting.
PageCommandParse continueChain(const ParseContext& c, const std::string& typed) {
    if (c.has("\\bduplicate\\b")) return readDuplicate(c);
    // With "new pdf" or the like the wish is clear, so the question in readCopy is skipped and the
    // extract test below picks the request up.
    if (c.has("\\bcopy\\b") && !c.has("\\bnew (?:pdf|file|document)\\b"))
        if (auto answer = readCopy(c)) return *answer;
    if (c.has("\\bextract\\b|\\bpull out\\b|\\bcopy\\b.*\\bnew (?:pdf|file|document)\\b|\\bsave\\b.*\\bpages?\\b.*"
              "\\b(?:new|separate|own) (?:pdf|file|document)\\b|\\bsave pages?\\b.*\\bas (?:a )?pdf\\b|\\bmake (?:a "
              ")?(?:new )?pdf (?:of|from|with)\\b"))
        return readExtract(c);
    if (c.has("\\bdelete\\b|\\bremove\\b|\\bdrop\\b|\\bget rid of\\b|\\btake out\\b|\\berase\\b")) return readDelete(c);
    // Needs "order" or "pages" as well; "reverse page 2" matches no reader and ends as unreadable.
    if (c.has("\\breverse\\b") && c.has("\\border\\b|\\bpages\\b")) return readReverse(c);
    // Takes digits joined by commas right after "reorder pages". A reorder request in other words
    // also ends as unreadable, unless it mentions swapping or moving.
    if (c.has("\\breorder pages (\\d+(?:,\\d+)+)\\b")) return readReorderList(c);
    if (c.has("\\bswap\\b")) return readSwap(c);
    if (c.has("\\bmove\\b")) return readMove(c);
    return looksLikeCommand(typed) ? PageCommandParse::unreadable() : PageCommandParse::notACommand();
}

} // namespace PageCommandParser
