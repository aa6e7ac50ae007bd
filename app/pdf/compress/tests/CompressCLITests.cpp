// The compression launch modes: the argument words, the result line, the
// exit codes, and what is (never) left on disk.
#include "app/pdf/PDFRaw.h"
#include "app/pdf/compress/CompressCLI.h"
#include "app/pdf/compress/tests/CompressTestDocs.h"
#include "platform/Defaults.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct Ran {
    int code;
    std::string out;
};

// Puts the program name in front, as in a real argument list, so the tests list just the words
// after it. A path can stand among the words because std::filesystem::path converts to its native
// string.
Ran runCLI(std::vector<std::string> words) {
    words.insert(words.begin(), "quillmar");
    std::ostringstream out;
    int code = CompressCLI::run(words, out);
    return {code, out.str()};
}

// A file that cannot be read gives "", the same as an empty one, so tests that care about a
// missing file ask fs::exists as well.
std::string fileText(const fs::path& p) { return platform::FileIO::read(p).value_or(""); }

TEST(CompressCLIWords, PresetWordsGrayAndStrip) {
    using O = PDFCompressOptions;
    // Takes the options by value, so the shared preset constants stay as they are and each row
    // gets its own changed copy.
    auto with = [](O o, bool gray, bool strip) {
        o.grayscale = gray;
        o.stripMetadata = strip;
        return o;
    };
    struct Case {
        std::string word;
        bool gray, strip;
        O want;
    };
    // The word picks the preset and the two flags are laid over it. In the "gray" row the word
    // falls back to balanced, and the gray setting comes from the flag alone.
    const std::vector<Case> cases = {
        {"balanced", false, false, O::balanced},
        {"Balanced", false, false, O::balanced}, // case-sensitive; unknown words are balanced
        {"lossless", false, false, O::lossless},
        {"high", false, false, O::highQuality},
        {"small", false, false, O::small},
        {"smallest", false, false, O::smallest},
        {"medium", false, false, O::balanced},
        {"gray", true, false, with(O::balanced, true, false)}, // "gray" is not a preset
        {"lossless", false, true, with(O::lossless, false, true)},
        {"smallest", true, true, with(O::smallest, true, true)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompressCLI::runOptions(c.word, c.gray, c.strip), c.want) << c.word;
}

// The prefix "target:" must match exactly, or the word is no target at all. After it the whole
// rest must be a number that fits long long: "5mb", "12 " with its trailing space, nothing, and a
// twenty-digit number all give the default of 10,000,000. A sign is accepted, so -5 comes through
// as it is.
TEST(CompressCLIWords, TargetForms) {
    const std::vector<std::pair<std::string, std::optional<long long>>> cases = {
        {"target:", 10'000'000},     {"target:5mb", 10'000'000}, {"target:2000000", 2'000'000},
        {"target:+1500", 1500},      {"target:-5", -5},          {"target:12 ", 10'000'000},
        {"target:99999999999999999999", 10'000'000},             {"target", std::nullopt},
        {"Target:500", std::nullopt}, {"balanced", std::nullopt},
    };
    for (const auto& [word, want] : cases) EXPECT_EQ(CompressCLI::targetOf(word), want) << word;
}

class CompressRun : public ::testing::Test {
protected:
    void SetUp() override { dir = qmtest::makeScratchDir("compress-run"); }
    fs::path dir;
};

TEST_F(CompressRun, WritesTheResultAndPrintsOneLine) {
    auto in = ctest::writeFile(dir, "photo.pdf", ctest::photoDoc());
    auto out = dir / "out.pdf";
    Ran r = runCLI({"--compress-run", in, out});
    ASSERT_EQ(r.code, 0) << r.out;
    std::smatch m;
    // The groups are input bytes, output bytes, images recompressed and images found. regex_match
    // has to cover the whole output, so a second line or a missing line end fails too.
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex(R"((\d+) -> (\d+) images (\d+)/(\d+) \d+\.\d\ds\n)"))) << r.out;
    EXPECT_EQ(std::stoll(m[1]), (long long)ctest::photoDoc().size());
    std::string written = fileText(out);
    EXPECT_EQ(std::stoll(m[2]), (long long)written.size());
    EXPECT_EQ(m[3], "1");
    EXPECT_EQ(m[4], "1");
    EXPECT_EQ(platform::pdf::PdfDocument::openBytes(written).status, platform::pdf::OpenStatus::Ok);
    // The input must still hold the same bytes after the run.
    EXPECT_EQ(fileText(in), ctest::photoDoc());

    // An existing OUT is replaced; lossless recompresses no image.
    r = runCLI({"--compress-run", in, out, "lossless"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(" images 0/1 "), std::string::npos) << r.out;
    // Different bytes show that the second run really replaced the file the first one left.
    EXPECT_NE(fileText(out), written);
}

