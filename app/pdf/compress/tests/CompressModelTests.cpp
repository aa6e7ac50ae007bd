// The Compress window's presets and model: loading, kept settings, the
// debounce and the dropping of stale results in virtual time, and the texts
// derived for the view.
#include "app/pdf/compress/CompressModel.h"
#include "app/pdf/PDFCompress.h"
#include "app/pdf/compress/tests/CompressTestDocs.h"
#include "platform/ByteCount.h"
#include "platform/Defaults.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

namespace {

using platform::Defaults;
using platform::seconds;

class CompressModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before a test loads its model, so that the waits and the compression jobs run
        // only when the test advances the clock or runs the queue.
        dispatcher = qmtest::ManualDispatcher::install();
        Defaults::standard().clear();
        dir = qmtest::makeScratchDir("compress-model");
    }
    // Uses EXPECT because ASSERT returns without a value and so does not compile in a function
    // that returns one. After a failed load the caller gets the null pointer.
    std::shared_ptr<CompressModel> loadPhoto() {
        auto m = CompressModel::load(ctest::writeFile(dir, "photo.pdf", ctest::photoDoc()).string());
        EXPECT_TRUE(m);
        return m;
    }
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::filesystem::path dir;
};

TEST(CompressPreset, RawValuesTitlesAndOptions) {
    using P = CompressPreset;
    ASSERT_EQ(CompressPresets::allCases.size(), 7u);
    const std::vector<std::pair<P, const char*>> raw = {
        {P::lossless, "lossless"}, {P::high, "high"},     {P::balanced, "balanced"}, {P::small, "small"},
        {P::smallest, "smallest"}, {P::target, "target"}, {P::custom, "custom"}};
    // Comparing by index also fixes the order of allCases, which is the order in the window. The
    // words are checked in both directions.
    for (size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(CompressPresets::allCases[i], raw[i].first);
        EXPECT_EQ(CompressPresets::rawValue(raw[i].first), raw[i].second);
        EXPECT_EQ(CompressPresets::fromRawValue(raw[i].second), raw[i].first);
    }
    // "target:5" is a form of the command line, not a stored word, and case matters.
    for (const char* bad : {"Balanced", "", "target:5", "HIGH"})
        EXPECT_FALSE(CompressPresets::fromRawValue(bad)) << bad;
    EXPECT_EQ(CompressPresets::options(P::high), PDFCompressOptions::highQuality);
    EXPECT_EQ(CompressPresets::options(P::lossless), PDFCompressOptions::lossless);
    EXPECT_FALSE(CompressPresets::options(P::target));
    EXPECT_FALSE(CompressPresets::options(P::custom));
    EXPECT_EQ(CompressPresets::title(P::target), "Target size");
}

// Each refusal is a null pointer, whether the path is missing or a folder, or the file is empty,
// plain text or damaged beyond reading.
TEST_F(CompressModelTest, LoadRefusesWhatIsNotAReadablePdf) {
    EXPECT_FALSE(CompressModel::load((dir / "missing.pdf").string()));
    EXPECT_FALSE(CompressModel::load(ctest::writeFile(dir, "empty.pdf", "").string()));
    EXPECT_FALSE(CompressModel::load(ctest::writeFile(dir, "notes.pdf", "just some text\n").string()));
    EXPECT_FALSE(CompressModel::load(dir.string())); // a folder
    auto garbage = qmtest::PdfFixture::pages(1).damage(qmtest::FixtureDamage::Garbage).bytes();
    EXPECT_FALSE(CompressModel::load(ctest::writeFile(dir, "garbage.pdf", garbage).string()));
}

TEST_F(CompressModelTest, LoadReadsTheDocumentAndStartsNothing) {
    auto bytes = qmtest::PdfFixture::pages(3).bytes();
    auto m = CompressModel::load(ctest::writeFile(dir, "three.pdf", bytes).string());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->inSize(), int64_t(bytes.size()));
    EXPECT_EQ(m->inData(), bytes);
    EXPECT_EQ(m->pageCount(), 3);
    EXPECT_EQ(m->preset(), CompressPreset::balanced);
    EXPECT_FALSE(m->working());
    // The generation counts the compressions started, so 0 means that loading has requested none.
    EXPECT_EQ(m->generation(), 0);
    EXPECT_TRUE(m->beforeImage());
    EXPECT_TRUE(m->anchor());
    // The ellipsis stands for a size that is still to come; a dash, tested further down, means
    // that none is coming.
    EXPECT_EQ(m->afterText(), "\u2026");
    EXPECT_FALSE(m->savedPercent());
    EXPECT_FALSE(m->canSave());
    // Five seconds are twenty times the 0.25 second wait before a compression, so a timer started
    // by load would have fired by now.
    dispatcher->advance(seconds(5));
    EXPECT_EQ(dispatcher->pendingJobs(), 0u);
    EXPECT_EQ(m->generation(), 0);
}

