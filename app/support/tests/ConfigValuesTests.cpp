// One changed setting as stored: converted by key, and the changed-document
// stamp that only grows.
#include "app/support/ConfigValues.h"

#include <gtest/gtest.h>

#include <limits>

// The key chooses the conversion. max_depth needs a whole integer, so "3.5" is discarded, and a
// negative one reads back as null. Switches are true only for "true" or "1". share_changed_doc
// turns whatever is not exactly "new" into "update", and night_set_at and tts_voice keep their
// text.
TEST(ConfigValues, ConvertedByKey) {
    struct Case {
        std::string key, value;
        nlohmann::json want; // the stored value; a discarded one leaves "before"
    } cases[] = {
        {"max_depth", "3", 3},
        {"max_depth", "-1", nullptr},
        {"max_depth", "+4", 4},
        {"max_depth", "three", "before"},
        {"max_depth", "3.5", "before"},
        {"max_depth", "", "before"},
        {"reader_statusbar", "true", true},
        {"reader_statusbar", "1", true},
        {"reader_statusbar", "TRUE", false},
        {"night_pages", "yes", false},
        {"remember_closed_tabs", "0", false},
        {"always_on_top", "1", true},
        {"share_changed_doc", "new", "new"},
        {"share_changed_doc", "delete", "update"},
        {"share_changed_doc", "NEW", "update"},
        {"night_set_at", "12", "12"},
        {"tts_voice", "en-gb", "en-gb"},
        // A place is two numbers; the empty text removes it (read back as null).
        {"night_lat", "-33.5", -33.5},
        {"night_lon", "151", 151.0},
        {"night_lat", "north", "before"},
        {"night_lon", "1.5x", "before"},
        {"night_lat", "", nullptr},
    };
    for (const auto &c : cases) {
        // The old value makes the outcomes distinct: discarded input leaves "before", while a
        // removed key reads back as null because indexing creates it.
        ConfigDict cfg = {{c.key, "before"}};
        storeConfigValue(cfg, c.key, c.value, std::nullopt, 1'000'000);
        EXPECT_EQ(cfg[c.key], c.want) << c.key << "=" << c.value;
    }
}

// A page time is taken when it is above the stored stamp and at most 60000 ms ahead of the clock.
// Otherwise the result is the larger of the clock and the stored stamp plus one: stored 5000 with
// the clock at 3000 gives 5001. At the largest 64-bit value the stamp stays put, since adding one
// would overflow.
TEST(ConfigValues, TheChangedDocumentStampOnlyGrows) {
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    const std::int64_t now = 1'800'000'000'000;
    struct Case {
        const char *what;
        nlohmann::json stored; // null: absent
        std::optional<std::int64_t> at;
        std::int64_t now;
        std::int64_t want;
    } cases[] = {
        {"a newer page time is taken", 5000, 6000, now, 6000},
        {"an older page time is not", 5000, 4000, now, now},
        {"the same time is not", 5000, 5000, now, now},
        {"no page time", 5000, std::nullopt, now, now},
        {"nothing stored yet", nullptr, std::nullopt, now, now},
        {"stored text counts as 0", "5000", 6000, now, 6000},
        {"60 s ahead is still taken", 5000, now + 60000, now, now + 60000},
        {"more than 60 s ahead is not", 5000, now + 60001, now, now},
        {"a clock behind the stamp still grows it", 5000, std::nullopt, 3000, 5001},
        {"far future page time, clock behind", 5000, 900'000, 3000, 5001},
        {"a stored fraction is truncated", 5000.9, std::nullopt, 3000, 5001},
        {"the largest stamp stays", largest, std::nullopt, now, largest},
        {"the largest stamp stays with a page time", largest, now, now, largest},
    };
    for (const auto &c : cases) {
        ConfigDict cfg = ConfigDict::object();
        // Null in the table means the key is left out, not stored as null.
        if (!c.stored.is_null())
            cfg["share_changed_doc_at"] = c.stored;
        storeConfigValue(cfg, "share_changed_doc", "update", c.at, c.now);
        // get would silently convert a fraction, so the stored type is checked first.
        ASSERT_TRUE(cfg["share_changed_doc_at"].is_number_integer()) << c.what;
        EXPECT_EQ(cfg["share_changed_doc_at"].get<std::int64_t>(), c.want) << c.what;
    }
}
