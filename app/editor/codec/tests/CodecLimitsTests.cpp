// The readers' ceilings: how deep a document may nest, how large the part the
// editor holds may inflate, and DOCX packages that could be read but never
// saved into. Each is refused at open with a sentence, before any edit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "app/editor/codec/FormatCodecs.h"
#include "app/editor/codec/tests/CodecTestSupport.h"
#include "platform/archive/ZipReader.h"
#include "platform/testing/WordFixture.h"
#include "platform/testing/ZipBytes.h"

namespace editor {
namespace {

namespace fs = std::filesystem;
using namespace editor::testing;
using formats::kMaxNesting;

const std::string kTooDeep =
    "Could not open for editing: this document nests its content too deeply to edit here";

// An RTF document `depth` groups deep in all (its own group included), with
// text at the bottom.
std::string nestedRtf(size_t depth) {
    return "{\\rtf1\\ansi " + std::string(depth - 1, '{') + "deep text" +
           std::string(depth - 1, '}') + "}";
}

// A DOCX body paragraph whose text lies `runs` runs deep.
std::string nestedRunParagraph(size_t runs) {
    std::string p = "<w:p>";
    for (size_t i = 0; i < runs; ++i)
        p += "<w:r>";
    p += "<w:t>deep text</w:t>";
    for (size_t i = 0; i < runs; ++i)
        p += "</w:r>";
    return p + "</w:p>";
}

fs::path docxWith(const std::string &name, const std::vector<std::string> &blocks) {
    fs::path path = qmtest::makeScratchDir("limits") / name;
    EXPECT_TRUE(qmtest::writeDocxFixture(path, blocks));
    return path;
}

TEST(CodecLimits, DeepRtfNestingIsRefusedWithTheSentence) {
    struct Case {
        const char *name;
        std::string bytes;
        bool opens;
    };
    const Case cases[] = {
        {"shallow.rtf", nestedRtf(40), true},
        {"at the limit.rtf", nestedRtf(kMaxNesting), true},
        {"one past.rtf", nestedRtf(kMaxNesting + 1), false},
        {"never closed.rtf", "{\\rtf1 " + std::string(kMaxNesting * 4, '{') + "text", false},
        // The probe's file: sixteen megabytes of opening braces.
        {"sixteen megabytes.rtf", "{\\rtf1 " + std::string(size_t(16) << 20, '{'), false},
    };
    for (const Case &c : cases) {
        OpenResult result = DocumentCodec::open(fixtureFile(c.name, c.bytes).string());
        EXPECT_EQ(result.ok, c.opens) << c.name << ": " << result.error;
        if (c.opens) {
            ASSERT_FALSE(result.document.blocks.empty()) << c.name;
            EXPECT_NE(blockText(result.document.blocks[0]).find("deep text"), std::string::npos)
                << c.name;
        } else {
            EXPECT_EQ(result.error, kTooDeep) << c.name;
        }
    }
}

TEST(CodecLimits, DeepDocxNestingIsRefusedWithTheSentence) {
    struct Case {
        const char *name;
        size_t runs;
        bool opens;
    };
    // The paragraph lies three elements down (document, body, paragraph);
    // each run and the text element add one.
    const Case cases[] = {
        {"shallow.docx", 40, true},
        {"at the limit.docx", kMaxNesting - 4, true},
        {"one past.docx", kMaxNesting - 3, false},
        {"a million runs.docx", 1'000'000, false}, // eleven megabytes, under the size ceiling
    };
    for (const Case &c : cases) {
        auto blocks = qmtest::docxFixtureBlocks();
        blocks.insert(blocks.begin(), nestedRunParagraph(c.runs));
        OpenResult result = DocumentCodec::open(docxWith(c.name, blocks).string());
        EXPECT_EQ(result.ok, c.opens) << c.name << ": " << result.error;
        if (c.opens) {
            ASSERT_FALSE(result.document.blocks.empty()) << c.name;
            EXPECT_EQ(blockText(result.document.blocks[0]), "deep text") << c.name;
        } else {
            EXPECT_EQ(result.error, kTooDeep) << c.name;
        }
    }
}

TEST(CodecLimits, AMainPartThatInflatesPastTheCeilingIsRefused) {
    // Forty megabytes of white space between two paragraphs: a small file.
    auto blocks = qmtest::docxFixtureBlocks();
    blocks[0] += std::string(size_t(40) << 20, ' ');
    fs::path honest = docxWith("bomb.docx", blocks);
    std::string bytes = fileBytes(honest);
    ASSERT_LT(bytes.size(), size_t(1) << 20);
    OpenResult result = DocumentCodec::open(honest.string());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error,
              "Could not open for editing: this document's text is too large to edit here");

