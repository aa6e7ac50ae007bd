/*
 * Checks the JSON manifest that records the runs of an output folder, and the CSV load file made
 * from it. A sample with two runs is encoded, inspected as plain JSON, decoded and encoded again,
 * and the damaged variants are cut from the same sample. Decoding is all or nothing. On disk,
 * readManifest tells an absent manifest from one that does not read, while loadManifest turns a
 * damaged one into an empty manifest that starts at 1.
 */
#include "app/library/bates/BatesManifest.h"

#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace BatesStamper;
using nlohmann::json;

namespace {

// The ranges 1–4 and 501–502 leave a gap, and nextNumber is 503, one past the largest end. The
// third source name holds a comma and quotes so that the load file has something to escape.
Manifest twoRuns() {
    BatesConfig config;
    Manifest m;
    m.runs.emplace_back("2026-01-02T03:04:05Z", config, config.settingsHash(),
                        std::vector<ManifestDoc>{{"/in/a.pdf", "/out/ABC000001.pdf", 3, 1, 3, "ABC000001", "ABC000003"},
                                                 {"/in/b.png", "/out/ABC000004.pdf", 1, 4, 4, "ABC000004", "ABC000004"}},
                        1, 4, "ABC000001", "ABC000004");
    m.assigned.push_back({1, 4, "2026-01-02T03:04:05Z"});
    config.start = 1;
    m.runs.emplace_back("2026-01-03T00:00:00Z", config, config.settingsHash(),
                        std::vector<ManifestDoc>{{"/in/Smith, \"J\".pdf", "/out/ABC000501.pdf", 2, 501, 502,
                                                  "ABC000501", "ABC000502"}},
                        501, 502, "ABC000501", "ABC000502");
    m.assigned.push_back({501, 502, "2026-01-03T00:00:00Z"});
    // Maps each source path to the first label of its copy, which is how a later run knows the
    // source and its old label.
    m.sources = {{"/in/a.pdf", "ABC000001"}, {"/in/b.png", "ABC000004"}, {"/in/Smith, \"J\".pdf", "ABC000501"}};
    m.nextNumber = 503;
    return m;
}

} // namespace

TEST(BatesManifest, EncodesEveryKeyAndReadsItBack) {
    Manifest m = twoRuns();
    std::string text = m.encode();
    json j = json::parse(text);
    EXPECT_EQ(j["tool"], "Quillmar Bates");
    EXPECT_EQ(j["schema"], 1);
    EXPECT_EQ(j["nextNumber"], 503);
    const json& run = j["runs"][1];
    // The run began at 501 although its configured start was 1.
    EXPECT_EQ(run["settings"]["start"], 1);
    EXPECT_EQ(run["begin"], 501);
    EXPECT_EQ(run["settingsHash"], "f349b472");
    // Comparing the whole object makes an added key fail as well as a missing one.
    EXPECT_EQ(run["settings"],
              json({{"prefix", "ABC"}, {"start", 1}, {"pad", 6}, {"position", "bottomRight"},
                    {"fontSize", 10}, {"margin", 24}, {"nameByBates", true}}));
    EXPECT_FALSE(run["settings"].contains("halo"));
    EXPECT_EQ(j["assigned"][0], json({{"begin", 1}, {"end", 4}, {"timestamp", "2026-01-02T03:04:05Z"}}));
    // Pretty printed with sorted keys.
    EXPECT_LT(text.find("\"assigned\""), text.find("\"nextNumber\""));
    EXPECT_LT(text.find("\"nextNumber\""), text.find("\"runs\""));
    // The line break and two blanks before the key pin the indentation of the top level.
    EXPECT_NE(text.find("\n  \"schema\": 1"), std::string::npos);

    auto back = Manifest::decode(text);
    ASSERT_TRUE(back);
    // Comparing the encoded texts covers all the written fields at once.
    EXPECT_EQ(back->encode(), text);
    EXPECT_EQ(back->maxEnd(), 502);
}

TEST(BatesManifest, SettingsRecordSizeAndMarginTruncated) {
    BatesConfig config;
    // 10.9 tells truncation from rounding, which would give 11.
    config.fontSize = 10.9;
    config.margin = 36.5;
    config.position = BatesPosition::topCenter;
    auto s = ManifestSettings::from(config);
    EXPECT_EQ(s.fontSize, 10);
    EXPECT_EQ(s.margin, 36);
    EXPECT_EQ(s.position, "topCenter");
}