TEST_F(CompressRun, StripIsIgnoredWithATarget) {
    auto in = ctest::writeFile(dir, "info.pdf", ctest::photoDocWithInfo());
    // Looks for the Info entry in the parsed trailer. The read result is dereferenced unchecked,
    // so the file must exist; that is why each run below is asserted to return 0 first.
    auto hasInfo = [](const fs::path& p) {
        PDFRaw raw(*platform::FileIO::read(p));
        return pdictFind(raw.trailer(), "Info") != nullptr;
    };
    // With a size target the "strip" word has no effect, so the document information is still
    // there.
    ASSERT_EQ(runCLI({"--compress-run", in, dir / "a.pdf", "target:100000000", "strip"}).code, 0);
    EXPECT_TRUE(hasInfo(dir / "a.pdf"));
    ASSERT_EQ(runCLI({"--compress-run", in, dir / "b.pdf", "balanced", "strip"}).code, 0);
    EXPECT_FALSE(hasInfo(dir / "b.pdf"));
    // The same preset without "strip" keeps Info, which shows that its absence from b.pdf comes
    // from the word and not from compressing.
    ASSERT_EQ(runCLI({"--compress-run", in, dir / "c.pdf", "balanced"}).code, 0);
    EXPECT_TRUE(hasInfo(dir / "c.pdf"));
}

TEST_F(CompressRun, UsageErrors) {
    auto in = ctest::writeFile(dir, "photo.pdf", ctest::photoDoc());
    const std::vector<std::vector<std::string>> cases = {
        {"--compress-run", in},                                 // OUT missing
        {"--compress-run"},                                     // both missing
        {"--compress-run", dir / "missing.pdf", dir / "o.pdf"}, // IN does not exist
        {in, dir / "o.pdf"},                                    // no flag
    };
    for (const auto& words : cases) {
        Ran r = runCLI(words);
        // Code 2 stands for arguments or an input refused before any compression; 1, in the tests
        // below, for a compression or a write that failed.
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "usage: --compress-run IN OUT [preset]\n");
    }
    EXPECT_FALSE(fs::exists(dir / "o.pdf"));
    // An input that is there but is no file is named, with what it is.
    Ran folder = runCLI({"--compress-run", dir.string(), dir / "o.pdf"});
    EXPECT_EQ(folder.code, 2);
    // The sentence gives the path as it was typed first, then the bare name of the folder in
    // quotation marks.
    EXPECT_EQ(folder.out,
              "ERR The input " + dir.string() + " cannot be compressed: \u201c" +
                  dir.filename().string() +
                  "\u201d is a folder, not a file; only files are read. Nothing was written.\n");
    EXPECT_FALSE(fs::exists(dir / "o.pdf"));
}