    // The same member with its headers claiming a few kilobytes: inflating
    // stops at the claim.
    size_t central = qmtest::zipCentralEntry(bytes, "word/document.xml");
    size_t local = qmtest::zipLe32(bytes, central + 42);
    qmtest::putZipLe32(bytes, central + 24, 4096);
    qmtest::putZipLe32(bytes, local + 22, 4096);
    fs::path forged = fixtureFile("forged bomb.docx", bytes);
    result = DocumentCodec::open(forged.string());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Could not open for editing: the document's package is damaged");
    auto read =
        platform::archive::readZipMemberChecked(bytes, "word/document.xml", size_t(64) << 20);
    EXPECT_FALSE(read.bytes);
    EXPECT_EQ(read.fault, platform::archive::ZipMemberFault::damaged);
}

// A package whose main part reads well but with one other member damaged:
// before, it opened for editing and then every save failed.
TEST(CodecLimits, ADocxThatCouldNotBeSavedIntoIsRefusedBeforeAnyEdit) {
    std::string sound = fileBytes(docxWith("sound.docx", qmtest::docxFixtureBlocks()));
    struct Case {
        const char *name;
        const char *target; // the member damaged
        const char *member; // as the sentence names it
        std::function<void(std::string &, size_t central)> damage;
    };
    const Case cases[] = {
        {"bad checksum.docx", "word/comments.xml", "word/comments.xml",
         [](std::string &zip, size_t central) {
             uint32_t wrong = qmtest::zipLe32(zip, central + 16) ^ 0x5a5a5a5a;
             qmtest::putZipLe32(zip, central + 16, wrong);
             qmtest::putZipLe32(zip, qmtest::zipLe32(zip, central + 42) + 14, wrong);
         }},
        {"directory points astray.docx", "word/header1.xml", "word/header1.xml",
         [](std::string &zip, size_t central) {
             qmtest::putZipLe32(zip, central + 42, qmtest::zipLe32(zip, central + 42) + 7);
         }},
        {"directory disagrees.docx", "word/media/image1.png", "its table of contents",
         [](std::string &zip, size_t central) {
             zip[central + 12] ^= 1; /* the time it records */
         }},
    };
    for (const Case &c : cases) {
        std::string bytes = sound;
        c.damage(bytes, qmtest::zipCentralEntry(bytes, c.target));
        // The main part itself still reads: only a whole-package check sees it.
        ASSERT_TRUE(platform::archive::readZipMemberFrom(bytes, "word/document.xml")) << c.name;
        fs::path path = fixtureFile(c.name, bytes);
        OpenResult result = DocumentCodec::open(path.string());
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.error,
                  std::string(
                      "Could not open for editing: part of this document's package is damaged (") +
                      c.member +
                      "), so edits could not be saved into it; it can still be read here")
            << c.name;
        EXPECT_EQ(fileBytes(path), bytes) << c.name;
    }
    EXPECT_TRUE(DocumentCodec::open(fixtureFile("sound again.docx", sound).string()).ok);
}

} // namespace
} // namespace editor
