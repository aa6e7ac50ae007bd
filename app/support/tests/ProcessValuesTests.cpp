/*
 * Checks how the process-wide values come about: a version and a drag mode read from small text
 * files with defaults behind them, a table filled by one call, and the raw strings of an enum.
 * Each file-based case asks for its own scratch folders, writes just the files it names and then
 * calls the reader on those folders.
 */
#include "app/support/ProcessValues.h"
#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {
// The folders are made first because an ofstream does not create them, and binary mode keeps
// blanks and line ends as given. The temporary stream closes at the end of its statement, so the
// text is in the file before the reader opens it.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
} // namespace

TEST(ProcessValues, VersionFallsThroughBlankFilesToTheSkillCopyThenTheDefault) {
    struct Case {
        std::optional<std::string> bundle, skill;
        std::string expected;
    };
    const Case cases[] = {
        {" 2.4.1\n", "9.9.9", "2.4.1"},
        {" \n\t ", "3.0.0\n", "3.0.0"},
        {std::nullopt, "3.0.1", "3.0.1"},
        {"  \n", " \n", "1.0.0"},
        {std::nullopt, std::nullopt, "1.0.0"},
    };
    for (const auto& c : cases) {
        fs::path res = qmtest::makeScratchDir("res"), home = qmtest::makeScratchDir("home");
        // A missing value writes no file, which is a different case from a blank one: " \n\t "
        // makes a file that exists and is still passed over for "3.0.0".
        if (c.bundle) writeFile(res / "VERSION", *c.bundle);
        if (c.skill) writeFile(home / ".claude/skills/_quillmar_use_bundled_engine/app/VERSION", *c.skill);
        EXPECT_EQ(readVersion(res, home), c.expected);
    }
}

TEST(ProcessValues, DragModeParsesASignedIntegerElseThree) {
    // White space around the number is ignored and a plus sign accepted, but the rest must be a
    // number as a whole: "2x" gives 3, not 2. 99999999999999 does not fit a 32-bit int and gives 3
    // as well.
    const std::pair<std::optional<std::string>, int> cases[] = {
        {"+2", 2}, {"2\n", 2}, {" -1 ", -1}, {"word", 3}, {"2x", 3},
        {"+", 3},  {"", 3},    {std::nullopt, 3}, {"99999999999999", 3},
    };
    for (const auto& [text, expected] : cases) {
        fs::path res = qmtest::makeScratchDir("drag");
        if (text) writeFile(res / "drag_mode", *text);
        EXPECT_EQ(readDragMode(res), expected) << text.value_or("(missing)");
    }
}

TEST(ProcessValues, SetProcessValuesFillsTheTable) {
    setProcessValues();
    EXPECT_EQ(kHome, qmtest::testHome().string());
    EXPECT_EQ(versionKeepNewest, 10);
    EXPECT_EQ(versionKeepDays, 90.0);
    EXPECT_FALSE(kVersion.empty());
    EXPECT_EQ(kPageWidthMax, 760.0);
    EXPECT_EQ(kEdNightInk, (QmrRGBA{0.933, 0.91, 0.871, 1}));
}

TEST(ProcessValues, RecordFeatureRawValuesRoundTrip) {
    const std::pair<RecordFeature, const char*> all[] = {
        {RecordFeature::signin, "signin"}, {RecordFeature::open, "open"},
        {RecordFeature::sync, "sync"},     {RecordFeature::save, "save"},
        {RecordFeature::share, "share"},   {RecordFeature::export_, "export"},
    };
    for (const auto& [feature, raw] : all) {
        EXPECT_STREQ(rawValue(feature), raw);
        EXPECT_EQ(recordFeature(raw), feature);
    }
    EXPECT_EQ(recordFeature("Open"), std::nullopt);
    EXPECT_EQ(recordFeature(""), std::nullopt);
}
