// The entry of the page-command parser: guards, the order in which the kind of
// change is chosen, and the readers for split, rotation, images, size, merge
// and blank pages.
#include "app/pagecommands/PageCommandParser.h"
#include "app/pagecommands/PageCommandChain.h"
#include "app/pagecommands/PageCommandTextUtil.h"
#include "app/pdf/PDFCompress.h"

#include "platform/text/IcuRegex.h"

#include <algorithm>

namespace PageCommandParser {

using platform::text::regexFirstMatch;
using platform::text::regexReplaceAll;
using platform::text::regexSearch;
using Op = PageCommand::Op;

// Reads a typed request by trying regular expressions in a fixed order and handing the text to the
// first reader that fits. parse normalizes the text, strips the polite lead, turns questions away,
// and then answers negations, conditions and mixed requests with a question before any reader
// runs. The readers share one ParseContext and resolve page phrases through pageRef. A text that
// no test here claims goes on to continueChain. Since the first match wins, moving a test changes
// how texts that match two of them are read.
const char* const politeLead =
    "^(?:(?:hey |ok |okay )?(?:please |pls |kindly )?(?:can|could|would|will) you (?:please )?|please |pls |i "
    "(?:want|need|would like|d like) (?:you )?to |i d like to |help me |let s |lets |go ahead and |just )+";
// Anchored at the start and tested once the polite lead is gone, so "can you tell me" is judged by
// "tell". The same words later in a request do not count.
const char* const questionLead =
    "^(?:what|whats|who|whom|whose|when|where|why|how|does|do|did|is|are|was|were|which|summarize|summarise|"
    "explain|list|find|tell|show|give|describe|compare|translate|define|should|has|have|any)\\b";
// Searched for anywhere in the text, unlike the question words. Spellings such as "don t" match a
// text whose apostrophe has become a blank.
const char* const negation = "\\b(?:don t|dont|do not|not|never|except|excluding|other than|but not|without|keep|"
                             "leave|skip|ignore|undo)\\b";

namespace {

const char* const kCondition = "\\b(?:if|when|unless|in case|provided|only when|whenever)\\b";

// Used to count kinds of change, not to choose a reader, so the patterns may be wider than the
// tests in parse: "sideways" marks a rotation here but does not lead to readRotation by itself.
const std::vector<std::pair<Op, const char*>>& families() {
    static const std::vector<std::pair<Op, const char*>> table = {
        {Op::delete_, "\\b(?:delete|remove|drop|get rid of|take out|erase)\\b"},
        {Op::rotate, "\\b(?:rotate|turn|flip|upside down|clockwise|counterclockwise|sideways)\\b"},
        {Op::split, "\\bsplit\\b|\\bbreak (?:it|this|the document) (?:up|apart)\\b"},
        {Op::reorder, "\\b(?:move|swap|reverse|reorder|order)\\b"},
        {Op::compress, "\\b(?:compress|shrink|smaller|reduce)\\b"},
        {Op::insertBlank, "\\b(?:blank|empty) page\\b"},
        {Op::duplicate, "\\bduplicate\\b"},
        {Op::merge, "\\b(?:merge|combine|join)\\b"},
        {Op::toImages, "\\b(?:png|pngs|jpeg|jpegs|jpg|jpgs|images?|pictures?|photos?)\\b"},
        {Op::extract, "\\b(?:extract|pull out)\\b"},
    };
    return table;
}

std::vector<int> allPages(int n) {
    std::vector<int> out;
    for (int p = 1; p <= n; ++p) out.push_back(p);
    return out;
}

std::string phraseOf(const PageCommand& c) { return c.phrase(); }

PageCommand rotate(std::vector<int> pages, int degrees) {
    return {.op = Op::rotate, .pages = std::move(pages), .degrees = degrees};
}

// rotate P right, left, 180 degrees
std::vector<std::string> rotationChoices(const std::vector<int>& pages) {
    return {phraseOf(rotate(pages, 90)), phraseOf(rotate(pages, -90)), phraseOf(rotate(pages, 180))};
}

// Goes from the most explicit wording to the vaguest and returns at the first that fits. A split
// point is the last page of a part, so neither 0 nor the page count is a valid one.
PageCommandParse readSplit(const ParseContext& c) {
    int n = c.n;
    if (c.has("\\b(?:single|individual|separate) pages?\\b|\\bevery page\\b|\\beach page\\b|\\binto pages\\b|"
              "\\bpage by page\\b")) {
        if (n == 1) return PageCommandParse::refuse("This document has only one page.");
        // Leaving the split points empty is how the command says one part per page.
        return PageCommandParse::command({.op = Op::split});
    }
    bool after = c.has("\\bafter\\b"), before = c.has("\\bbefore\\b");
    if (after && before)
        return PageCommandParse::clarify("Before or after? Say one, for example \u201csplit after page 5\u201d.", {});
    if (after || before) {
        PageRef r = c.ref();
        if (auto* o = std::get_if<PageRef::OutOfRange>(&r.value)) return c.outOfRange(o->page);
        auto* p = std::get_if<PageRef::Pages>(&r.value);
        if (!p)
            return PageCommandParse::clarify("Split after which page? For example \u201csplit after page 5\u201d.", {});
        const auto& pages = p->pages;
        if (after) {
            // A point at the last page would leave an empty part behind it. One such page refuses
            // the whole request: "after pages 5 and 10" fails in a 10-page document.
            if (std::find(pages.begin(), pages.end(), n) != pages.end())
                return PageCommandParse::refuse("Page " + std::to_string(n) +
                                                " is the last page, so there is nothing after it to split off.");
            return PageCommandParse::command({.op = Op::split, .after = pages});
        }
        if (std::find(pages.begin(), pages.end(), 1) != pages.end())
            return PageCommandParse::refuse("Page 1 is the first page, so there is nothing before it to split off.");
        std::vector<int> points;
        // Before a page means after the one in front of it, so before 4 and 7 gives points 3 and
        // 6. Page 1 would give 0, which is why it is refused first.
        for (int page : pages) points.push_back(page - 1);
        return PageCommandParse::command({.op = Op::split, .after = points});
    }
    if (auto m = regexFirstMatch("\\bevery (\\d+) pages\\b|\\bchunks of (\\d+)(?: pages)?\\b|"
                                 "\\bgroups of (\\d+)(?: pages)?\\b",
                                 c.working)) {
        // Reads the matched words only, so numbers elsewhere in the request cannot be taken for
        // the group size.
        auto numbers = numbersIn(m->text);
        // A size of 0 would keep the loop below from advancing, and a size of n or more would
        // leave a single part.
        if (!numbers.empty() && numbers[0] >= 1 && numbers[0] < n) {
            std::vector<int> points;
            // For 10 pages in groups of 4 the points are 4 and 8, and the last part has 2 pages.
            // Stopping below n keeps the last page from becoming a point: 8 pages in groups of 4
            // give just 4.
            for (long long at = numbers[0]; at < n; at += numbers[0]) points.push_back(static_cast<int>(at));
            return PageCommandParse::command({.op = Op::split, .after = points});
        }
        return PageCommandParse::refuse("Pick a group size smaller than " + std::to_string(n) + " pages.");
    }
    // "into 2" is taken out before looking for digits, so its own 2 does not count. Any other
    // digit, as in "split into 2 at page 5", means a place may have been named, and the page
    // reading below decides.
    if (c.has("\\bin half\\b|\\binto 2\\b|\\bdown the middle\\b") &&
        !regexSearch("\\d", regexReplaceAll("\\binto 2\\b", c.working, ""))) {
        if (n == 1) return PageCommandParse::refuse("This document has only one page.");
        if (n % 2 == 0) return PageCommandParse::command({.op = Op::split, .after = {n / 2}});
        // With 7 pages the choices are after page 3 (3 and 4 pages) and after page 4 (4 and 3
        // pages).
        return PageCommandParse::clarify("This document has " + std::to_string(n) +
                                             " pages, so the halves can't be equal. Where should it split?",
                                         {"split after page " + std::to_string(n / 2),
                                          "split after page " + std::to_string(n / 2 + 1)});
    }
    PageRef r = c.ref();
    if (auto* o = std::get_if<PageRef::OutOfRange>(&r.value)) return c.outOfRange(o->page);
    // A page without "before" or "after" can sit on either side of the cut. Page 1 gets no
    // "before" choice and the last page no "after" choice, as either would make an empty part.
    if (auto* p = std::get_if<PageRef::Pages>(&r.value); p && p->pages.size() == 1) {
        int page = p->pages[0];
        std::vector<std::string> choices;
        if (page >= 2) choices.push_back("split before page " + std::to_string(page));
        if (page < n) choices.push_back("split after page " + std::to_string(page));
        return PageCommandParse::clarify(
            "Should page " + std::to_string(page) + " start the second file, or end the first one?", choices);
    }
    // Two pages can be cut in one place only, which is the same as splitting into single pages.
    if (n < 3) return PageCommandParse::clarify("Where should it split?", {"split into single pages"});
    // Suggests the current page unless it is the last one or beyond, where the middle is used: in
    // 10 pages, current 3 gives 3 and current 10 gives 5.
    int at = c.current < n ? c.clamped : n / 2;
    return PageCommandParse::clarify("Where should it split?",
                                     {"split into single pages", "split after page " + std::to_string(at)});
}

// Direction and pages are read separately. A command needs both; when one is missing, the question
// offers complete phrases to choose from.
PageCommandParse readRotation(const ParseContext& c) {
    bool u = c.has("\\b180 ?(?:degrees?|deg)\\b|\\bupside down\\b");
    bool l = c.has("\\bcounterclockwise\\b|\\bleft\\b|\\bccw\\b");
    bool r = c.has("(?<!counter)\\bclockwise\\b|\\bright\\b|\\bcw\\b");
    // Counts the directions found, so "left and upside down" is asked about instead of one of them
    // winning.
    if (int(u) + int(l) + int(r) >= 2)
        return PageCommandParse::clarify("That names more than one direction. Which way should the pages turn?", {});
    // A negative angle or 270 already implies a direction, so beside "left" or "right" it could be
    // read two ways. A plain 90 raises no such doubt.
    if (c.has("(?:-\\s?90|\\b270|-\\s?270) ?(?:degrees?|deg)\\b") && (l || r))
        return PageCommandParse::clarify(
            "That angle and direction disagree. Say \u201cleft\u201d or \u201cright\u201d for a quarter turn.", {});
    // Stays empty when no direction word or half turn is found. "90 degrees" alone does not fill
    // it, so the answer is then a question.
    std::optional<int> turn;
    if (u) turn = 180;
    else if (l) turn = -90;
    else if (r) turn = 90;

    // Angles go first so they are not read as pages: in "rotate page 3 90 degrees left" just the 3
    // is left. A number without a degree word stays, because it may be a page.
    std::string withoutAngles = regexReplaceAll("-?\\b(?:90|180|270) ?(?:degrees?|deg)\\b", c.working, " ");
    PageRef ref = pageRef(withoutAngles, c.n, c.clamped, c.selection);
    if (auto* o = std::get_if<PageRef::OutOfRange>(&ref.value)) return c.outOfRange(o->page);
    if (auto* p = std::get_if<PageRef::Pages>(&ref.value)) {
        if (turn) return PageCommandParse::command(rotate(p->pages, *turn));
        return PageCommandParse::clarify("Which way should " + PageCommand::pagesHuman(p->pages) + " turn?",
                                         rotationChoices(p->pages));
    }
    // With a known direction the choice is between the current page and all pages; otherwise it is
    // the current page in three directions.
    std::vector<std::string> choices =
        turn ? std::vector<std::string>{phraseOf(rotate({c.clamped}, *turn)), phraseOf(rotate(allPages(c.n), *turn))}
             : rotationChoices({c.clamped});
    if (std::holds_alternative<PageRef::NeedSelection>(ref.value))
        return PageCommandParse::clarify("No pages are selected. Which pages should turn?", choices);
    return PageCommandParse::clarify(turn ? "Which pages should turn?" : "Which pages should turn, and which way?",
                                     choices);
}

PageCommandParse readImages(const ParseContext& c) {
    // PNG is the fallback, and JPEG wins when both are named.
    bool jpeg = c.has("\\bjpe?gs?\\b");
    auto images = [&](std::vector<int> pages) {
        return PageCommand{.op = Op::toImages, .pages = std::move(pages), .jpeg = jpeg};
    };
    PageRef r = c.ref();
    if (auto* o = std::get_if<PageRef::OutOfRange>(&r.value)) return c.outOfRange(o->page);
    if (auto* p = std::get_if<PageRef::Pages>(&r.value)) return PageCommandParse::command(images(p->pages));
    // Naming no page means every page here, whereas a rotation without pages leads to a question.
    if (std::holds_alternative<PageRef::None>(r.value)) return PageCommandParse::command(images(allPages(c.n)));
    if (std::holds_alternative<PageRef::NeedSelection>(r.value))
        return PageCommandParse::clarify("No pages are selected. Which pages should become images?",
                                         {phraseOf(images({c.clamped})), phraseOf(images(allPages(c.n)))});
    return PageCommandParse::clarify("Which pages should become images?", {phraseOf(images(allPages(c.n)))});
}

PageCommandParse readBlankPage(const ParseContext& c) {
    // Must come before the tests for the start and the end, which would otherwise settle a request
    // holding both words.
    if (c.has("\\bbefore\\b") && c.has("\\bafter\\b"))
        return PageCommandParse::clarify("Before or after that page?", {});
    // The words "at the" are optional, so a bare "start" or "front" is enough and any page number
    // in the text is then not read.
    if (c.has("\\b(?:at the )?(?:beginning|start|front)\\b|\\bbefore page 1\\b"))
        return PageCommandParse::command({.op = Op::insertBlank, .at = 0});
    if (c.has("\\b(?:at the )?end\\b|\\bafter the last page\\b"))
        return PageCommandParse::command({.op = Op::insertBlank, .at = c.n});
    bool before = c.has("\\bbefore\\b");
    // Removes the word "page" that belongs to the blank one, so pageRef sees just the place: "add
    // a blank page after page 3" becomes "add blank after page 3".
    std::string copy = regexReplaceAll("\\b(?:a |an )?(?:blank|empty) page\\b", c.working, "blank");
    PageRef r = pageRef(copy, c.n, c.clamped, c.selection);
    if (auto* o = std::get_if<PageRef::OutOfRange>(&r.value)) return c.outOfRange(o->page);
    // The command stores how many pages stay in front: before page 3 gives 2, after page 3 gives
    // 3. Without either word the blank page goes after the named one.
    if (auto* p = std::get_if<PageRef::Pages>(&r.value); p && p->pages.size() == 1)
        return PageCommandParse::command({.op = Op::insertBlank, .at = before ? p->pages[0] - 1 : p->pages[0]});
    return PageCommandParse::clarify("Where should the blank page go?",
                                     {"add a blank page after page " + std::to_string(c.clamped),
                                      "add a blank page at the beginning",
                                      "add a blank page after page " + std::to_string(c.n)});
}

} // namespace

// A search, not a full match, so each pattern has to bring its own word boundaries.
bool ParseContext::has(const std::string& pattern) const { return regexSearch(pattern, working); }

PageCommandParse ParseContext::outOfRange(long long page) const {
    return PageCommandParse::refuse("This document has " + std::to_string(n) + " page" + (n == 1 ? "" : "s") +
                                    ", so there is no page " + std::to_string(page) + ".");
}

// Words of one family count once: "delete or remove page 2" gives a single entry, so parse does
// not take it for two kinds of change.
std::set<std::string> familiesIn(const std::string& text) {
    std::set<std::string> found;
    for (const auto& [op, pattern] : families())
        if (regexSearch(pattern, text)) found.insert(PageCommand::opName(op));
    return found;
}

PageCommandParse parse(const std::string& text, int pageCount, int current, const std::vector<int>& selection) {
    std::string normalized = normalize(text);
    if (normalized.empty() || pageCount < 1) return PageCommandParse::notACommand();

    ParseContext c;
    // The lead pattern repeats, so "hey can you please rotate page 2" comes down to "rotate page
    // 2". Trimming matters because the question test is anchored at the start.
    c.working = trimBlanks(regexReplaceAll(politeLead, normalized, ""));
    c.n = pageCount;
    c.current = current;
    // Gives the readers a real page to offer: in 10 pages, 0 becomes 1 and 12 becomes 10. The raw
    // value is kept beside it for the code that needs to see it unchanged.
    c.clamped = std::min(std::max(current, 1), pageCount);
    c.selection = selection;
    if (c.has(questionLead)) return PageCommandParse::notACommand();

    auto fams = familiesIn(c.working);
    // The guards apply once a kind of change is named. "keep a copy of page 2" names none, so its
    // "keep" is no negation and the text can reach readCopy.
    if (!fams.empty()) {
        // No reader handles exceptions: "delete all pages except 3" would otherwise risk being
        // read without its last two words.
        if (c.has(negation))
            return PageCommandParse::clarify(
                "Quillmar does one exact change at a time, with no exceptions. Name exactly the pages to change, "
                "for example \u201cdelete pages 2 and 4\u201d.",
                {});
        if (c.has(kCondition))
            return PageCommandParse::clarify("Quillmar can't check a condition first. Name exactly the pages to "
                                             "change, for example \u201cdelete page 2\u201d.",
                                             {});
        if (fams.size() >= 2)
            return PageCommandParse::clarify(
                "That asks for more than one kind of change. Which one should Quillmar do? Ask for one at a time.", {});
    }

    if (c.has("\\bsplit\\b|\\bbreak (?:it|this|the document) (?:up|apart)\\b|\\bcut (?:it|this) (?:in|into)\\b"))
        return readSplit(c);
    // "turn this into" asks for a conversion, not a rotation, so it is left to the later tests.
    if (c.has("\\brotate\\b|\\bturn\\b|\\bflip\\b|\\bupside down\\b") && !c.has("\\bturn (?:it|this) into\\b"))
        return readRotation(c);
    // A format word alone is not enough; it needs a word for saving or converting too. "image to
    // pdf" runs the other way and is kept out.
    if (c.has("\\b(?:png|pngs|jpeg|jpegs|jpg|jpgs|images?|pictures?|photos?)\\b") &&
        c.has("\\b(?:save|export|convert|turn|make|as|to|into)\\b") && !c.has("\\bimages? (?:to|into) (?:a )?pdf\\b"))
        return readImages(c);
    // "smaller" counts only inside a phrase such as "make it smaller" or "smaller file". When no
    // size is read from the text, the target becomes 0, meaning none.
    if (c.has("\\bcompress\\b|\\bshrink\\b|\\bmake (?:it|this|that|this pdf|this file|this document|the file|the "
              "pdf|the document)? ?smaller\\b|\\b(?:get|keep|shrink|reduce) (?:the )?(?:file |pdf )?size "
              "(?:down|smaller)\\b|\\bfile size\\b|\\breduce (?:the )?(?:file )?size\\b|\\bsmaller "
              "(?:file|copy|version)\\b|\\bsmall enough to email\\b"))
        return PageCommandParse::command(
            {.op = Op::compress, .targetBytes = PDFCompress::parseTarget(c.working).value_or(0)});
    // The command leaves here with no file paths, since this parser does not look for any in the
    // text.
    if (c.has("\\bmerge\\b|\\bcombine\\b|\\bjoin\\b|\\bappend (?:another|other|a) pdf"))
        return PageCommandParse::command({.op = Op::merge});
    // Needs a verb as well; a bare "blank page" falls through the chain and ends as unreadable.
    if (c.has("\\bblank page\\b|\\bempty page\\b") && c.has("\\badd\\b|\\binsert\\b|\\bput\\b"))
        return readBlankPage(c);
    // The text as typed goes along because the final check in continueChain normalizes it again
    // for itself.
    return continueChain(c, text);
}

} // namespace PageCommandParser