TEST(BatesManifest, AManifestMissingAnyKeyOrOfTheWrongTypeDoesNotRead) {
    const json good = json::parse(twoRuns().encode());
    // The untouched sample has to decode after the same dump, or the refusals below would prove
    // nothing about the damage.
    ASSERT_TRUE(Manifest::decode(good.dump()));
    struct Case {
        const char* what;
        // Changes one spot in a fresh copy of the good JSON; the cases reach from top-level keys
        // down to a single document's fields.
        std::function<void(json&)> damage;
    } cases[] = {
        {"no nextNumber", [](json& j) { j.erase("nextNumber"); }},
        {"no tool", [](json& j) { j.erase("tool"); }},
        {"no sources", [](json& j) { j.erase("sources"); }},
        {"a range without timestamp", [](json& j) { j["assigned"][1].erase("timestamp"); }},
        {"a run without settingsHash", [](json& j) { j["runs"][0].erase("settingsHash"); }},
        {"settings without nameByBates", [](json& j) { j["runs"][0]["settings"].erase("nameByBates"); }},
        {"a document without pages", [](json& j) { j["runs"][1]["documents"][0].erase("pages"); }},
        {"schema as text", [](json& j) { j["schema"] = "1"; }},
        {"a fractional end", [](json& j) { j["assigned"][0]["end"] = 4.5; }},
        {"a source label that is a number", [](json& j) { j["sources"]["/in/a.pdf"] = 1; }},
        {"runs as an object", [](json& j) { j["runs"] = json::object(); }},
    };
    auto dir = qmtest::makeScratchDir("manifest-damage");
    for (const auto& c : cases) {
        json j = good;
        c.damage(j);
        EXPECT_FALSE(Manifest::decode(j.dump())) << c.what;
        // Each case replaces the file of the one before, so a single scratch folder serves them
        // all.
        ASSERT_TRUE(platform::FileIO::writeAtomic(dir / manifestName, j.dump()).ok);
        auto read = readManifest(dir);
        // Existing and failing together mark a damaged manifest; an absent one has neither flag
        // set.
        EXPECT_TRUE(read.exists) << c.what;
        EXPECT_TRUE(read.error) << c.what;
        Manifest loaded = loadManifest(dir);
        EXPECT_TRUE(loaded.runs.empty() && loaded.sources.empty() && loaded.assigned.empty()) << c.what;
        // The fallback counts from 1 again, so code about to assign numbers has to look at the
        // error from readManifest first.
        EXPECT_EQ(loaded.nextNumber, 1) << c.what;
    }
    // Being valid JSON is not enough: [] and null parse, but neither is an object.
    for (const char* notJson : {"", "{", "[]", "null", "\xFF\xFE"}) {
        EXPECT_FALSE(Manifest::decode(notJson)) << notJson;
    }
    // Unknown keys are fine, and whole numbers written as 4.0 read as 4.
    json extra = good;
    extra["comment"] = "kept by hand";
    extra["runs"][0]["reviewer"] = "J. Roe";
    extra["assigned"][0]["end"] = 4.0;
    auto decoded = Manifest::decode(extra.dump());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->assigned[0].end, 4);
}

TEST(BatesManifest, AnAbsentManifestReadsAsNewWithoutComplaint) {
    auto dir = qmtest::makeScratchDir("manifest-absent");
    auto read = readManifest(dir);
    EXPECT_FALSE(read.exists);
    EXPECT_FALSE(read.error);
    EXPECT_EQ(read.manifest.tool, "Quillmar Bates");
    EXPECT_EQ(read.manifest.schema, 1);
    EXPECT_EQ(read.manifest.nextNumber, 1);
    // With no range assigned there is no largest end, and the answer is nullopt, not 0.
    EXPECT_EQ(read.manifest.maxEnd(), std::nullopt);
    // A folder where the manifest should be is no manifest that reads.
    std::filesystem::create_directory(dir / manifestName);
    EXPECT_TRUE(readManifest(dir).error);
}

TEST(BatesManifest, LoadFileQuotesNamesAndListsRunsInOrder) {
    Manifest m = twoRuns();
    // Only the last part of each path is listed, and a quote inside a name is doubled, so Smith,
    // "J".pdf stays one field.
    EXPECT_EQ(csvText(m),
              "BegBates,EndBates,Pages,OriginalFile,StampedFile\n"
              "ABC000001,ABC000003,3,\"a.pdf\",\"ABC000001.pdf\"\n"
              "ABC000004,ABC000004,1,\"b.png\",\"ABC000004.pdf\"\n"
              "ABC000501,ABC000502,2,\"Smith, \"\"J\"\".pdf\",\"ABC000501.pdf\"\n");
    // An empty manifest still gives the header row.
    EXPECT_EQ(csvText(Manifest()), "BegBates,EndBates,Pages,OriginalFile,StampedFile\n");

    auto dir = qmtest::makeScratchDir("loadfile");
    // Both writers return nullopt on success and the reason on failure, so an empty result is the
    // good case.
    EXPECT_EQ(writeCSV(m, dir), std::nullopt);
    EXPECT_EQ(platform::FileIO::read(dir / csvName), csvText(m));
    EXPECT_EQ(writeManifest(m, dir), std::nullopt);
    EXPECT_EQ(loadManifest(dir).encode(), m.encode());
    // Writing where no folder is fails with a reason instead of quietly.
    EXPECT_TRUE(writeCSV(m, (dir / "missing").string()));
    EXPECT_TRUE(writeManifest(m, (dir / "missing").string()));
}
