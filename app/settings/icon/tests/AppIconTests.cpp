/*
 * Runs the icon functions against a fresh test home and a recording sink, so each test can compare
 * the exact paths handed to the desktop side. Tests choose the source folder by installing a skill
 * copy or by pointing the resources at an empty folder, and choose the variant through the
 * configuration. The path that the icon code remembers lasts for the whole process and is not
 * reset by the fixture, so status item pictures are compared only after an icon was applied in the
 * same test.
 */
#include "app/settings/icon/AppIcon.h"

#include "app/support/ConfigDocument.h"
#include "app/support/ProcessValues.h"
#include "platform/AppIcon.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Records what the core asks of the desktop side; a file "loads" when the
// fake is told it does.
class RecordingIconSink : public platform::AppIconSink {
public:
    // The path is recorded even when `loads` is false, so a test can see which file was tried as
    // well as whether it was accepted.
    bool setApplicationIcon(const std::string &pngPath) override {
        applied.push_back(pngPath);
        return loads;
    }
    bool hasStatusItem() override { return statusItem; }
    void setStatusItemImage(const std::string &pngPath) override {
        statusImages.push_back(pngPath);
    }

    bool loads = true;
    bool statusItem = false;
    std::vector<std::string> applied;
    std::vector<std::string> statusImages;
};

// A square PNG of one colour.
std::string squarePNG(int side) {
    platform::image::Bitmap bitmap;
    bitmap.width = side;
    bitmap.height = side;
    // Widening `side` first makes the whole product size_t. A side of 64 gives 64 * 64 * 4 = 16384
    // bytes; the loop then sets red to 200 and alpha to 255 in each group of four, leaving green
    // and blue at 0.
    bitmap.rgba.assign(size_t(side) * side * 4, 0);
    for (size_t i = 0; i < bitmap.rgba.size(); i += 4) {
        bitmap.rgba[i] = 200;
        bitmap.rgba[i + 3] = 255;
    }
    return platform::image::encodePNG(bitmap).value_or("");
}

// Width and height from a PNG's IHDR chunk; zeros when it is not a PNG.
std::pair<unsigned, unsigned> pngSize(const std::string &bytes) {
    // The 24 bytes are the signature (8), chunk length (4), chunk type (4), width (4) and height
    // (4). The size test has to come first, because compare throws when its start lies past the
    // end of the string.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](size_t at) {
        // Each byte goes through uint8_t because char may be signed, and a byte such as 0x80 would
        // otherwise spread its sign bit over the higher ones. The bytes 00 00 01 00 give 256.
        return (unsigned(uint8_t(bytes[at])) << 24) | (unsigned(uint8_t(bytes[at + 1])) << 16) |
               (unsigned(uint8_t(bytes[at + 2])) << 8) | unsigned(uint8_t(bytes[at + 3]));
    };
    return {be32(16), be32(20)};
}

class AppIconTest : public ::testing::Test {
protected:
    // The umask comes before any folder is made: 022 strips group and other write permission from
    // new folders, so an installed skill copy starts out acceptable and a test loosens it on
    // purpose. The paths are read after the home is reset.
    void SetUp() override {
        ::umask(022);
        qmtest::resetTestHome();
        setProcessValues();
        sink = std::make_shared<RecordingIconSink>();
        platform::setAppIconSink(sink);
        skillRoot = platform::Paths::home() / ".claude/skills/_quillmar_use_bundled_engine";
        skillVariants = skillRoot / "app/icon/variants";
        bundled = platform::Bundle::resourcesDir().string() + "/appicons";
    }
    // Clears the sink and the resources override, so neither carries over into the next test.
    void TearDown() override {
        platform::setAppIconSink(nullptr);
        platform::Bundle::setResourcesDirForTesting({});
    }
    // Takes any JSON value and writes it directly, which lets a test store names and types that
    // setAppIcon would have replaced with the default.
    void setConfigured(const nlohmann::json &value) {
        updateConfig([&](ConfigDict &config) { config["app_icon"] = value; });
    }
    // The default side of 64 differs from the mark's 256, so a mark made from this file has to go
    // through resampling.
    fs::path installSkillVariant(const std::string &name, int side = 64) {
        fs::create_directories(skillVariants);
        const fs::path path = skillVariants / (name + ".png");
        EXPECT_TRUE(platform::FileIO::writeAtomic(path, squarePNG(side)).ok);
        return path;
    }

