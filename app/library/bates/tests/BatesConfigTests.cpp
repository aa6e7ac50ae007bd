/*
 * Pins down the parts of a Bates setup that need no folder or PDF: how a number becomes a label,
 * which settings enter the settings hash, how positions map to their stored strings, and which
 * prefixes are refused. The expected values are literals, so a change in padding, hash input or
 * raw names fails here.
 */
#include "app/library/bates/BatesConfig.h"

#include <gtest/gtest.h>

TEST(BatesConfig, LabelsPadTheNumberAndNeverCutIt) {
    // The pad is a minimum width: 42 at pad 6 gives 000042, while 1234567 already has seven digits
    // and stays whole. A pad of 0 or below adds nothing.
    struct Case {
        std::string prefix;
        std::int64_t pad;
        std::int64_t n;
        const char* label;
    } cases[] = {
        {"ABC", 6, 1, "ABC000001"},
        {"ABC", 6, 42, "ABC000042"},
        {"ABC", 6, 1234567, "ABC1234567"},
        {"P", 0, 7, "P7"},
        {"P", -1, 7, "P7"},
        {"P", 1, 70, "P70"},
        {"P", 2, 7, "P07"},
        {"", 4, 12, "0012"},
        {"SMITH-", 3, INT64_MAX, "SMITH-9223372036854775807"},
        {"X", 1000000, 5, "X00000000000000000000000000000005"}, // capped at 32 digits
    };
    for (const auto& c : cases) {
        BatesConfig config;
        config.prefix = c.prefix;
        config.pad = c.pad;
        EXPECT_EQ(config.label(c.n), c.label) << c.prefix << " pad " << c.pad << " n " << c.n;
    }
}

TEST(BatesConfig, FingerprintCoversTheRecordedSettingsOnly) {
    BatesConfig defaults;
    EXPECT_EQ(defaults.settingsHash(), "f349b472");

    // Applies one change to a fresh default config, so each hash differs from the default one by
    // that setting alone.
    auto with = [](auto change) {
        BatesConfig c;
        change(c);
        return c.settingsHash();
    };
    // Not part of it.
    EXPECT_EQ(with([](BatesConfig& c) { c.start = 501; }), "f349b472");
    EXPECT_EQ(with([](BatesConfig& c) { c.halo = false; }), "f349b472");
    // Sizes count as whole numbers: 10.9 hashes like the default 10, and 24.99 like 24.
    EXPECT_EQ(with([](BatesConfig& c) { c.fontSize = 10.9; }), "f349b472");
    EXPECT_EQ(with([](BatesConfig& c) { c.margin = 24.99; }), "f349b472");
    // Part of it.
    for (auto changed : {with([](BatesConfig& c) { c.prefix = "ABD"; }),
                         with([](BatesConfig& c) { c.pad = 7; }),
                         with([](BatesConfig& c) { c.position = BatesPosition::topLeft; }),
                         with([](BatesConfig& c) { c.fontSize = 11; }),
                         with([](BatesConfig& c) { c.margin = 30; }),
                         with([](BatesConfig& c) { c.nameByBates = false; })}) {
        EXPECT_NE(changed, "f349b472");
        EXPECT_EQ(changed.size(), 8u);
    }
}

TEST(BatesConfig, PositionsRoundTripTheirRawValuesExactly) {
    const char* raws[] = {"bottomRight", "bottomCenter", "bottomLeft", "topRight", "topCenter", "topLeft"};
    const char* labels[] = {"Bottom right", "Bottom center", "Bottom left", "Top right", "Top center", "Top left"};
    // The index ties the three lists together, so both arrays must follow the order of allCases.
    for (size_t i = 0; i < BatesPositions::allCases.size(); ++i) {
        auto p = BatesPositions::allCases[i];
        EXPECT_EQ(BatesPositions::rawValue(p), raws[i]);
        EXPECT_EQ(BatesPositions::label(p), labels[i]);
        EXPECT_EQ(BatesPositions::fromRawValue(raws[i]), p);
    }
    // Matching is exact: other case or a leading blank gives nullopt, not a default position.
    for (const char* other : {"middle", "BottomRight", "bottomright", "", " topLeft"}) {
        EXPECT_EQ(BatesPositions::fromRawValue(other), std::nullopt) << other;
    }
}

TEST(BatesConfig, PrefixesTheLabelFontCannotPrintAreRefused) {
    for (const char* fine : {"ABC", "", "Müller-", "ÆØÅ_", "Nº 1 €"}) {
        EXPECT_EQ(batesPrefixProblem(fine), std::nullopt) << fine;
    }
    // One unprintable character is enough: A\tB is refused for its tab alone.
    for (const char* refused : {"Ж", "東京", "A\tB", "Łódź"}) {
        auto problem = batesPrefixProblem(refused);
        ASSERT_TRUE(problem) << refused;
        EXPECT_NE(problem->find("prefix"), std::string::npos);
    }
}