// These inputs exist and are regular files, so they pass the usage check and fail in the
// compression: code 1, one "ERR" line, no output file.
TEST_F(CompressRun, BadInputFailsWithItsSentenceAndWritesNothing) {
    struct Case {
        std::string name, bytes, line;
    };
    const std::vector<Case> cases = {
        {"locked.pdf", qmtest::PdfFixture::pages(1).userPassword("pw").bytes(),
         "ERR This PDF is password protected. Unlock it first, then compress.\n"},
        {"notes.pdf", "plain text, not a PDF\n", "ERR This PDF could not be read for compression (not a PDF).\n"},
        {"empty.pdf", "", "ERR This PDF could not be read for compression (not a PDF).\n"},
    };
    for (const Case& c : cases) {
        auto in = ctest::writeFile(dir, c.name, c.bytes);
        // Each case has its own output name, so a file left by one case cannot be mistaken for the
        // result of another.
        auto out = dir / ("out-" + c.name);
        Ran r = runCLI({"--compress-run", in, out});
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_EQ(r.out, c.line) << c.name;
        EXPECT_FALSE(fs::exists(out)) << c.name;
        EXPECT_EQ(fileText(in), c.bytes);
    }
    // Damaged beyond repair: an "unreadable" sentence, whatever its reason.
    auto garbage = ctest::writeFile(dir, "garbage.pdf",
                                    qmtest::PdfFixture::pages(1).damage(qmtest::FixtureDamage::Garbage).bytes());
    Ran r = runCLI({"--compress-run", garbage, dir / "g.pdf"});
    EXPECT_EQ(r.code, 1);
    // rfind with position 0 can match only at the very start, so this tests for a prefix and
    // leaves the reason in the brackets open.
    EXPECT_EQ(r.out.rfind("ERR This PDF could not be read for compression (", 0), 0u) << r.out;
    EXPECT_FALSE(fs::exists(dir / "g.pdf"));
}

TEST_F(CompressRun, NeverOverwritesItsInput) {
    auto in = ctest::writeFile(dir, "photo.pdf", ctest::photoDoc());
    fs::create_symlink(in, dir / "alias.pdf");
    // Three ways to name the same file: its own path, a symbolic link to it, and a path with a "."
    // step. Comparing the paths as text would catch just the first.
    for (const fs::path& out : {in, dir / "alias.pdf", dir / "." / "photo.pdf"}) {
        Ran r = runCLI({"--compress-run", in, out});
        EXPECT_EQ(r.code, 1) << out;
        EXPECT_EQ(r.out.rfind("ERR The output path is the input file.", 0), 0u) << r.out;
        // The refusal has to come before the write, so the input is compared in full after each
        // attempt.
        EXPECT_EQ(fileText(in), ctest::photoDoc());
    }
}

TEST_F(CompressRun, AFailedWriteIsReportedAndLeavesNothing) {
    auto in = ctest::writeFile(dir, "photo.pdf", ctest::photoDoc());
    Ran r = runCLI({"--compress-run", in, dir / "no-such-folder" / "out.pdf"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("ERR The file \u201cout.pdf\u201d couldn\u2019t be saved (", 0), 0u) << r.out;
    // The missing parent folder must not be created on the way to the failure.
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
}

// ---- capture, with a stand-in renderer and virtual time ----

class CompressCapture : public ::testing::Test {
protected:
    // Virtual time and an empty defaults store have to be in place before a capture builds its
    // model, or a preset stored by an earlier test would be picked up.
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        platform::Defaults::standard().clear();
        dir = qmtest::makeScratchDir("compress-capture");
        // The capture waits by calling this hook. Advancing the manual clock runs the timers that
        // fall due, so even the 60 second wait below passes without real waiting.
        hooks.pump = [this](platform::Duration d) { dispatcher->advance(d); };
        // Stands in for drawing the window: it notes what the model shows at the moment of
        // drawing. The values are copied because the model is only lent for the call, and the
        // tests look at them after the capture has returned.
        hooks.render = [this](const CompressModel& m, bool dark) -> std::optional<CompressCLI::Still> {
            ++renders;
            seenPreset = m.preset();
            seenFine = m.showFine();
            seenDark = dark;
            seenError = m.errorText();
            seenWorking = m.working();
            renderedAt = dispatcher->manualClock().now();
            if (failRender) return std::nullopt;
            // The bytes need not be a real image, because the capture writes them out as they come
            // and prints the size given here.
            return CompressCLI::Still{"PNGDATA", 640, 712};
        };
    }
    Ran capture(std::vector<std::string> words) {
        words.insert(words.begin(), "quillmar");
        std::ostringstream out;
        int code = CompressCLI::capture(words, out, hooks);
        return {code, out.str()};
    }
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    fs::path dir;
    CompressCLI::CaptureHooks hooks;
    int renders = 0;
    bool failRender = false;
    // Starts as a preset that no test here expects, so a drawing that never took place cannot pass
    // for a right one.
    CompressPreset seenPreset = CompressPreset::custom;
    // seenWorking starts as true for the same reason: the test expects to find it false.
    bool seenFine = false, seenDark = false, seenWorking = true;
    std::optional<std::string> seenError;
    platform::MonoTime renderedAt;
};