    std::shared_ptr<RecordingIconSink> sink;
    fs::path skillRoot;
    fs::path skillVariants;
    std::string bundled;
};

TEST_F(AppIconTest, WithoutTheSkillCopyTheVariantsAreTheBuildsOwnDrawnAt256) {
    EXPECT_EQ(AppIcon::appIconsDir(), bundled);
    for (const char *name :
         {"stack_slate_light", "stack_slate_dark", "stack_amber_light", "stack_ink_dark"}) {
        // The files are opened by name, so this also shows that the default variant exists where
        // variantPath falls back to it.
        auto bytes = platform::FileIO::read(bundled + "/" + name + ".png");
        ASSERT_TRUE(bytes) << name << " is drawn into the resources by the build";
        EXPECT_EQ(pngSize(*bytes), std::make_pair(256u, 256u)) << name;
    }
}

TEST_F(AppIconTest, TheSkillCopysVariantsAreUsedOnlyWhenTrusted) {
    installSkillVariant("stack_slate_light");
    EXPECT_EQ(AppIcon::appIconsDir(), skillVariants.string());
    AppIcon::applyAppIcon();
    EXPECT_EQ(sink->applied,
              std::vector<std::string>{(skillVariants / "stack_slate_light.png").string()});

    // Writable by the group, at the variants folder or at any folder up to the
    // skill folder: passed over for the build's own.
    for (const fs::path &loose : {skillVariants, skillRoot / "app", skillRoot}) {
        // One folder is loosened at a time and restored before the next, so each pass shows that
        // this folder alone is enough to reject the copy.
        fs::permissions(loose, fs::perms::group_write, fs::perm_options::add);
        EXPECT_EQ(AppIcon::appIconsDir(), bundled) << loose;
        fs::permissions(loose, fs::perms::group_write, fs::perm_options::remove);
    }
    fs::permissions(skillVariants, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(AppIcon::appIconsDir(), bundled);
    fs::permissions(skillVariants, fs::perms::others_write, fs::perm_options::remove);
    // With the permissions back, the copy is used again: a refusal is not remembered between
    // calls.
    EXPECT_EQ(AppIcon::appIconsDir(), skillVariants.string());
}

TEST_F(AppIconTest, AMissingOrUnsafeNameAppliesTheDefaultVariant) {
    const std::string fallback = bundled + "/stack_slate_light.png";
    // The fallback is reached in three ways. "no_such_variant" is a plain name without a file;
    // names with dots, slashes or spaces, and the empty one, fail the character check; 7 and null
    // are not text. "../appicons/stack_ink_dark" would lead to an existing file if joined to the
    // folder, so its fallback shows that the name check decides, not the file check.
    struct Case {
        nlohmann::json configured;
        std::string applied;
    };
    const Case cases[] = {
        {"stack_ink_dark", bundled + "/stack_ink_dark.png"},
        {"stack_amber_light", bundled + "/stack_amber_light.png"},
        {"no_such_variant", fallback},
        {"../appicons/stack_ink_dark", fallback},
        {"sub/stack_ink_dark", fallback},
        {"..", fallback},
        {"stack ink dark", fallback},
        {"", fallback},
        {7, fallback},
        {nullptr, fallback},
    };
    for (const auto &c : cases) {
        // Cleared for each case, so the comparison also proves that applying makes exactly one
        // request.
        sink->applied.clear();
        setConfigured(c.configured);
        AppIcon::applyAppIcon();
        EXPECT_EQ(sink->applied, std::vector<std::string>{c.applied}) << c.configured.dump();
    }
    // No "app_icon" at all.
    updateConfig([](ConfigDict &config) { config.erase("app_icon"); });
    sink->applied.clear();
    AppIcon::applyAppIcon();
    EXPECT_EQ(sink->applied, std::vector<std::string>{fallback});
}

TEST_F(AppIconTest, WithNoVariantFileAtAllNothingIsApplied) {
    // An empty resources folder lacks the default file too, so variantPath returns a path where
    // nothing exists and applyAppIcon stops before the sink.
    const fs::path empty = qmtest::makeScratchDir("resources");
    platform::Bundle::setResourcesDirForTesting(empty);
    AppIcon::applyAppIcon();
    EXPECT_TRUE(sink->applied.empty());
}

TEST_F(AppIconTest, SetAppIconStoresAppliesAndMirrorsIntoTheStatusItemOnlyWhenThereIsOne) {
    const std::string slateDark = bundled + "/stack_slate_dark.png";
    const std::string inkDark = bundled + "/stack_ink_dark.png";

    AppIcon::setAppIcon("stack_slate_dark");
    EXPECT_EQ(loadConfig()["app_icon"], "stack_slate_dark");
    EXPECT_EQ(sink->applied, std::vector<std::string>{slateDark});
    EXPECT_TRUE(sink->statusImages.empty()) << "no status item: the application icon only";

    sink->statusItem = true;
    AppIcon::setAppIcon("stack_ink_dark");
    EXPECT_EQ(sink->statusImages, std::vector<std::string>{inkDark});

    // A picture that does not load leaves the icon as it was, and the status
    // item gets the icon the application still has.
    sink->loads = false;
    // Cleared so that the picture found below can only come from the call made while loading
    // fails.
    sink->statusImages.clear();
    AppIcon::setAppIcon("stack_amber_light");
    // The refused file still shows up as the last request, while the status item receives the
    // picture accepted before it.
    EXPECT_EQ(sink->applied.back(), bundled + "/stack_amber_light.png");
    EXPECT_EQ(sink->statusImages, std::vector<std::string>{inkDark});

    // A name that is not plain is stored as the default.
    sink->loads = true;
    AppIcon::setAppIcon("../../etc/passwd");
    EXPECT_EQ(loadConfig()["app_icon"], AppIcon::kDefaultVariant);
    EXPECT_EQ(sink->applied.back(), bundled + "/stack_slate_light.png");
}

TEST_F(AppIconTest, TheAppMarkIsTheAppliedVariantAt256AndIsRewrittenEachCall) {
    const std::string want = kArchive + "/.appmark.png";
    // Without this check, a folder left from earlier could hide a failure to create it.
    ASSERT_FALSE(fs::exists(kArchive)) << "the archive folder is made by appMarkPNG";
    EXPECT_EQ(AppIcon::appMarkPNG(), want);
    auto first = platform::FileIO::read(want);
    ASSERT_TRUE(first);
    EXPECT_EQ(pngSize(*first), std::make_pair(256u, 256u));

    // A variant of another size is drawn at 256 x 256 all the same.
    installSkillVariant("stack_slate_light", 64);
    EXPECT_EQ(AppIcon::appMarkPNG(), want);
    auto second = platform::FileIO::read(want);
    ASSERT_TRUE(second);
    EXPECT_EQ(pngSize(*second), std::make_pair(256u, 256u));
    // The first mark came from the bundled drawing and the second from the flat test square, so
    // equal bytes would mean the old file was kept.
    EXPECT_NE(*first, *second) << "written again from the variant now applied";
    auto decoded = platform::image::decode(*second);
    ASSERT_TRUE(decoded);
    // The square has red 200 throughout, and resampling a flat colour keeps it, so the centre
    // pixel identifies the source.
    EXPECT_EQ(decoded->pixel(128, 128)[0], 200);
}

TEST_F(AppIconTest, TheAppMarkIsEmptyWhenItCannotBeMadeOrWritten) {
    // The path is taken by a folder: the write fails.
    fs::create_directories(fs::path(kArchive) / ".appmark.png");
    EXPECT_EQ(AppIcon::appMarkPNG(), "");
    // Removed so that the existence check further down speaks about the next case and not about
    // this folder.
    fs::remove(fs::path(kArchive) / ".appmark.png");

    // The variant is not a picture.
    fs::create_directories(skillVariants);
    // The file exists under the default name, so variantPath picks it and reading succeeds;
    // decoding is the step that fails.
    ASSERT_TRUE(
        platform::FileIO::writeAtomic(skillVariants / "stack_slate_light.png", "not a png").ok);
    EXPECT_EQ(AppIcon::appMarkPNG(), "");
    EXPECT_FALSE(fs::exists(fs::path(kArchive) / ".appmark.png"));

    // No variant at all.
    fs::remove_all(skillVariants);
    // Both sources are now gone, the skill copy deleted and the resources empty, so reading the
    // file already fails.
    platform::Bundle::setResourcesDirForTesting(qmtest::makeScratchDir("resources"));
    EXPECT_EQ(AppIcon::appMarkPNG(), "");
}

} // namespace
