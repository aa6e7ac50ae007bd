// The Compress view's layout, its clicks, and still renders in both themes;
// no display needed.
#include "app/pdf/compress/tests/CompressTestDocs.h"
#include "app/pdf/compress/ui/CompressCapture.h"
#include "app/pdf/compress/ui/CompressView.h"
#include "platform/Defaults.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Hit = CompressViewLayout::Hit;
using platform::seconds;

// Works on the model and layout directly, with no widget. Nothing is compressed until a test calls
// recompute or clicks something that leads to it, and results arrive when the dispatcher is run.
class CompressViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        platform::Defaults::standard().clear();
        dir = qmtest::makeScratchDir("compress-view");
        model = CompressModel::load(ctest::writeFile(dir, "photo.pdf", ctest::photoDoc()).string());
        ASSERT_TRUE(model);
    }
    // The result points into `L.regions`, so the layout passed in must outlive it. The index tells
    // apart regions sharing a Hit, such as the preset buttons; the others keep index 0.
    const CompressViewLayout::Region* find(const CompressViewLayout& L, Hit h, int index = 0) {
        for (const auto& r : L.regions)
            if (r.hit == h && r.index == index) return &r;
        return nullptr;
    }
    // Builds a fresh layout for each click, because earlier clicks can add rows and move regions.
    // A failed ASSERT here leaves this helper, not the calling test.
    void clickOn(Hit h, int index = 0) {
        auto L = CompressViewLayout::make(*model);
        const auto* r = find(L, h, index);
        ASSERT_TRUE(r) << "no region " << int(h);
        CompressView::click(*model, L, r->frame.midX(), r->frame.midY(), onSave, onCancel);
    }
    void settle() {
        dispatcher->advance(seconds(0.25));
        dispatcher->runUntilIdle();
    }
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::filesystem::path dir;
    std::shared_ptr<CompressModel> model;
    int saved = 0, cancelled = 0;
    // Counts a save only when real bytes arrive, so a null or empty result would show up as a
    // missing save.
    CompressView::SaveHandler onSave = [this](std::shared_ptr<const std::string> b) {
        if (b && !b->empty()) ++saved;
    };
    CompressView::CancelHandler onCancel = [this] { ++cancelled; };
};

TEST_F(CompressViewTest, PresetRowShowsCustomOnlyWhenChosen) {
    auto L = CompressViewLayout::make(*model);
    // Six buttons at indexes 0 to 5, with the target preset last. Custom would be a seventh and is
    // absent until it is the chosen preset.
    ASSERT_EQ(L.presets.size(), 6u);
    EXPECT_EQ(L.presets.back(), CompressPreset::target);
    EXPECT_FALSE(find(L, Hit::stepUp)); // no target row
    EXPECT_FALSE(find(L, Hit::dpiSlider)); // fine controls closed

    clickOn(Hit::disclosure);
    EXPECT_TRUE(model->showFine());
    clickOn(Hit::keep); // a fine control: the preset becomes Custom
    EXPECT_EQ(model->preset(), CompressPreset::custom);
    EXPECT_TRUE(model->keepResolution());
    auto L2 = CompressViewLayout::make(*model);
    ASSERT_EQ(L2.presets.size(), 7u);
    EXPECT_EQ(L2.presets.back(), CompressPreset::custom);
    // `L` still describes the view before the clicks, so this compares the closed fine controls
    // with the open ones.
    EXPECT_GT(L2.height, L.height);

    clickOn(Hit::preset, 4); // Smallest
    EXPECT_EQ(model->preset(), CompressPreset::smallest);
    // Choosing a named preset overrides the earlier fine setting: keep-resolution goes off and the
    // resolution becomes the preset's 72.
    EXPECT_FALSE(model->keepResolution());
    EXPECT_EQ(model->dpi(), 72);
    EXPECT_EQ(CompressViewLayout::make(*model).presets.size(), 6u);
}

TEST_F(CompressViewTest, TargetRowStepsAndQuickSizes) {
    clickOn(Hit::preset, 5); // Target size
    ASSERT_EQ(model->preset(), CompressPreset::target);
    clickOn(Hit::quickSize, 2);
    EXPECT_EQ(model->targetMB(), 20);
    // Picking a size starts work at once, before the dispatcher has run anything.
    EXPECT_TRUE(model->working());
    clickOn(Hit::stepUp);
    // From 5 MB upwards a step is 1, so 20 becomes 21.
    EXPECT_EQ(model->targetMB(), 21);
    // Toggles keep the preset.
    clickOn(Hit::disclosure);
    clickOn(Hit::grayscale);
    EXPECT_TRUE(model->grayscale());
    EXPECT_EQ(model->preset(), CompressPreset::target);
    clickOn(Hit::strip);
    EXPECT_TRUE(model->stripMetadata());
    EXPECT_EQ(model->preset(), CompressPreset::target);
}

TEST(CompressViewControls, StepperAndSliderValues) {
    // The step depends on the value being left and its direction. 4.5 goes up by 0.5 to 5, while 5
    // goes up to 6 and down to 4. At the ends the result is held in range: 99.5 up gives 100, not
    // 100.5.
    const std::vector<std::tuple<double, bool, double>> steps = {
        {2.5, true, 3},  {4.5, true, 5}, {5, true, 6},    {5, false, 4},
        {0.5, false, 0.5}, {100, true, 100}, {1, false, 0.5}, {99.5, true, 100}};
    for (auto [from, up, want] : steps) EXPECT_EQ(CompressView::steppedTarget(from, up), want) << from << up;
    // The track runs from 100 to 340. Its 240 points cover the 240 dpi between 60 and 300, one dpi
    // a point, so the middle at 220 gives 180. Pointers at 50 and 400 lie outside it and give the
    // end values.
    VKRect track{100, 0, 240, 20};
    EXPECT_EQ(CompressView::dpiAt(track, 50), 60);
    EXPECT_EQ(CompressView::dpiAt(track, 400), 300);
    EXPECT_EQ(CompressView::dpiAt(track, 100 + 240 * 0.5), 180);
    // 123.4 is 23.4 points along, or 83.4 dpi before stepping, so the result has to be brought to
    // a multiple of ten.
    EXPECT_EQ(std::fmod(CompressView::dpiAt(track, 123.4), 10), 0);
    EXPECT_EQ(CompressView::qualityAt(track, 0), 20);
    EXPECT_EQ(CompressView::qualityAt(track, 340), 95);
}