TEST_F(CompressModelTest, EncryptedPdfOpensAndItsCompressionFailsWithThePasswordSentence) {
    auto bytes = qmtest::PdfFixture::pages(1).userPassword("pw").bytes();
    auto m = CompressModel::load(ctest::writeFile(dir, "locked.pdf", bytes).string());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->pageCount(), -1); // not countable without the password
    // No page can be drawn without the password: the before tile has nothing
    // to wait for, the after tile waits only while a result is due.
    EXPECT_EQ(m->beforePreview(), CompressModel::Preview::none);
    EXPECT_EQ(m->afterPreview(), CompressModel::Preview::waiting);
    // recompute skips the wait: the job is queued at once, and running the queue is enough to
    // finish it.
    m->recompute();
    // The request is queued but has not run yet, so there is no failure to show.
    EXPECT_FALSE(m->failed());
    dispatcher->runUntilIdle();
    EXPECT_FALSE(m->working());
    EXPECT_EQ(m->errorText(), "This PDF is password protected. Unlock it first, then compress.");
    EXPECT_FALSE(m->outData());
    EXPECT_FALSE(m->canSave());
    // Nothing is in progress any more, and the size no longer reads as pending.
    EXPECT_TRUE(m->failed());
    EXPECT_EQ(m->afterPreview(), CompressModel::Preview::none);
    EXPECT_EQ(m->beforePreview(), CompressModel::Preview::none);
    EXPECT_EQ(m->afterText(), "\u2014");
    // Trying again is work in progress until it fails again.
    m->choose(CompressPreset::small);
    EXPECT_FALSE(m->failed());
    EXPECT_EQ(m->afterPreview(), CompressModel::Preview::waiting);
    EXPECT_EQ(m->afterText(), "\u2026");
    // Choosing a preset goes through the wait, so the clock has to move by 0.25 seconds before
    // there is a job for runUntilIdle to run.
    dispatcher->advance(seconds(0.25));
    dispatcher->runUntilIdle();
    EXPECT_TRUE(m->failed());
}

TEST_F(CompressModelTest, PreviewStatesFollowTheWork) {
    auto m = loadPhoto();
    EXPECT_EQ(m->beforePreview(), CompressModel::Preview::picture);
    EXPECT_EQ(m->afterPreview(), CompressModel::Preview::waiting); // the first result is due
    m->recompute();
    dispatcher->runUntilIdle();
    EXPECT_EQ(m->afterPreview(), CompressModel::Preview::picture);
    EXPECT_FALSE(m->failed());
    // A new request keeps the last picture up while it runs.
    m->choose(CompressPreset::smallest);
    EXPECT_TRUE(m->working());
    EXPECT_EQ(m->afterPreview(), CompressModel::Preview::picture);
}

TEST_F(CompressModelTest, KeptSettingsAreReadAtLoad) {
    struct Case {
        std::optional<std::string> stored;
        CompressPreset preset;
        bool keep;
        double dpi, quality;
    };
    // The stored word sets the preset, and the preset's options fill the fine controls: "high"
    // gives 220 dpi and quality 85. Lossless has no resolution, so "keep" is switched on, dpi
    // stays at its start value of 150, and its quality of 1.0 shows as 100.
    const std::vector<Case> cases = {
        {std::nullopt, CompressPreset::balanced, false, 150, 72},
        {"smallest", CompressPreset::smallest, false, 72, 45},
        {"lossless", CompressPreset::lossless, true, 150, 100},
        {"high", CompressPreset::high, false, 220, 85},
        // Only a hand-edited store holds these: the fine controls keep their start values.
        {"target", CompressPreset::target, false, 150, 72},
        {"custom", CompressPreset::custom, false, 150, 72},
        {"bogus", CompressPreset::balanced, false, 150, 72},
    };
    auto path = ctest::writeFile(dir, "one.pdf", qmtest::PdfFixture::pages(1).bytes()).string();
    for (const Case& c : cases) {
        // Without this the "(missing)" case would be the only one sure of its store, as every
        // later case would begin with the word of the one before.
        Defaults::standard().clear();
        if (c.stored) Defaults::standard().set(CompressModel::kPresetKey, *c.stored);
        auto m = CompressModel::load(path);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->preset(), c.preset) << c.stored.value_or("(missing)");
        EXPECT_EQ(m->keepResolution(), c.keep) << c.stored.value_or("(missing)");
        EXPECT_EQ(m->dpi(), c.dpi) << c.stored.value_or("(missing)");
        EXPECT_EQ(m->quality(), c.quality) << c.stored.value_or("(missing)");
        EXPECT_FALSE(m->grayscale());
    }
    // Gray and stripping are kept under keys of their own and are read whatever the preset is.
    Defaults::standard().set(CompressModel::kGrayKey, true);
    Defaults::standard().set(CompressModel::kStripKey, true);
    auto m = CompressModel::load(path);
    EXPECT_TRUE(m->grayscale());
    EXPECT_TRUE(m->stripMetadata());
}

