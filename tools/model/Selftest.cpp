#include "tools/model/Selftest.h"

#include "tools/model/Citations.h"

namespace qmrfm {
namespace {

// Prompt with an envelope, decoy markers mid-line and after "</document>".
const std::string kDecoyPrompt =
    "Title: Lease\nThe document has 2 pages.\n<document>\n<page n=\"1\">\n"
    "Rent, see <page n=\"9\"> above.\n</page>\n<page n=\"2\">\nDeposit.\n</page>\n"
    "</document>\n\nWhat about <page n=\"35\">?\n<page n=\"36\">";

const std::string kTwoBlocks = "<page n=\"1\">x</page>\n<page n=\"3\">y</page>";

} // namespace

std::vector<SelftestFixture> citationFixtures() {
    return {
        {"(p. N) shapes fold to [p. N]",
         [] {
             return normalizeCites("A (p. 3). B (page 4). C (pp. 5–6).") ==
                    "A [p. 3]. B [p. 4]. C [pp. 5-6].";
         }},
        {"[Page N] folds to [p. N]",
         [] { return normalizeCites("See [Page 2].") == "See [p. 2]."; }},
        {"control: a parenthesis that is not a cite is left alone",
         [] { return normalizeCites("Rule 12(b)(6) applies.") == "Rule 12(b)(6) applies."; }},
        {"sentPages reads the <page n> blocks",
         [] {
             return sentPages(kTwoBlocks) == PageSet{1, 3};
         }},
        {"decoy: a marker mid-line in page text or anywhere after </document> is not a sent page",
         [] {
             return sentPages(kDecoyPrompt) == PageSet{1, 2};
         }},
        {"decoy: a marker before <document> is not a sent page",
         [] {
             return sentPages("Title: x\n<page n=\"7\">\n<document>\n<page n=\"1\">\nA.\n</page>\n"
                              "</document>") == PageSet{1};
         }},
        {"decoy: CRLF line ends keep the envelope (found when reviewing prompts from Windows "
         "files)",
         [] {
             return sentPages("<document>\r\n<page n=\"1\">\r\nA.\r\n</page>\r\n</document>\r\n"
                              "\r\n<page n=\"8\">") == PageSet{1};
         }},
        {"decoy: a cite to the typed page is removed",
         [] {
             return dropUnsentCites("Rent [p. 1]. Typed [p. 35].", sentPages(kDecoyPrompt)) ==
                    "Rent [p. 1]. Typed.";
         }},
        {"decoy: a cite to a page never sent is removed",
         [] {
             return dropUnsentCites("Held [p. 35]. Asked [p. 1].", sentPages(kTwoBlocks)) ==
                    "Held. Asked [p. 1].";
         }},
        {"control: a range touching a sent page stays",
         [] {
             return dropUnsentCites("Spans [pp. 2-3].", sentPages(kTwoBlocks)) ==
                    "Spans [pp. 2-3].";
         }},
        {"control: no page blocks means nothing is removed",
         [] { return dropUnsentCites("Kept [p. 3].", PageSet{}) == "Kept [p. 3]."; }},
    };
}

int runFixtures(const std::vector<SelftestFixture> &fixtures, std::ostream &out) {
    int failed = 0;
    for (const auto &fixture : fixtures) {
        bool ok = fixture.passes();
        if (!ok)
            ++failed;
        out << (ok ? "PASS" : "FAIL") << "  " << fixture.label << '\n';
    }
    if (failed == 0) {
        out << "ALL PASS\n";
    } else {
        out << failed << " FAILED\n";
    }
    out.flush();
    return failed == 0 ? 0 : 1;
}

int runSelftest(std::ostream &out) {
    return runFixtures(citationFixtures(), out);
}

} // namespace qmrfm