TEST_F(CompressViewTest, SaveOnlyWhenTheResultIsSmallerAndDone) {
    // Clicks save in three states: before any compression, while one is queued, and once it is
    // done. Only the last may reach the handler.
    clickOn(Hit::save);
    EXPECT_EQ(saved, 0); // nothing yet
    model->recompute();
    clickOn(Hit::save);
    EXPECT_EQ(saved, 0); // still working
    dispatcher->runUntilIdle();
    ASSERT_TRUE(model->canSave());
    clickOn(Hit::save);
    EXPECT_EQ(saved, 1);
    clickOn(Hit::cancel);
    EXPECT_EQ(cancelled, 1);
}

// Renders decode, have the window's size and the theme's background.
TEST_F(CompressViewTest, StillRendersInBothThemes) {
    // Opening the fine controls first puts them in the picture too.
    model->setShowFine(true);
    model->recompute();
    dispatcher->runUntilIdle();
    for (bool dark : {false, true}) {
        auto still = CompressCapture::render(*model, dark);
        ASSERT_TRUE(still);
        EXPECT_EQ(still->width, 640);
        EXPECT_GE(still->height, 300);
        auto bmp = platform::image::decode(still->png);
        ASSERT_TRUE(bmp);
        // The still reports its size in points, while the image has two pixels to a point: 640
        // becomes 1280.
        EXPECT_EQ(bmp->width, 1280);
        EXPECT_EQ(bmp->height, still->height * 2);
        const VKColor& panel = (dark ? QMMenuKit::dark() : QMMenuKit::light()).panel;
        // Pixel 6 is 3 points in from each edge, well inside the 22-point padding, so bare panel
        // colour is expected. The tolerance of 2 allows for rounding to bytes.
        const uint8_t* px = bmp->pixel(6, 6);
        EXPECT_NEAR(px[0], panel.red * 255, 2) << (dark ? "dark" : "light");
        EXPECT_NEAR(px[2], panel.blue * 255, 2) << (dark ? "dark" : "light");
    }
}

// A compression that fails stops every progress indicator and shows its
// error where the result's size would be, in both themes.
TEST_F(CompressViewTest, AFailedCompressionStopsTheSpinnersAndShowsTheError) {
    // A password-protected file still loads as a model; the failure comes later, when the
    // compression runs.
    auto locked = CompressModel::load(
        ctest::writeFile(dir, "locked.pdf", qmtest::PdfFixture::pages(1).userPassword("pw").bytes()).string());
    ASSERT_TRUE(locked);
    locked->recompute();
    // Taken between starting the work and running it, so this layout shows the busy state:
    // spinners and no error yet.
    auto working = CompressViewLayout::make(*locked);
    EXPECT_FALSE(working.spinners.empty());
    EXPECT_FALSE(working.errorFrame);
    dispatcher->runUntilIdle();
    ASSERT_TRUE(locked->errorText());

    auto L = CompressViewLayout::make(*locked);
    EXPECT_TRUE(L.spinners.empty());
    ASSERT_TRUE(L.errorFrame);
    // On the size line, to the right of the source size and the arrow.
    EXPECT_GT(L.errorFrame->x, CompressViewLayout::kPadding + 60);
    const auto* save = find(L, Hit::save);
    ASSERT_TRUE(save);
    // y grows downwards, so this says the error ends above the Save button.
    EXPECT_LT(L.errorFrame->maxY(), save->frame.y);
    for (bool dark : {false, true}) {
        auto still = CompressCapture::render(*locked, dark);
        ASSERT_TRUE(still);
        auto bmp = platform::image::decode(still->png);
        ASSERT_TRUE(bmp);
        const VKColor& alarm = (dark ? QMMenuKit::dark() : QMMenuKit::light()).alarm;
        // Counts pixels close to the alarm colour inside the error's frame, which shows that the
        // message was really painted and not just given a place.
        int alarmPixels = 0;
        // The frame is in points and the bitmap has two pixels to a point, so the bounds are
        // doubled.
        for (int y = int(L.errorFrame->y * 2); y < int(L.errorFrame->maxY() * 2); ++y)
            for (int x = int(L.errorFrame->x * 2); x < int(L.errorFrame->maxX() * 2); ++x) {
                const uint8_t* px = bmp->pixel(x, y);
                // All three channels must be within 12 of the alarm colour. Blended pixels at the
                // edges of letters can miss that, so the check asks for more than 200 matches, not
                // a filled frame.
                if (std::abs(px[0] - alarm.red * 255) < 12 && std::abs(px[1] - alarm.green * 255) < 12 &&
                    std::abs(px[2] - alarm.blue * 255) < 12)
                    ++alarmPixels;
            }
        EXPECT_GT(alarmPixels, 200) << (dark ? "dark" : "light");
    }

    // A document that compresses shows spinners only until its result is in.
    model->recompute();
    EXPECT_EQ(CompressViewLayout::make(*model).spinners.size(), 2u); // the card and the after tile
    dispatcher->runUntilIdle();
    EXPECT_TRUE(CompressViewLayout::make(*model).spinners.empty());
}

} // namespace
