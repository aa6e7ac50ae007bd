// The Ask window's fill for a folder or a document: which files are listed,
// in what order, how many are counted, and names that could end the page's
// script reaching it as inert text.
#include "app/shell/AskPage.h"
#include "app/shell/CompareIntakePage.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {

TEST(AskPageFill, AFolderListsItsFirst300DocumentsWithoutRegardToCase) {
    const fs::path dir = qmtest::makeScratchDir("ask-fill");
    for (int i = 0; i < 450; ++i) {
        // Alternating letter case, so a plain byte order would put every
        // upper-case name first.
        char name[32];
        std::snprintf(name, sizeof name, "%c%03d.%s", i % 2 ? 'D' : 'd', i, i % 3 ? "pdf" : "DOCX");
        std::ofstream(dir / name) << "x";
    }
    for (int i = 0; i < 20; ++i) std::ofstream(dir / ("photo" + std::to_string(i) + ".jpg")) << "x";
    std::ofstream(dir / ".hidden.pdf") << "x";
    fs::create_directories(dir / "sub.pdf");

    const AskPageFill fill = askFill(dir.string() + "/", "");
    EXPECT_TRUE(fill.isFolder);
    EXPECT_EQ(fill.name, dir.filename().string());
    EXPECT_EQ(fill.count, 450); // not the folder named like a document
    ASSERT_EQ(fill.files.size(), 300u);
    EXPECT_EQ(fill.files[0].name, "d000.DOCX");
    EXPECT_EQ(fill.files[0].type, "DOCX");
    EXPECT_EQ(fill.files[1].name, "D001.pdf");
    EXPECT_EQ(fill.files[1].type, "PDF");
    EXPECT_EQ(fill.files[299].name, "D299.pdf");
    EXPECT_FALSE(fill.autoQuestion);
}

TEST(AskPageFill, ADocumentHasNoFilesAndItsNameAndQuestionStayInert) {
    const fs::path dir = qmtest::makeScratchDir("ask-fill-doc");
    const fs::path doc = dir / "a</script><script>alert(1)</script>.pdf";
    std::ofstream(doc) << "x";
    const AskPageFill fill = askFill(doc.string(), "Is </script> safe?");
    EXPECT_FALSE(fill.isFolder);
    EXPECT_TRUE(fill.files.empty());
    EXPECT_EQ(fill.count, 0);
    ASSERT_TRUE(fill.autoQuestion);
    const std::string page = askPage(fill);
    EXPECT_NE(page.find("ISFOLDER=false,FILES=[],COUNT=0,"), std::string::npos);
    const size_t script = page.find("<script>");
    EXPECT_EQ(page.find("</script>", script), page.rfind("</script>")) << "only the page's own end tag";
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
}

// A desktop without a colour emoji font draws an emoji as an empty box, so
// the pages draw their small pictures themselves.
TEST(AskPageFill, PagesUseNoEmojiTheDesktopMayHaveNoFontFor) {
    const std::regex emojiEntity("&#(1[0-9]{5}|x1F[0-9A-Fa-f]{3});");
    for (const std::string &page : {askHTMLTemplate(), kCompareIntakeHTML}) {
        // The emoji planes are four UTF-8 bytes long, led by F0 9F.
        EXPECT_EQ(page.find("\xF0\x9F"), std::string::npos);
        EXPECT_FALSE(std::regex_search(page, emojiEntity));
    }
}

} // namespace
