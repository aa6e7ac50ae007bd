/*
 * Checks that Word packages can be opened, edited and saved through DocumentCodec without
 * disturbing what was not edited. A test writes the fixture package to a scratch folder, opens it
 * into an EditDocument, changes blocks by index and saves, then looks at the raw zip members as
 * well as at the document read back. The indices follow the order of the fixture's blocks, from
 * the title at 0 to the closing words at 9, so a change in that order breaks the tests that
 * address blocks by number. Further tests cover packages that must be refused, saving to a copy or
 * through a link, and saves that must fail.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/editor/codec/tests/CodecTestSupport.h"
#include "platform/archive/ZipReader.h"
#include "platform/testing/WordFixture.h"

namespace editor {
namespace {

namespace fs = std::filesystem;
using namespace editor::testing;
using platform::archive::readZipMember;

fs::path docxFixture(const std::string& name = "report.docx") {
    // The fixture is written anew on each call, so an edit saved by one case does not reach the
    // next.
    fs::path path = qmtest::makeScratchDir("docx") / name;
    EXPECT_TRUE(qmtest::writeDocxFixture(path));
    return path;
}

// A package without a main part gives an empty string, so searches for expected text fail as
// ordinary test failures.
std::string documentXml(const fs::path& path) { return readZipMember(path.string(), "word/document.xml").value_or(""); }

// Every member but the main part has exactly the fixture's bytes.
void expectOtherMembersKept(const fs::path& path) {
    for (const auto& [name, bytes] : qmtest::docxFixtureMembers()) {
        if (name == "word/document.xml") continue;
        // A member that is gone reads as an empty optional, which is unequal to any bytes and so
        // fails too.
        EXPECT_EQ(readZipMember(path.string(), name), bytes) << name;
    }
}

// The main part is the fixture's with only block `index` replaced; gives the
// block's new bytes.
std::string replacedBlock(const fs::path& path, size_t index) {
    // Works by cutting the fixture's XML into the part before the block and the part after it,
    // then requiring both around whatever the save wrote. The block must occur in the fixture's
    // main part: otherwise the second substr starts past the end and throws.
    auto blocks = qmtest::docxFixtureBlocks();
    // Relies on the main part being the third member in the fixture's list.
    std::string before = qmtest::docxFixtureMembers()[2].second;
    std::string head = before.substr(0, before.find(blocks[index]));
    std::string rest = before.substr(head.size() + blocks[index].size());
    // The block's string holds the line end after it, which the writer keeps.
    std::string after = documentXml(path);
    EXPECT_EQ(after.substr(0, head.size()), head);
    EXPECT_GE(after.size(), head.size() + rest.size());
    // The tail is compared from one byte earlier to include the kept line end. With a head of 100
    // bytes, a rest of 50 and a saved part of 180, the last 51 bytes are checked and the 29 bytes
    // from offset 100 are returned.
    EXPECT_EQ(after.substr(after.size() - rest.size() - 1), "\n" + rest);
    return after.substr(head.size(), after.size() - head.size() - rest.size() - 1);
}

TEST(DocxCodec, ReadsParagraphsAndLocksWhatItCannotEdit) {
    EditDocument doc = opened(docxFixture());
    EXPECT_EQ(doc.format, "docx");
    EXPECT_TRUE(doc.cannotCarry.empty());
    struct Want {
        const char* text;
        bool locked;
        const char* label;
    };
    // One row for each block in document order. Locked blocks still give the text they show, with
    // a picture giving none, and editable ones have an empty label.
    const Want want[] = {
        {"Quarterly report", false, ""}, {"The first paragraph has highlighted words.", false, ""},
        {"Second paragraph.", false, ""}, {"Cell A\nCell B", true, "Table"},
        {"", true, "Picture"},           {"See the site", true, "Hyperlink"},
        {"Commented text", true, "Comment"}, {"Page 1", true, "Field"},
        {"Kept inserted", true, "Tracked change"}, {"Closing words.", false, ""},
    };
    ASSERT_EQ(doc.blocks.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(blockText(doc.blocks[i]), want[i].text) << i;
        EXPECT_EQ(doc.blocks[i].locked, want[i].locked) << i;
        EXPECT_EQ(doc.blocks[i].lockedLabel, want[i].label) << i;
    }
    const Block& title = doc.blocks[0];
    ASSERT_EQ(title.runs.size(), 1u);
    EXPECT_TRUE(title.runs[0].style.bold);
    EXPECT_EQ(title.runs[0].style.sizePt, 16);
    ASSERT_EQ(doc.blocks[1].runs.size(), 3u);
    EXPECT_TRUE(doc.blocks[1].runs[1].style.italic);
    EXPECT_EQ(doc.blocks[2].align, "left");
}

TEST(DocxCodec, UneditedSaveKeepsEveryByte) {
    fs::path path = docxFixture();
    std::string before = fileBytes(path);
    // Compares the whole package, so even a repacked zip with equal members would fail.
    EXPECT_EQ(savedBytes(path, opened(path)), before);
}

TEST(DocxCodec, AnEditChangesOnlyItsParagraph) {
    struct Case {
        const char* name;
        size_t block;
        // A plain function pointer, so an edit can capture nothing and works only on the block it
        // is given.
        void (*edit)(Block&);
        std::vector<std::string> writes; // pieces the rewritten paragraph holds
    };
    const Case cases[] = {
        {"typed word keeps the highlight of the run it lands in", 1,
         [](Block& b) { b.runs[1].text = "brightly highlighted"; },
         {"<w:highlight w:val=\"yellow\"/>", "brightly highlighted"}},
        {"bold run", 2,
         [](Block& b) {
             // Both new runs copy the old style before the assignment replaces the list, so the
             // halves differ only in the bold set next. The language setting expected below is not
             // part of that style and has to survive from the file.
             b.runs = {{"Second ", b.runs[0].style}, {"paragraph.", b.runs[0].style}};
             b.runs[1].style.bold = true;
         },
         {"<w:b/><w:lang w:val=\"en-GB\"/>", "<w:spacing w:after=\"0\"/>"}},
        {"colour", 9, [](Block& b) { b.runs[0].style.color = "#c00000"; }, {"<w:color w:val=\"C00000\"/>"}},
        {"centred paragraph keeps its other settings", 2, [](Block& b) { b.align = "center"; },
         {"<w:pPr><w:spacing w:after=\"0\"/><w:jc w:val=\"center\"/><w:rPr><w:lang w:val=\"en-GB\"/></w:rPr></w:pPr>"}},
        {"new font and size", 0,
         [](Block& b) {
             b.runs[0].style.font = "Georgia & Co";
             // w:sz counts half-points, so 20 pt is looked for as 40.
             b.runs[0].style.sizePt = 20;
         },
         {"<w:rFonts w:ascii=\"Georgia &amp; Co\"", "<w:b/><w:sz w:val=\"40\"/>", "<w:pStyle w:val=\"Title\"/>"}},
        {"tab, line break and markup characters", 9, [](Block& b) { b.runs[0].text = "a\tb\nc <&>"; },
         {"<w:tab/>", "<w:br/>", "c &lt;&amp;&gt;"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = docxFixture();
        EditDocument doc = opened(path);
        c.edit(doc.blocks[c.block]);
        SaveResult result = DocumentCodec::save(path.string(), doc, path.string());
        ASSERT_TRUE(result.ok) << result.error;
        expectOtherMembersKept(path);
        std::string rewritten = replacedBlock(path, c.block);
        // The fixture's block ends in a line end that replacedBlock leaves out; it is added back
        // so that an unchanged block would compare equal and fail here.
        EXPECT_NE(rewritten + "\n", qmtest::docxFixtureBlocks()[c.block]);
        for (const auto& piece : c.writes) EXPECT_NE(rewritten.find(piece), std::string::npos) << piece << "\n" << rewritten;
        // The document handed back by the save and a fresh open of the file must both match the
        // edit.
        expectReadsBackAs(result.reread, doc);
        expectReadsBackAs(opened(path), doc);
    }
}

TEST(DocxCodec, SplitAndRemovedBlocksKeepTheMarkersAround) {
    fs::path path = docxFixture();
    EditDocument doc = opened(path);
    // Split "Closing words." and remove the tracked-change paragraph, whose
    // trailing bookmark must stay.
    Block tail = doc.blocks[9];
    // The tail was copied first, so both halves keep the paragraph's settings and run style.
    doc.blocks[9].runs[0].text = "Closing";
    tail.id = "b9"; // a split's second half may keep the id
    tail.runs[0].text = "words.";
    doc.blocks.push_back(tail);
    // Erasing comes last because it shifts the blocks behind it: the shortened paragraph moves
    // from 9 to 8 and its tail from 10 to 9.
    doc.blocks.erase(doc.blocks.begin() + 8);
    SaveResult result = DocumentCodec::save(path.string(), doc, path.string());
    ASSERT_TRUE(result.ok) << result.error;
    expectReadsBackAs(result.reread, doc);
    std::string xml = documentXml(path);
    EXPECT_EQ(xml.find("inserted"), std::string::npos);
    EXPECT_NE(xml.find(R"(<w:bookmarkStart w:id="5" w:name="_GoBack"/><w:bookmarkEnd w:id="5"/>)"), std::string::npos);
    EXPECT_NE(xml.find("<w:sectPr><w:headerReference"), std::string::npos);
    expectOtherMembersKept(path);
}

TEST(DocxCodec, EditsInsideLockedIslandsAreNamedAndNotWritten) {
    fs::path path = docxFixture();
    EditDocument original = opened(path);
    EditDocument edited = original;
    EXPECT_TRUE(DocumentCodec::lossFor(original, edited).empty());
    // Two edits fall in locked blocks and one in an ordinary paragraph; only the locked ones may
    // be named as lost.
    edited.blocks[3].runs[0].text = "Cell A changed";
    edited.blocks[8].runs[0].text = "Kept changed";
    edited.blocks[1].runs[0].text = "An ordinary edit ";
    EXPECT_EQ(DocumentCodec::lossFor(original, edited), (std::vector<std::string>{"tables", "tracked changes"}));

    std::string before = documentXml(path);
    // The save still succeeds: edits to locked blocks are left out, not treated as an error.
    ASSERT_TRUE(DocumentCodec::save(path.string(), edited, path.string()).ok);
    std::string after = documentXml(path);
    // The closing tag in the search matters, since the bare words would also match inside the
    // changed text.
    EXPECT_NE(after.find("Cell A</w:t>"), std::string::npos);
    EXPECT_EQ(after.find("Cell A changed"), std::string::npos);
    EXPECT_NE(after.find("An ordinary edit "), std::string::npos);
}

TEST(DocxCodec, BrokenPackagesAreRefused) {
    fs::path dir = qmtest::makeScratchDir("broken");
    // A valid zip that has no main document part.
    std::vector<std::pair<std::string, std::string>> noBody = {{"[Content_Types].xml", "<Types/>"}};
    ASSERT_TRUE(platform::archive::writeZip((dir / "nobody.docx").string(), noBody));
    auto cut = qmtest::docxFixtureBlocks();
    // The w:t element is never closed, so the package is intact but its XML is not well formed.
    cut[2] = "<w:p><w:r><w:t>unclosed</w:r></w:p>";
    ASSERT_TRUE(qmtest::writeDocxFixture(dir / "malformed.docx", cut));
    platform::FileIO::writeAtomic(dir / "plain.docx", "just text, not a package");
    // A zip keeps its directory at the end, so the first half of a package has entries but no
    // index to them.
    std::string whole = fileBytes(docxFixture());
    platform::FileIO::writeAtomic(dir / "truncated.docx", whole.substr(0, whole.size() / 2));

    for (const char* name : {"nobody.docx", "malformed.docx", "plain.docx", "truncated.docx", "absent.docx"}) {
        OpenResult result = DocumentCodec::open((dir / name).string());
        EXPECT_FALSE(result.ok) << name;
        // rfind from position 0 can match only at the start, which makes this a prefix test. The
        // last name, absent.docx, is never created and must give the same kind of error.
        EXPECT_EQ(result.error.rfind("Could not open for editing: ", 0), 0u) << name << ": " << result.error;
    }
}

TEST(DocxCodec, SaveACopyLeavesTheOriginalUntouched) {
    fs::path path = docxFixture();
    std::string original = fileBytes(path);
    EditDocument doc = opened(path);
    doc.blocks[9].runs[0].text = "Closing words, edited.";
    fs::path copy = path.parent_path() / "report (edited).docx";
    // The first path names the file that was opened, the third the one to write.
    SaveResult result = DocumentCodec::save(path.string(), doc, copy.string());
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(fileBytes(path), original);
    EXPECT_EQ(blockText(opened(copy).blocks[9]), "Closing words, edited.");
}

TEST(DocxCodec, SavingThroughALinkWritesItsTargetAndKeepsTheLink) {
    fs::path target = docxFixture("real.docx");
    fs::path link = target.parent_path() / "link.docx";
    // The link holds only the file name, which resolves within the link's own folder.
    fs::create_symlink(target.filename(), link);
    EditDocument doc = opened(link);
    doc.blocks[9].runs[0].text = "Through the link.";
    ASSERT_TRUE(DocumentCodec::save(link.string(), doc, link.string()).ok);
    // A save that renamed a new file over the link's path would leave a regular file here.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(blockText(opened(target).blocks[9]), "Through the link.");
}

TEST(DocxCodec, AFailedWriteIsReportedAndChangesNothing) {
    fs::path path = docxFixture();
    std::string original = fileBytes(path);
    EditDocument doc = opened(path);
    doc.blocks[9].runs[0].text = "Not written.";
    fs::path folder = path.parent_path() / "a folder.docx";
    fs::create_directory(folder);
    // Three ways to fail: the target is a folder, its parent does not exist, or it is the opened
    // file in a folder that may not be written.
    for (const fs::path& target : {folder, path.parent_path() / "missing" / "copy.docx", path}) {
        bool denied = target == path;
        if (denied) {
            if (geteuid() == 0) continue; // permissions do not hold for root
            // Read and search rights stay, so the source can still be opened and only the writing
            // is blocked.
            fs::permissions(path.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        }
        SaveResult result = DocumentCodec::save(path.string(), doc, target.string());
        // Restored before the checks so that the folder is usable again whatever they find.
        if (denied) fs::permissions(path.parent_path(), fs::perms::owner_all);
        EXPECT_FALSE(result.ok) << target;
        EXPECT_FALSE(result.error.empty()) << target;
    }
    EXPECT_EQ(fileBytes(path), original);
    EXPECT_TRUE(fs::is_directory(folder));
}

} // namespace
} // namespace editor