TEST_F(CompressCapture, RendersOnceTheResultIsInAndPrintsTheLine) {
    auto in = ctest::writeFile(dir, "photo.pdf", ctest::photoDoc());
    auto png = dir / "shot.png";
    auto start = dispatcher->manualClock().now();
    Ran r = capture({"--compress-capture", in, png, "smallest", "dark", "fine"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(renders, 1);
    EXPECT_EQ(seenPreset, CompressPreset::smallest);
    EXPECT_TRUE(seenFine);
    EXPECT_TRUE(seenDark);
    // The picture must be taken after the work has ended, not while the window still shows
    // progress.
    EXPECT_FALSE(seenWorking);
    // A result ends the wait early; the limit is in virtual time, far below the full minute a
    // failed compression takes.
    EXPECT_LT(renderedAt - start, platform::seconds(5));
    EXPECT_EQ(fileText(png), "PNGDATA");
    std::regex line("captured " + png.string() + R"( 640x712 [0-9.]+ [KMG]?B -> [0-9.]+ [KMG]?B\n)");
    EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
    // Choosing the preset stores it, as the window does.
    EXPECT_EQ(platform::Defaults::standard().stringValue(CompressModel::kPresetKey), "smallest");
}

TEST_F(CompressCapture, LightByDefaultAndUnknownPresetIsBalanced) {
    auto in = ctest::writeFile(dir, "photo.pdf", ctest::photoDoc());
    // "huge" is no preset word, so balanced is used instead of a usage error, and "light" after it
    // is still understood.
    Ran r = capture({"--compress-capture", in, dir / "a.png", "huge", "light"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(seenPreset, CompressPreset::balanced);
    EXPECT_FALSE(seenDark);
    EXPECT_FALSE(seenFine);
}

TEST_F(CompressCapture, AFailedCompressionIsDrawnAfterTheFullWait) {
    auto in = ctest::writeFile(dir, "locked.pdf", qmtest::PdfFixture::pages(1).userPassword("pw").bytes());
    auto start = dispatcher->manualClock().now();
    Ran r = capture({"--compress-capture", in, dir / "locked.png"});
    // A window that shows an error is still a valid picture, so the exit code is 0 although the
    // compression failed.
    ASSERT_EQ(r.code, 0) << r.out;
    // No result ever arrives to end the wait, so the drawing comes only once the full 60 virtual
    // seconds are over.
    EXPECT_GE(renderedAt - start, platform::seconds(60));
    EXPECT_EQ(seenError, "This PDF is password protected. Unlock it first, then compress.");
    // No result is pending any more: a dash, not the ellipsis of work in progress.
    EXPECT_NE(r.out.find(" -> \u2014\n"), std::string::npos) << r.out;
}

// A file that is no PDF counts as a usage error with code 2 here, while --compress-run reports it
// as a failed compression with code 1.
TEST_F(CompressCapture, UsageAndFailures) {
    auto in = ctest::writeFile(dir, "photo.pdf", ctest::photoDoc());
    auto notPdf = ctest::writeFile(dir, "notes.pdf", "not a pdf");
    const std::string usage = "usage: --compress-capture IN OUT.png [preset] [light|dark] [fine]\n";
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"--compress-capture", in}, {"--compress-capture", dir / "missing.pdf", dir / "x.png"},
             {"--compress-capture", notPdf, dir / "x.png"}}) {
        Ran r = capture(words);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, usage);
    }
    // All three refusals must come before anything is drawn.
    EXPECT_EQ(renders, 0);

    failRender = true;
    Ran r = capture({"--compress-capture", in, dir / "x.png"});
    EXPECT_EQ(r.code, 1);
    // A failed drawing shows in the exit code alone: nothing is printed and no file is left.
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir / "x.png"));

    // A PNG that cannot be written is a failure, never a "captured" line.
    failRender = false;
    r = capture({"--compress-capture", in, dir / "missing-folder" / "x.png"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("ERR The image \u201cx.png\u201d couldn\u2019t be saved (", 0), 0u) << r.out;
}

} // namespace
