/*
 * Checks that RTF and Office Open XML input come out as plain text, with markup, metadata and
 * hidden parts left out. The RTF test feeds strings straight to the converter, while the Word test
 * writes small files to a scratch directory and reads them back by path.
 */
#include "platform/FileIO.h"
#include "platform/archive/ZipReader.h"
#include "platform/testing/TestHome.h"
#include "platform/text/RtfText.h"
#include "platform/text/WordText.h"

#include <gtest/gtest.h>

using namespace platform::text;

TEST(RtfText, BodyTextWithoutTablesAndWithDecodedCharacters) {
    // The font and colour tables, the generator, the title and the page header must leave no trace
    // in the result.
    const char* rtf = R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0 Times;}}{\colortbl;\red0\green0\blue0;})"
                      R"({\*\generator Writer;}{\info{\title Secret Title}})"
                      R"(\pard Caf\'e9 au lait\par )"
                      R"(Tab\tab here \{braces\} \\ \u8364?uro\par )"
                      R"({\header Page header}Last\line line})";
    auto text = rtfPlainText(rtf);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Caf\u00e9 au lait\nTab\there {braces} \\ \u20acuro\nLast\nline");
    EXPECT_FALSE(rtfPlainText("plain text"));
    // The two escaped bytes after the character are its fallback; only the B that follows is text.
    EXPECT_EQ(*rtfPlainText(R"({\rtf1\uc2 A\u233\'65\'65B})"), "A\u00e9B") << "\\uc2 drops two fallback bytes";
    EXPECT_EQ(*rtfPlainText(R"({\rtf1\ansicpg1251 \'cf\'f0\'e8})"), "\u041f\u0440\u0438");
}

TEST(WordText, DocxParagraphsRtfAndUnknownFiles) {
    auto dir = qmtest::makeScratchDir("word");
    std::string docx = (dir / "memo.docx").string();
    // The empty paragraph still yields a line feed, and so does the last one, whose field
    // instruction is dropped; hence the two line feeds at the end.
    std::string body = R"(<?xml version="1.0"?><w:document xmlns:w="x"><w:body>)"
                       R"(<w:p><w:r><w:t>First</w:t></w:r><w:r><w:t xml:space="preserve"> para</w:t></w:r></w:p>)"
                       R"(<w:p/><w:p><w:r><w:t>A</w:t><w:tab/><w:t>B</w:t><w:br/><w:t>C &amp; D</w:t></w:r></w:p>)"
                       R"(<w:p><w:r><w:instrText>HIDDEN</w:instrText></w:r></w:p></w:body></w:document>)";
    ASSERT_TRUE(platform::archive::writeZip(docx, {{"word/document.xml", body}}));
    EXPECT_EQ(wordDocumentText(docx), "First para\n\nA\tB\nC & D\n\n");

    // The content decides here, not the name: RTF saved as .doc is read as RTF.
    std::string rtfNamedDoc = (dir / "old.doc").string();
    platform::FileIO::writeAtomic(rtfNamedDoc, R"({\rtf1 Hello\par World})");
    EXPECT_EQ(wordDocumentText(rtfNamedDoc), "Hello\nWorld");

    std::string junk = (dir / "junk.docx").string();
    platform::FileIO::writeAtomic(junk, "neither zip nor word");
    EXPECT_FALSE(wordDocumentText(junk));
    EXPECT_FALSE(wordDocumentText((dir / "missing.docx").string()));
}
