/*
 * Checks that plain text survives being opened as blocks and saved again: unedited files come back
 * byte for byte, and edits keep the byte order mark and the line ends. Most tests write a fixture
 * file, open it into an EditDocument and compare its blocks or the bytes a save gives. The last
 * two cover text that cannot be opened and formatting that plain text cannot hold.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/editor/codec/tests/CodecTestSupport.h"

namespace editor {
namespace {

namespace fs = std::filesystem;
using namespace editor::testing;

fs::path fixture(const std::string& name, std::string_view bytes) { return fixtureFile(name, bytes); }

// The literal is split after the mark because a hex escape takes in every hex digit that follows,
// so the f of "first" would join \xBF.
constexpr std::string_view kBomCrlf = "\xEF\xBB\xBF" "first line\r\nsecond line\r\n\r\nlast";

TEST(TextCodec, ReadsOneBlockPerLineWithoutTheBom) {
    EditDocument doc = opened(fixture("notes.txt", kBomCrlf));
    EXPECT_EQ(doc.format, "txt");
    // Three CRLFs separate four blocks, the third of them empty. The assertion ends the test on a
    // wrong count, before the indexing below.
    ASSERT_EQ(doc.blocks.size(), 4u);
    EXPECT_EQ(blockText(doc.blocks[0]), "first line");
    EXPECT_EQ(blockText(doc.blocks[2]), "");
    EXPECT_EQ(blockText(doc.blocks[3]), "last");
    EXPECT_TRUE(doc.cannotCarry.empty());
}

TEST(TextCodec, UneditedSaveKeepsEveryByte) {
    for (std::string_view bytes : {kBomCrlf, std::string_view("a\rb\r"), std::string_view(""),
                                   std::string_view("mixed\r\nends\nhere\n")}) {
        fs::path path = fixture("same.md", bytes);
        EXPECT_EQ(savedBytes(path, opened(path)), bytes);
    }
}

TEST(TextCodec, EditsKeepBomAndLineEnds) {
    struct Case {
        const char* name;
        void (*edit)(EditDocument&);
        std::string_view want;
    };
    // Removing the last block leaves three, the third empty: two CRLFs join them, so the bytes end
    // in a CRLF with nothing after it.
    const Case cases[] = {
        {"typed word", [](EditDocument& d) { d.blocks[1].runs[0].text = "second typed line"; },
         "\xEF\xBB\xBF" "first line\r\nsecond typed line\r\n\r\nlast"},
        {"split paragraph adds a CRLF line",
         [](EditDocument& d) {
             d.blocks[0].runs[0].text = "first";
             d.blocks.insert(d.blocks.begin() + 1, Block{"b0", false, {{"line", {}}}, "", ""});
         },
         "\xEF\xBB\xBF" "first\r\nline\r\nsecond line\r\n\r\nlast"},
        {"line break inside a paragraph", [](EditDocument& d) { d.blocks[3].runs[0].text = "la\nst"; },
         "\xEF\xBB\xBF" "first line\r\nsecond line\r\n\r\nla\r\nst"},
        {"removed last line keeps the file's ending",
         [](EditDocument& d) { d.blocks.pop_back(); },
         "\xEF\xBB\xBF" "first line\r\nsecond line\r\n"},
    };
    // The fixture is written and opened afresh for each case, so no edit reaches the next one.
    for (const auto& c : cases) {
        fs::path path = fixture("edit.txt", kBomCrlf);
        EditDocument doc = opened(path);
        c.edit(doc);
        EXPECT_EQ(savedBytes(path, doc), c.want) << c.name;
    }
}

TEST(TextCodec, NonUtf8TextIsRefused) {
    fs::path path = fixture("latin1.txt", "caf\xE9\n");
    // In UTF-8 the byte E9 opens a three-byte sequence, and the line feed after it cannot continue
    // one.
    OpenResult result = DocumentCodec::open(path.string());
    EXPECT_FALSE(result.ok);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(result.error.rfind("Could not open for editing: ", 0), 0u) << result.error;
}

TEST(TextCodec, FormattingInPlainTextIsNamedAsLoss) {
    fs::path path = fixture("plain.txt", "one\ntwo\n");
    EditDocument original = opened(path);
    EditDocument edited = original;
    EXPECT_TRUE(DocumentCodec::lossFor(original, edited).empty());
    edited.blocks[1].runs[0].style.bold = true;
    EXPECT_EQ(DocumentCodec::lossFor(original, edited), std::vector<std::string>{"text formatting"});
}

} // namespace
} // namespace editor
