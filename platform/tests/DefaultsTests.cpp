/*
 * Checks a key-value store kept in a file, mostly by writing through one Defaults object and
 * reading through a fresh one on the same path, so that a value can only have come from the file.
 * The last test swaps the process-wide store and has to put it back.
 */
#include "platform/Defaults.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Defaults, ValuesPersistAcrossInstancesAndTypedReadersFallBack) {
    auto file = Paths::configHome() / "Quillmar" / "persist.json";
    {
        // This scope ends the writing object before the next one opens the file.
        Defaults d(file);
        EXPECT_TRUE(d.set("flag", true));
        EXPECT_TRUE(d.set("count", 7));
        EXPECT_TRUE(d.set("name", "top-right"));
    }
    Defaults again(file);
    EXPECT_TRUE(again.boolValue("flag"));
    EXPECT_EQ(again.intValue("count"), 7);
    EXPECT_EQ(again.stringValue("name"), "top-right");
    EXPECT_EQ(again.stringValue("count", "fallback"), "fallback") << "wrong type gives the fallback";
    EXPECT_EQ(again.intValue("missing", -1), -1);
    EXPECT_TRUE(again.remove("flag"));
    EXPECT_FALSE(Defaults(file).get("flag").has_value());
}

// A file that does not parse counts as an empty store, and the next set replaces it with one that
// a new object can read.
TEST(Defaults, UnreadableFileStartsEmpty) {
    auto file = Paths::configHome() / "Quillmar" / "broken.json";
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(FileIO::writeAtomic(file, "{not json").ok);
    Defaults d(file);
    EXPECT_FALSE(d.get("anything"));
    EXPECT_TRUE(d.set("k", 1));
    EXPECT_EQ(Defaults(file).intValue("k"), 1);
}

TEST(Defaults, SuiteReplacesTheStandardStoreAndCannotEscapeItsFolder) {
    Defaults::standard().set("where", "standard");
    auto suite = Defaults::suite("../../capture run");
    EXPECT_EQ(suite->file().parent_path(), Paths::defaultsFile().parent_path() / "suites");
    Defaults::replaceStandard(suite);
    EXPECT_FALSE(Defaults::standard().get("where"));
    Defaults::standard().set("where", "suite");
    // Null brings back the usual store with its "where" untouched; the suite stays usable through
    // the test's own pointer.
    Defaults::replaceStandard(nullptr);
    EXPECT_EQ(Defaults::standard().stringValue("where"), "standard");
    EXPECT_EQ(suite->stringValue("where"), "suite");
}
