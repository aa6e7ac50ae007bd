/*
 * Checks reading and writing of RTF through DocumentCodec, where a paragraph's look can depend on
 * settings made before it. Tests write a fixture or a short literal to a scratch file, open it,
 * edit blocks by index and save. They then compare both the file's bytes, to show that the rest
 * was left alone, and the document read back, to show that the edit and the inherited styles came
 * through. The grouped form that word processors write has its own test at the end.
 */
#include <gtest/gtest.h>

#include "app/editor/codec/tests/CodecTestSupport.h"
#include "platform/testing/WordFixture.h"

namespace editor {
namespace {

namespace fs = std::filesystem;
using namespace editor::testing;

fs::path rtfFile(const std::string& name = "letter.rtf", const std::string& bytes = qmtest::rtfFixture()) {
    return fixtureFile(name, bytes);
}

// The text between two markers of the fixture, for checking what stayed.
std::string between(const std::string& s, const std::string& from, const std::string& to) {
    // The result includes `from` and stops before the first `to` that follows it: in "one two\par
    // three", from "two" to "\par" gives "two".
    auto a = s.find(from);
    auto b = s.find(to, a == std::string::npos ? 0 : a);
    if (a == std::string::npos || b == std::string::npos) return "<missing>";
    return s.substr(a, b - a);
}

TEST(RtfCodec, ReadsStyledParagraphsAndLocksPictureAndTable) {
    EditDocument doc = opened(rtfFile());
    EXPECT_EQ(doc.format, "rtf");
    EXPECT_TRUE(doc.cannotCarry.empty());
    ASSERT_EQ(doc.blocks.size(), 6u);
    EXPECT_EQ(blockText(doc.blocks[0]), "Plain opening paragraph.");
    EXPECT_EQ(doc.blocks[0].runs[0].style.font, "Times New Roman");
    EXPECT_EQ(doc.blocks[0].runs[0].style.sizePt, 12);

    const Block& title = doc.blocks[1];
    EXPECT_EQ(title.align, "center");
    ASSERT_EQ(title.runs.size(), 1u);
    EXPECT_TRUE(title.runs[0].style.bold);
    EXPECT_EQ(title.runs[0].style.font, "Arial");

    const Block& mixed = doc.blocks[2];
    EXPECT_EQ(blockText(mixed), "Text with red and struck words.");
    // The struck words carry the same visible style as the text beside them, so they share its
    // run: the text before, the red word and the rest make three.
    ASSERT_EQ(mixed.runs.size(), 3u) << "struck text differs only in what the editor does not show";
    EXPECT_EQ(mixed.runs[1].text, "red");
    EXPECT_EQ(mixed.runs[1].style.color, "#c00000");
    EXPECT_FALSE(mixed.runs[0].style.bold) << "\\b0 ended the bold of the title";

    EXPECT_TRUE(doc.blocks[3].locked);
    EXPECT_EQ(doc.blocks[3].lockedLabel, "Picture");
    EXPECT_TRUE(doc.blocks[4].locked);
    EXPECT_EQ(doc.blocks[4].lockedLabel, "Table");
    EXPECT_EQ(blockText(doc.blocks[4]), "Cell A\tCell B");
    // The fixture spells the accented letter as the escape \'e9, and the reader has to turn it
    // into the character.
    EXPECT_EQ(blockText(doc.blocks[5]), "Caf\u00e9 closing line.");
}

TEST(RtfCodec, UneditedSaveKeepsEveryByte) {
    // The short texts cover a last paragraph without a paragraph mark and a group that opens in
    // one paragraph and closes in the next.
    for (const std::string& bytes : {qmtest::rtfFixture(), std::string("{\\rtf1 Hello\\par World}"),
                                     std::string("{\\rtf1{\\b one\\par two}\\par three}")}) {
        fs::path path = rtfFile("same.rtf", bytes);
        EXPECT_EQ(savedBytes(path, opened(path)), bytes);
    }
}

TEST(RtfCodec, AnEditChangesOnlyItsParagraph) {
    const std::string fixture = qmtest::rtfFixture();
    // Everything before \viewkind4. Edits that need no new font or colour must leave it byte for
    // byte.
    const std::string header = fixture.substr(0, fixture.find("\\viewkind4"));
    struct Case {
        const char* name;
        size_t block;
        void (*edit)(Block&);
        std::string wantHeader; // "" for the fixture's header
        std::vector<std::string> writes;
    };
    // Table entries count from 0, and the colour table starts with an empty one: black is 1,
    // #c00000 (red 192) is 2, and the added #008000 (green 128) becomes \cf3. The upper-case
    // #C00000 must find entry 2 as well. Characters beyond ASCII are written as signed 16-bit
    // units: U+1F600 is the pair D83D DE00, that is 55357 and 56832, and subtracting 65536 gives
    // -10179 and -8704.
    const Case cases[] = {
        {"typed word keeps the strike of the run it lands in", 2,
         [](Block& b) { b.runs[2].text = " and {braced} struck words."; }, "", {"\\strike", "\\{braced\\}"}},
        {"bold run", 0,
         [](Block& b) {
             // Splits the run into two with the same style, so bold is the only difference between
             // them.
             b.runs.push_back(b.runs[0]);
             b.runs[0].text = "Plain ";
             b.runs[1].text = "opening paragraph.";
             b.runs[1].style.bold = true;
         },
         "", {"\\b\\i0"}},
        {"new colour adds one table entry", 5, [](Block& b) { b.runs[0].style.color = "#008000"; },
         "{\\colortbl;\\red0\\green0\\blue0;\\red192\\green0\\blue0;\\red0\\green128\\blue0;}", {"\\cf3"}},
        {"known colour adds none", 0, [](Block& b) { b.runs[0].style.color = "#C00000"; }, "", {"\\cf2"}},
        {"new font adds one table entry", 0, [](Block& b) { b.runs[0].style.font = "Georgia"; },
         "{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}{\\f1\\fswiss\\fcharset0 Arial;}{\\f2\\fnil\\fcharset0 Georgia;}}",
         {"\\f2"}},
        {"centred paragraph", 5, [](Block& b) { b.align = "center"; }, "", {"\\qc"}},
        {"title no longer centred", 1, [](Block& b) { b.align = "left"; }, "", {"\\ql"}},
        {"characters beyond ASCII", 5, [](Block& b) { b.runs[0].text = "Caf\u00e9 \u2014 \U0001F600\ttab"; }, "",
         {"\\u233?", "\\u8212?", "\\u-10179?\\u-8704?", "\\tab "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = rtfFile();
        EditDocument doc = opened(path);
        c.edit(doc.blocks[c.block]);
        SaveResult result = DocumentCodec::save(path.string(), doc, path.string());
        ASSERT_TRUE(result.ok) << result.error;
        std::string after = fileBytes(path);
        if (c.wantHeader.empty()) {
            // No new table entry was needed, so the file must still begin with the fixture's
            // header.
            EXPECT_EQ(after.substr(0, header.size()), header);
        } else {
            EXPECT_NE(after.find(c.wantHeader), std::string::npos) << after;
        }
        for (const auto& piece : c.writes) EXPECT_NE(after.find(piece), std::string::npos) << piece << "\n" << after;
        // Every other paragraph keeps its bytes.
        const char* markers[] = {"Plain opening", "Centred bold", "Text with", "{\\pict", "\\trowd", "Caf\\'e9"};
        // The markers stand in block order, so i is also the block's index. When block 2 is
        // edited, markers 1 and 2 are skipped and 0, 3, 4 and 5 are compared, each up to the next
        // \par.
        for (size_t i = 0; i < std::size(markers); ++i) {
            if (i == c.block) continue;
            std::string from = markers[i];
            std::string to = i + 1 < std::size(markers) ? markers[i + 1] : "}";
            if (i + 1 == c.block) continue; // the next one's opening words are rewritten too
            EXPECT_EQ(between(after, from, "\\par"), between(fixture, from, "\\par")) << from;
            (void)to;
        }
        expectReadsBackAs(result.reread, doc);
    }
}

TEST(RtfCodec, ParagraphsAfterAnEditKeepTheirInheritedLook) {
    // The second paragraph sets Arial and centring for itself with words at
    // its own level; the third inherits Arial from them.
    fs::path path = rtfFile();
    EditDocument doc = opened(path);
    // The test means something only if this paragraph starts out in Arial, so it stops here
    // otherwise.
    ASSERT_EQ(doc.blocks[2].runs[0].style.font, "Arial");
    doc.blocks[1].runs[0].text = "A new title";
    doc.blocks[1].runs[0].style.font = "Times New Roman";
    doc.blocks.erase(doc.blocks.begin()); // and the first paragraph, which set the size, is removed
    // After the erase the title is block 0 and the mixed paragraph block 1, whose style is copied
    // here. Inserting at 1 moves the mixed paragraph back to 2.
    Block added{"", false, {{"Added after the title", doc.blocks[1].runs[0].style}}, "", ""};
    doc.blocks.insert(doc.blocks.begin() + 1, added);
    SaveResult result = DocumentCodec::save(path.string(), doc, path.string());
    ASSERT_TRUE(result.ok) << result.error;
    expectReadsBackAs(result.reread, doc);
    // The title before it is now in Times New Roman and the paragraph that set the size is gone,
    // so both values hold only if the save carries them over.
    EXPECT_EQ(result.reread.blocks[2].runs[0].style.font, "Arial");
    EXPECT_EQ(result.reread.blocks[2].runs[0].style.sizePt, 12);
}

TEST(RtfCodec, LastParagraphWithoutParagraphMarkGetsOneWhenFollowed) {
    // "World" is ended by the closing brace alone, yet counts as a paragraph.
    fs::path path = rtfFile("short.rtf", "{\\rtf1\\ansi Hello\\par World}");
    EditDocument doc = opened(path);
    ASSERT_EQ(doc.blocks.size(), 2u);
    doc.blocks.push_back({"", false, {{"Again", doc.blocks[1].runs[0].style}}, "", ""});
    SaveResult result = DocumentCodec::save(path.string(), doc, path.string());
    ASSERT_TRUE(result.ok) << result.error;
    expectReadsBackAs(result.reread, doc);
    // The missing mark has to go right after "World", or the new text would join that paragraph;
    // the bytes before it stay as they were.
    EXPECT_EQ(fileBytes(path).rfind("{\\rtf1\\ansi Hello\\par World\\par ", 0), 0u) << fileBytes(path);
}

TEST(RtfCodec, NotRtfIsRefused) {
    // The content decides, not the file name's extension.
    OpenResult result = DocumentCodec::open(rtfFile("fake.rtf", "plain words").string());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.rfind("Could not open for editing: ", 0), 0u) << result.error;
}

TEST(RtfCodec, EditInsidePictureIsNamed) {
    fs::path path = rtfFile();
    EditDocument original = opened(path);
    EditDocument edited = original;
    // Block 4 is the locked table, hence the name expected below.
    edited.blocks[4].runs[0].text = "Cell A changed";
    EXPECT_EQ(DocumentCodec::lossFor(original, edited), std::vector<std::string>{"tables"});
}

} // namespace
} // namespace editor

namespace editor {
namespace {

// RTF as word processors write it: every run in its own group, the paragraph
// mark inside the last one, paragraph settings repeated on each paragraph.
TEST(RtfCodec, GroupedRunsAndParagraphMarksInsideGroups) {
    // The first paragraph is spread over three groups, the last holding only the paragraph mark;
    // in the second paragraph the mark shares a group with the text.
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Calibri;}}{\\*\\listtable}\n"
        "\\pard\\plain \\ltrpar\\ql \\sa160\\itap0 \\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\fs22\\lang1033 "
        "{\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\insrsid1 Hello }{\\rtlch\\fcs1 \\ltrch\\fcs0 \\b\\insrsid1 world}"
        "{\\rtlch\\fcs1 \\ltrch\\fcs0 \\insrsid1 \\par }\n"
        "\\pard\\plain \\ltrpar\\qc \\sa160\\itap0 \\fs22 {\\rtlch\\fcs1 \\ltrch\\fcs0 \\insrsid1 Second\\par }\n}";
    fs::path path = rtfFile("word.rtf", rtf);
    EditDocument doc = opened(path);
    // Line ends in RTF source are not text, so the one before the final brace must not make a
    // third block.
    ASSERT_EQ(doc.blocks.size(), 2u);
    EXPECT_FALSE(doc.blocks[0].locked);
    EXPECT_EQ(blockText(doc.blocks[0]), "Hello world");
    // The group with only the mark adds no run, and bold ends with the group that set it.
    ASSERT_EQ(doc.blocks[0].runs.size(), 2u);
    EXPECT_TRUE(doc.blocks[0].runs[1].style.bold);
    // \fs22 counts half-points, which is 11 pt; it is set outside the groups and inherited by
    // them.
    EXPECT_EQ(doc.blocks[0].runs[1].style.sizePt, 11);
    EXPECT_EQ(doc.blocks[1].align, "center");
    EXPECT_EQ(savedBytes(path, doc), rtf);

    // One edit changes text inside the bold group, the other restyles a run whose group also holds
    // the \par, so rewriting it must not lose the paragraph's end.
    doc.blocks[0].runs[1].text = "there";
    doc.blocks[1].runs[0].style.italic = true;
    SaveResult result = DocumentCodec::save(path.string(), doc, path.string());
    ASSERT_TRUE(result.ok) << result.error;
    expectReadsBackAs(result.reread, doc);
    EXPECT_EQ(result.reread.blocks[1].align, "center");
}

} // namespace
} // namespace editor
