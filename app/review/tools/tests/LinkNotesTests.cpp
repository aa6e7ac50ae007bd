// Deleting links, their notes and the links section of the note export,
// over links.json in the test home; the readers are told to reload only
// when the file really changed.
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/tests/ReaderRoadTestUtil.h"
#include "app/review/tools/ReadAloudAndLinkVerbs.h"
#include "app/support/LinksStore.h"
#include "platform/FileIO.h"

namespace {

// reloads() looks for this exact text among the scripts a page evaluated, so with other spacing or
// another guard its count would stay at 0.
constexpr const char *kReload = "if(window.qmrReloadLinks){qmrReloadLinks()}";

// The page is taken as JSON and not as a number, so that sample() can also give a page as the text
// "7", which the export then shows as "p.?".
nlohmann::json end(const std::string &path, nlohmann::json page, const std::string &text) {
    return {{"path", path}, {"page", std::move(page)}, {"text", text}};
}

// Two tabs stand in for the open windows, one a reader and one not. A test writes links.json,
// sends a command through the reader and then looks at the file and at the scripts both pages were
// given.
class LinkNotesTest : public ReaderRoadTest {
protected:
    std::shared_ptr<ReviewWC> reader, tool;

    // The tool tab is made as a reader tab and then has its flag turned off, so the flag is what
    // sets the two apart. The host is copied from the current one and only its window list is
    // replaced.
    void SetUp() override {
        ReaderRoadTest::SetUp();
        ReadAloudAndLinkVerbs::install();
        reader = readerTab("/docs/contract.pdf");
        tool = readerTab("/docs/other.pdf");
        tool->isReader = false;
        ReviewLifecycleHost host = reviewLifecycleHost();
        // The list is built from the members at each call and the function holds this fixture, so
        // it must not outlive the test.
        host.windows = [this] { return std::vector<std::shared_ptr<ReviewWC>>{reader, tool}; };
        setReviewLifecycleHost(host);
    }
    // The host goes first, because its window list reaches into this fixture.
    void TearDown() override {
        setReviewLifecycleHost({});
        ReaderRoadTest::TearDown();
    }

    // The file is written directly and not through saveLinks, so a test starts from exactly these
    // links. A failed ASSERT here leaves only this helper, not the test that called it.
    void writeLinks(const nlohmann::json &links) {
        ASSERT_TRUE(platform::FileIO::writeAtomic(linksStorePath(), links.dump(2), 0600).ok);
    }
    std::string fileText() { return platform::FileIO::read(linksStorePath()).value_or("<none>"); }
    void send(const std::string &url) { reader->decidePolicyFor(command(url)); }
    int reloads(ReviewWC &wc) { return countContaining(page(wc).evaluatedScripts(), kReload); }

    // The id "x" is on the first and last link, so a command must go on past its first match.
    // Between them stand a link without an id, one whose id differs only in letter case, and ends
    // that are an empty object or a bare number.
    nlohmann::json sample() {
        return nlohmann::json::array({
            {{"id", "x"},
             {"a", end("/docs/contract.pdf", 7, "Term")},
             {"b", end("/docs/annex.pdf", 1, "T")},
             {"note", "old"},
             {"created", 1}},
            {{"id", "y"},
             {"a", end("/docs/annex.pdf", 2, "\n  Payment due\n")},
             {"b", end("/docs/contract.pdf", "7", "Fees")},
             {"note", "check fees"}},
            {{"a", end("/docs/contract.pdf", 3, "no id")}, {"b", end("/docs/z.pdf", 4, "")}},
            {{"id", "X"}, {"a", end("/docs/annex.pdf", 1, "")}, {"b", nlohmann::json::object()}},
            {{"id", "x"}, {"a", end("/docs/annex.pdf", 9, "")}, {"b", 5}, {"keep", true}},
        });
    }
};

TEST_F(LinkNotesTest, DeleteRemovesEveryLinkOfTheIdAndKeepsTheRestInOrder) {
    writeLinks(sample());
    send("qeliz://linkdelete?id=x");
    nlohmann::json left = loadLinks();
    // Five links less the two with id "x" leave three, and the checks below rely on their order in
    // the file.
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0]["id"], "y");
    EXPECT_FALSE(left[1].contains("id"));
    EXPECT_EQ(left[2]["id"], "X") << "ids compare case-sensitively";
    EXPECT_EQ(reloads(*reader), 1);
    EXPECT_EQ(reloads(*tool), 0) << "only reader windows reload";

    // An id nobody has: the file is written back as it was, and readers reload.
    send("qeliz://linkdelete?id=nobody");
    EXPECT_EQ(loadLinks(), left);
    EXPECT_EQ(reloads(*reader), 2);
    // No id: nothing at all.
    send("qeliz://linkdelete");
    // The count stays at the 2 of the commands before, so a command without an id does not even
    // reload the page.
    EXPECT_EQ(reloads(*reader), 2);
}

