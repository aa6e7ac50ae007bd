#include "app/support/OpenExts.h"

#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(OpenExts, ExtensionIsTheLastDotOfTheLastComponentLowerCased) {
    struct {
        const char* path;
        const char* ext;
    } cases[] = {
        {"/a/Report.PDF", "pdf"},
        {"/a/archive.tar.GZ", "gz"},
        {"/a.b/notes", ""},          // the dot is in a folder name
        {"/a/notes.", ""},           // a trailing dot
        {"/a/.pdf", "pdf"},          // the text after the last dot, hidden or not
        {"/a/Deck.key/", "key"},     // trailing slashes ignored
        {"relative/Sheet.XlSx", "xlsx"},
        {"", ""},
        {"/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenExts::extensionOf(c.path), c.ext) << c.path;
}

TEST(OpenExts, ReaderTestRefusesExistingFoldersOnlyAndGridTestLooksAtTheNameOnly) {
    fs::path dir = qmtest::makeScratchDir("exts");
    fs::create_directories(dir / "Bundle.pdf");
    fs::create_directories(dir / "Export.csv");
    std::ofstream(dir / "real.Docx") << "x";

    struct {
        fs::path path;
        bool reader, handoff, grid, folder;
    } cases[] = {
        {dir / "real.Docx", true, false, false, false},
        {dir / "missing.pdf", true, false, false, false},  // a missing path passes the folder half
        {dir / "Bundle.pdf", false, false, false, true},   // a folder is never a reader document
        {dir / "Export.csv", false, false, true, true},    // the grid test ignores folders
        {dir / "book.XLSM", false, true, false, false},
        {dir / "page.html", false, false, false, false},
        {dir / "table.tab", false, false, true, false},
    };
    for (const auto& c : cases) {
        const std::string p = c.path.string();
        EXPECT_EQ(OpenExts::isReaderDoc(p), c.reader) << p;
        EXPECT_EQ(OpenExts::isReaderDoc(p, OpenExts::handoffExts()), c.handoff) << p;
        EXPECT_EQ(OpenExts::isGridDoc(p), c.grid) << p;
        EXPECT_EQ(OpenExts::isDirectory(p), c.folder) << p;
    }
}
