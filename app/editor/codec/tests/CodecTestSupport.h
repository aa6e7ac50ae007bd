#pragma once
// Helpers shared by the codec tests: files in a scratch folder, opening and
// saving through DocumentCodec with the failures reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/editor/codec/BlockSplice.h"
#include "app/editor/codec/DocumentCodec.h"
#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

namespace editor::testing {

inline std::filesystem::path fixtureFile(const std::string& name, std::string_view bytes) {
    std::filesystem::path path = qmtest::makeScratchDir("codec") / name;
    EXPECT_TRUE(platform::FileIO::writeAtomic(path, bytes).ok);
    return path;
}

inline EditDocument opened(const std::filesystem::path& path) {
    OpenResult result = DocumentCodec::open(path.string());
    EXPECT_TRUE(result.ok) << result.error;
    return result.document;
}

inline std::string fileBytes(const std::filesystem::path& path) {
    return platform::FileIO::read(path).value_or("<unreadable>");
}

// Saves in place and gives the file's new bytes.
inline std::string savedBytes(const std::filesystem::path& path, const EditDocument& edited) {
    SaveResult result = DocumentCodec::save(path.string(), edited, path.string());
    EXPECT_TRUE(result.ok) << result.error;
    return fileBytes(path);
}

// The index of the block whose text starts with `start`.
inline size_t blockStarting(const EditDocument& doc, std::string_view start) {
    for (size_t i = 0; i < doc.blocks.size(); ++i)
        if (blockText(doc.blocks[i]).rfind(start, 0) == 0) return i;
    ADD_FAILURE() << "no block starts with " << start;
    return 0;
}

inline std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Every editable block of `edited` reads back with the same text, styles and
// alignment; locked blocks read back locked with their text.
inline void expectReadsBackAs(const EditDocument& reread, const EditDocument& edited) {
    ASSERT_EQ(reread.blocks.size(), edited.blocks.size());
    for (size_t i = 0; i < edited.blocks.size(); ++i) {
        const Block& want = edited.blocks[i];
        const Block& got = reread.blocks[i];
        EXPECT_EQ(got.locked, want.locked) << "block " << i;
        EXPECT_EQ(blockText(got), blockText(want)) << "block " << i;
        if (!want.locked) {
            // RTF writes the default alignment as an explicit left one.
            auto align = [](const std::string& a) { return a.empty() ? std::string("left") : a; };
            EXPECT_EQ(align(got.align), align(want.align)) << "block " << i;
            auto gotRuns = normalizedRuns(got.runs), wantRuns = normalizedRuns(want.runs);
            ASSERT_EQ(gotRuns.size(), wantRuns.size()) << "block " << i << ": " << blockText(want);
            for (size_t r = 0; r < wantRuns.size(); ++r) {
                const TextStyle &g = gotRuns[r].style, &w = wantRuns[r].style;
                EXPECT_EQ(g.bold, w.bold) << "block " << i << " run " << r;
                EXPECT_EQ(g.italic, w.italic) << "block " << i << " run " << r;
                EXPECT_EQ(g.underline, w.underline) << "block " << i << " run " << r;
                EXPECT_EQ(g.font, w.font) << "block " << i << " run " << r;
                EXPECT_EQ(g.sizePt, w.sizePt) << "block " << i << " run " << r;
                EXPECT_EQ(lower(g.color), lower(w.color)) << "block " << i << " run " << r;
            }
        }
    }
}

} // namespace editor::testing