TEST_F(CompressModelTest, ChangesStoreThePresetButNeverTargetOrCustom) {
    auto m = loadPhoto();
    // Target and custom are stored as "balanced". Each of them follows a preset with another word,
    // so the expected "balanced" must have been written by that very change and cannot be left
    // over.
    const std::vector<std::pair<CompressPreset, const char*>> cases = {
        {CompressPreset::smallest, "smallest"}, {CompressPreset::target, "balanced"},
        {CompressPreset::high, "high"},         {CompressPreset::custom, "balanced"},
        {CompressPreset::lossless, "lossless"}};
    for (auto [preset, stored] : cases) {
        m->choose(preset);
        EXPECT_EQ(Defaults::standard().stringValue(CompressModel::kPresetKey), stored);
    }
    m->setGrayscale(true);
    // Stores the two switches but leaves the preset alone, unlike touchedFine below, which moves
    // it to custom.
    m->touchedFineKeepPreset();
    EXPECT_TRUE(Defaults::standard().boolValue(CompressModel::kGrayKey));
    // The fallback is true, so reading false shows that the key was really written and is not just
    // missing.
    EXPECT_FALSE(Defaults::standard().boolValue(CompressModel::kStripKey, true));
    EXPECT_EQ(m->preset(), CompressPreset::lossless);
    // Changing a fine control by hand leaves the named preset: the model shows custom, and the
    // store gets "balanced" in its place.
    m->touchedFine();
    EXPECT_EQ(m->preset(), CompressPreset::custom);
    EXPECT_EQ(Defaults::standard().stringValue(CompressModel::kPresetKey), "balanced");
}

TEST_F(CompressModelTest, ABurstOfChangesLeadsToOneCompressionAfterTheLast) {
    auto m = loadPhoto();
    int reports = 0;
    bool wasWorking = false;
    m->observe([&] {
        // Counts the changes of working from true to false, which is one for each finished run.
        // The last state has to be kept, because the observer is called for other changes too.
        if (wasWorking && !m->working()) ++reports;
        wasWorking = m->working();
    });
    m->choose(CompressPreset::small);
    EXPECT_TRUE(m->working()); // at once, so the view shows progress during the wait
    // Each change starts the 0.25 second wait anew. The last one comes at 0.4 seconds, so at 0.64
    // only 0.24 have passed since it and nothing has started, though the first change is long past
    // its own wait. The next 0.02 seconds bring it to 0.26, and the compression begins.
    dispatcher->advance(seconds(0.2));
    m->setTargetMB(3);
    m->touchedFineKeepPreset();
    dispatcher->advance(seconds(0.2));
    m->choose(CompressPreset::smallest);
    dispatcher->advance(seconds(0.24));
    EXPECT_EQ(m->generation(), 0);
    EXPECT_TRUE(m->working());
    dispatcher->advance(seconds(0.02));
    dispatcher->runUntilIdle();
    EXPECT_EQ(m->generation(), 1);
    EXPECT_FALSE(m->working());
    ASSERT_TRUE(m->report());
    // The one run uses the settings of the last choice, not those of the small preset that opened
    // the burst.
    EXPECT_EQ(m->report()->optionsUsed, PDFCompressOptions::smallest);
    EXPECT_EQ(reports, 1);
    ASSERT_TRUE(m->outData());
    EXPECT_EQ(m->afterText(), platform::formatByteCountFile(m->outData()->size()));
    EXPECT_TRUE(m->afterImage());
    EXPECT_TRUE(m->canSave());
    ASSERT_TRUE(m->savedPercent());
    EXPECT_GT(*m->savedPercent(), 50);
}