TEST_F(LinkNotesTest, NotesAreSetOnEveryLinkOfTheIdAndAnEmptyNoteIsKept) {
    writeLinks(sample());
    send("qeliz://linknote?id=x&note=Re%CC%81vise%20%E2%80%9Cterm%E2%80%9D");
    nlohmann::json links = loadLinks();
    // The letter e and its accent arrive as two code points and are stored as two. A note composed
    // to a single letter would fail here.
    EXPECT_EQ(links[0]["note"], "Re\u0301vise \u201Cterm\u201D");
    EXPECT_EQ(links[4]["note"], "Re\u0301vise \u201Cterm\u201D");
    EXPECT_EQ(links[4]["keep"], true) << "other members stay";
    EXPECT_EQ(links[1]["note"], "check fees");

    send("qeliz://linknote?id=y"); // no note: the empty note
    links = loadLinks();
    // An empty note and a missing one are different: the member must still be there.
    ASSERT_TRUE(links[1].contains("note"));
    EXPECT_EQ(links[1]["note"], "");
    EXPECT_EQ(reloads(*reader), 2);
    // The emptied note shows no note line.
    EXPECT_EQ(ReviewWC::linksExportMarkdown("/docs/annex.pdf").find("check fees"),
              std::string::npos);
}

TEST_F(LinkNotesTest, AnUnreadableLinksFileIsLeftAloneAndThePageIsTold) {
    // The text breaks off inside the first link, so it cannot be parsed, although the id "x" can
    // be read in it.
    const std::string damaged = "[{\"id\": \"x\", \"a\": {\"path\": \"/docs/contract.pdf\"";
    ASSERT_TRUE(platform::FileIO::writeAtomic(linksStorePath(), damaged, 0600).ok);
    for (const char *url : {"qeliz://linkdelete?id=x", "qeliz://linknote?id=x&note=n"}) {
        send(url);
        // Bytes are compared and not parsed links, so a file written back as an empty list would
        // be noticed.
        EXPECT_EQ(fileText(), damaged) << url;
        auto scripts = page(*reader).evaluatedScripts();
        ASSERT_FALSE(scripts.empty());
        EXPECT_NE(scripts.back().find("qmrToast("), std::string::npos) << scripts.back();
        EXPECT_NE(scripts.back().find("Couldn\u2019t change the link"), std::string::npos)
            << scripts.back();
        EXPECT_NE(scripts.back().find(",true)"), std::string::npos) << "a bad toast";
    }
    EXPECT_EQ(reloads(*reader), 0);

    // A missing file is an empty list: written anew.
    std::filesystem::remove(linksStorePath());
    send("qeliz://linkdelete?id=x");
    // Nothing was there to delete, yet the file now holds an empty list and the reader reloads
    // once.
    EXPECT_EQ(loadLinks(), nlohmann::json::array());
    EXPECT_TRUE(std::filesystem::exists(linksStorePath()));
    EXPECT_EQ(reloads(*reader), 1);
}

TEST_F(LinkNotesTest, MarkdownSectionOfADocument) {
    writeLinks(sample());
    // The document counts at either end of a link, which gives three here: twice as the first end
    // and once as the second. Links stay in file order and print their first end first. The page
    // given as the text "7" becomes "p.?", the blanks around "Payment due" are trimmed, and a link
    // without a note has no note line.
    EXPECT_EQ(ReviewWC::linksExportMarkdown("/docs/contract.pdf"),
              "\n## Cross-document links\n\n_3 connections \u00B7 exported by Quillmar_\n\n"
              "- **contract.pdf, p.7** \u201CTerm\u201D\n"
              "  \u27F6 **annex.pdf, p.1** \u201CT\u201D\n"
              "  _old_\n\n"
              "- **annex.pdf, p.2** \u201CPayment due\u201D\n"
              "  \u27F6 **contract.pdf, p.?** \u201CFees\u201D\n"
              "  _check fees_\n\n"
              "- **contract.pdf, p.3** \u201Cno id\u201D\n"
              "  \u27F6 **z.pdf, p.4** \u201C\u201D\n\n");
    // A single link takes the singular "connection".
    EXPECT_EQ(ReviewWC::linksExportMarkdown("/docs/z.pdf"),
              "\n## Cross-document links\n\n_1 connection \u00B7 exported by Quillmar_\n\n"
              "- **contract.pdf, p.3** \u201Cno id\u201D\n"
              "  \u27F6 **z.pdf, p.4** \u201C\u201D\n\n");
    // An end that is no object is written empty.
    EXPECT_NE(
        ReviewWC::linksExportMarkdown("/docs/annex.pdf").find("  \u27F6 **, p.?** \u201C\u201D\n"),
        std::string::npos);
    // A document without links gets no heading either, so the export gains nothing.
    EXPECT_EQ(ReviewWC::linksExportMarkdown("/docs/unlinked.pdf"), "");
}

} // namespace