TEST_F(CompressModelTest, AnOutcomeOfAnOlderRequestIsDropped) {
    auto m = loadPhoto();
    struct Seen {
        bool working;
        std::optional<PDFCompressOptions> used;
    };
    std::vector<Seen> seen;
    // Notes each published change together with the options of the report visible at that moment,
    // or nothing while there is no report.
    m->observe([&] { seen.push_back({m->working(), m->report() ? m->report()->optionsUsed : std::nullopt}); });

    m->choose(CompressPreset::lossless);
    m->recompute(); // request 1 starts (posted, not yet run)
    // setPreset and apply change the settings without asking for a compression, so the second
    // request comes from recompute alone.
    m->setPreset(CompressPreset::smallest);
    m->apply(PDFCompressOptions::smallest);
    m->recompute(); // request 2 starts while 1 is "running"
    // Both requests have been started before either has run, which is the overlap this test needs.
    EXPECT_EQ(m->generation(), 2);
    // Forgets the changes published while the requests were being made, so that what follows comes
    // from the outcomes.
    seen.clear();
    dispatcher->runUntilIdle(); // both finish; 1 arrives first and is dropped

    ASSERT_FALSE(seen.empty());
    // Nothing was published while request 1's outcome arrived: the first
    // change seen is request 2's `working` false, and every later one is request 2's.
    EXPECT_FALSE(seen.front().working);
    for (const Seen& s : seen) {
        // A change can be published before the report is set, so entries without options are
        // passed over. Lossless options in any other entry would mean that the outdated outcome
        // got through.
        if (s.used) {
            EXPECT_EQ(*s.used, PDFCompressOptions::smallest);
        }
    }
    EXPECT_EQ(m->report()->optionsUsed, PDFCompressOptions::smallest);
}

TEST_F(CompressModelTest, AModelThatGoesAwayDiscardsPendingAndRunningWork) {
    auto m = loadPhoto();
    m->choose(CompressPreset::small);
    m->recompute();
    // Drops the test's only reference with work still outstanding. The second that follows is
    // longer than the 0.25 second wait, so a leftover timer would fire, and the queues must then
    // be empty.
    m.reset();
    dispatcher->advance(seconds(1));
    dispatcher->runUntilIdle();
    EXPECT_EQ(dispatcher->pendingJobs(), 0u);
    EXPECT_EQ(dispatcher->pendingTimers(), 0u);
}

TEST_F(CompressModelTest, EffectiveOptionsFollowTheSettings) {
    auto m = loadPhoto();
    m->setGrayscale(true);
    m->setStripMetadata(true);
    m->setPreset(CompressPreset::lossless);
    // Lossless keeps its own settings except metadata stripping; gray has no effect.
    EXPECT_EQ(m->effectiveOptions(), PDFCompressOptions(std::nullopt, 1.0, false, true, false));

    m->setPreset(CompressPreset::custom);
    // The fine controls hold wider values than the engine takes: 133.7 dpi is cut to 133, not
    // rounded to 134, and quality 64 becomes 0.64.
    m->setDpi(133.7);
    m->setQuality(64);
    EXPECT_EQ(m->effectiveOptions(), PDFCompressOptions(133, 0.64, true, true, true));
    m->setKeepResolution(true);
    // Keeping the resolution wins over the dpi value, which is still set to 133.7 at this point.
    EXPECT_EQ(m->effectiveOptions().dpi, std::nullopt);

    // Both switches are added to the effective options, so they have to be off for the comparison
    // with plain balanced to hold.
    m->setGrayscale(false);
    m->setStripMetadata(false);
    m->apply(PDFCompressOptions::balanced);
    m->setPreset(CompressPreset::target); // target uses the fine values only outside the search
    EXPECT_EQ(m->effectiveOptions(), PDFCompressOptions::balanced);
    m->setTargetMB(2.5);
    // A megabyte is 1,000,000 bytes here, not 1,048,576, so 2.5 gives 2,500,000.
    EXPECT_EQ(m->targetBytes(), 2'500'000);
}

TEST_F(CompressModelTest, TargetPresetRunsTheSizeSearch) {
    auto m = loadPhoto();
    m->setGrayscale(true); // not used by the search
    // 100 MB leaves the photo document far below the limit, so the search has no reason to go down
    // the ladder.
    m->setTargetMB(100);
    m->choose(CompressPreset::target);
    dispatcher->advance(seconds(0.25));
    dispatcher->runUntilIdle();
    ASSERT_TRUE(m->report());
    EXPECT_EQ(m->report()->reachedTarget, true);
    // The best-looking ladder step that fits a generous target is step 0.
    auto want = PDFCompressOptions::ladder[0];
    // The options are those of the ladder step itself although gray was switched on, which shows
    // that the search does not take the switch over.
    EXPECT_EQ(m->report()->optionsUsed, want);
}

TEST_F(CompressModelTest, NothingToGainIsShownAsAnErrorAndCannotBeSaved) {
    // A document already rewritten by the engine, with no images: no ladder
    // step makes it any shorter.
    auto compact = PDFCompress::compress(qmtest::PdfFixture::pages(2).bytes(), PDFCompressOptions::lossless).data;
    // Loading succeeds, since the document is a valid PDF; that there is nothing to gain comes out
    // only when the search runs.
    auto m = CompressModel::load(ctest::writeFile(dir, "compact.pdf", compact).string());
    ASSERT_TRUE(m);
    m->choose(CompressPreset::target);
    dispatcher->advance(seconds(0.25));
    dispatcher->runUntilIdle();
    EXPECT_FALSE(m->working());
    EXPECT_EQ(m->errorText(), "This PDF is already compact.");
    // The result, its report and its picture all stay empty together, so nothing can be saved that
    // is no smaller than the original.
    EXPECT_FALSE(m->outData());
    EXPECT_FALSE(m->report());
    EXPECT_FALSE(m->afterImage());
    EXPECT_FALSE(m->canSave());
    EXPECT_TRUE(m->failed());
    EXPECT_EQ(m->afterText(), "\u2014");
    EXPECT_EQ(m->afterPreview(), CompressModel::Preview::none);
}

TEST_F(CompressModelTest, ApplyShowsAPresetInTheFineControls) {
    auto m = loadPhoto();
    m->setPreset(CompressPreset::custom);
    m->apply(PDFCompressOptions(std::nullopt, 0.455, false, false, true));
    EXPECT_TRUE(m->keepResolution());
    // Options without a resolution switch "keep" on and leave the dpi control at its start value
    // of 150 instead of clearing it.
    EXPECT_EQ(m->dpi(), 150);
    EXPECT_EQ(m->quality(), 46); // 45.5 rounds away from zero
    // apply fills the fine controls only: the preset stays custom, and no compression is
    // requested.
    EXPECT_EQ(m->preset(), CompressPreset::custom);
    EXPECT_FALSE(m->working());
}

TEST(CompressModelText, SavedPercentIsExactInWholeNumbers) {
    // The fraction is dropped, not rounded: 1000 to 901 saves 9.9 percent and gives 9, and 3 to 1
    // saves 66.67 and gives 66. A result that grew gives a negative number, so 1000 to 1200 is
    // -20.
    const std::vector<std::tuple<int64_t, int64_t, long long>> cases = {
        {1000, 900, 10}, {1000, 901, 9}, {1000, 1000, 0}, {1000, 1200, -20}, {3, 1, 66}, {1000, 0, 100}};
    for (auto [in, out, want] : cases) EXPECT_EQ(CompressModel::percentSaved(in, out), want) << in << "/" << out;
}

TEST(CompressModelText, SkipNote) {
    using M = std::map<std::string, int64_t>;
    EXPECT_FALSE(CompressModel::skipNoteFor({}));
    // These two reasons are not worth a note, so a map that holds nothing else gives none, just
    // like an empty one.
    EXPECT_FALSE(CompressModel::skipNoteFor(
        M{{"already small", 4}, {"not drawn directly (alpha masks and similar)", 2}}));
    // The counts are added up, 2 + 1 = 3. The reasons appear in the sorted order of std::map, so
    // "custom" comes before "unsupported" although it is listed second.
    EXPECT_EQ(CompressModel::skipNoteFor(M{{"unsupported image encoding", 2}, {"custom decode array", 1}}),
              "3 images kept as they were (custom decode array; unsupported image encoding).");
    // The five images that were already small are left out of the number as well as the list of
    // reasons, so the note counts 1 and not 6.
    EXPECT_EQ(CompressModel::skipNoteFor(M{{"already small", 5}, {"custom decode array", 1}}),
              "1 image kept as they were (custom decode array).");
}

} // namespace
