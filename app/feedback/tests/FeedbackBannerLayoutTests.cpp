// The banner's width and places, the anchor rule, the host mode's owner
// window in a window list, and the rest of the host mode's configuration.
#include "app/feedback/FeedbackBannerLayout.h"
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackExternalHost.h"
#include "app/feedback/FeedbackReporter.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace L = FeedbackBannerLayout;
using platform::ListedWindow;
namespace Layer = platform::WindowLayer;

namespace {

// The expected widths follow from the capsule: the window's width less 24, held between 280 and
// 460, plus 34 on each side for the panel. A window of 305 gives 281 + 68 = 349; 304 and below
// stay at 348, 484 and above at 528.
TEST(BannerLayout, WidthFollowsTheWindowBetweenTheBounds) {
    const struct {
        double window, panel;
    } cases[] = {
        {300, 348}, {303, 348},  {304, 348}, {305, 349}, {404, 448},
        {484, 528}, {1000, 528}, {200, 348}, {0, 348},
    };
    for (const auto &c : cases)
        EXPECT_EQ(L::panelWidth(c.window), c.panel) << c.window;
}

TEST(BannerLayout, PlacesOverTheAnchorTheOwnerAndTheCorner) {
    // A 1000-wide window at (100, 50) whose content starts 37 lower.
    const VKRect window{100, 50, 1000, 700};
    // The second argument is the content's top, 50 + 37 = 87. The panel starts at 87 + 6 - 12 =
    // 81, since the capsule sits 12 below the panel's top. Across, 100 + (1000 - 528) / 2 = 336.
    EXPECT_EQ(L::overAnchor(window, 87), (VKRect{336, 81, 528, 108}))
        << "centred, the capsule 6 below the content's top";
    // The panel is larger than the visible capsule: 34 on the left and right, 12 above, and 108 -
    // 12 - 54 = 42 below. The placing functions return the panel, so their distances must be
    // corrected by these margins.
    EXPECT_EQ(L::capsuleIn(528), (VKRect{34, 12, 460, 54}));
    // 300 wide: the narrowest capsule, still centred on the window.
    EXPECT_EQ(L::overAnchor({0, 0, 300, 200}, 0), (VKRect{-24, -6, 348, 108}));
    // Without a known content top the distance is taken from the window's own top: 50 + 34 - 12 =
    // 72.
    EXPECT_EQ(L::overOwner(window), (VKRect{336, 72, 528, 108}))
        << "the capsule 34 below the owner window's top";
    // The work area of a 1600-wide screen under a 27-high top bar: the capsule
    // 12 from the right edge and 8 below the bar.
    const VKRect corner = L::topRight({0, 27, 1600, 973});
    // The distances hold for the capsule, not the panel. With a panel 528 wide at x = 1094, the
    // capsule ends at 1094 + 494 = 1588, while the panel's empty margin runs 22 past the screen's
    // edge.
    const VKRect capsule = L::capsuleIn(corner.width);
    EXPECT_EQ(corner.x + capsule.maxX(), 1588);
    EXPECT_EQ(corner.y + capsule.y, 35);
    EXPECT_EQ(capsule.width, 460);
}

TEST(BannerLayout, TheAnchorIsTheFirstWindowThatQualifies) {
    // A candidate that meets each condition. The variants below change one thing at a time, so a
    // failing row points at a single rule.
    const L::AnchorCandidate normal{true, false, false, 800, 600, Layer::normal};
    auto with = [&](auto change) {
        L::AnchorCandidate c = normal;
        change(c);
        return c;
    };
    // The limits are 280 wide and 120 high, both inclusive. 119 is just under the second one, and
    // the smallest variant sits exactly on both.
    const L::AnchorCandidate narrow = with([](auto &c) { c.width = 200; });
    const L::AnchorCandidate low = with([](auto &c) { c.height = 119; });
    const L::AnchorCandidate hidden = with([](auto &c) { c.visible = false; });
    const L::AnchorCandidate banner = with([](auto &c) { c.isBanner = true; });
    const L::AnchorCandidate composer = with([](auto &c) { c.isComposer = true; });
    // The floating layer is still accepted while level 4 and pop-up menus are not, so the rule is
    // an upper bound on the layer rather than a test for the normal one.
    const L::AnchorCandidate floating = with([](auto &c) { c.layer = Layer::floating; });
    const L::AnchorCandidate level4 = with([](auto &c) { c.layer = 4; });
    const L::AnchorCandidate popup = with([](auto &c) { c.layer = Layer::popUpMenu; });
    const L::AnchorCandidate smallest = with([](auto &c) {
        c.width = 280;
        c.height = 120;
    });

    // The wanted value is an index into the list as it was passed in, so windows that were skipped
    // still count: in the level 4 row the answer is 2.
    const struct {
        const char *name;
        std::vector<L::AnchorCandidate> windows;
        std::optional<size_t> want;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"only a 200-wide window", {narrow}, std::nullopt},
        {"119 high", {low}, std::nullopt},
        {"280 x 120 is enough", {smallest}, 0},
        {"a hidden window is passed over", {hidden, normal}, 1},
        {"the banner itself", {banner, normal}, 1},
        {"the composer window", {composer}, std::nullopt},
        {"a kept-above window floats low enough", {floating, normal}, 0},
        {"level 4 and pop-ups are passed over", {level4, popup, normal}, 2},
        {"the first that qualifies wins", {normal, floating}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(L::pickAnchor(c.windows), c.want) << c.name;
}

TEST(BannerLayout, TheOwnersFrontWindowInTheList) {
    const long owner = 4242;
    // Windows of the same size are told apart by x, which shows in the returned frame which one of
    // them was picked.
    auto window = [](long pid, int layer, double w, double h, double x = 10) {
        ListedWindow l;
        l.pid = pid;
        l.layer = layer;
        l.x = x;
        l.y = 20;
        l.width = w;
        l.height = h;
        return l;
    };
    // The list runs from front to back and the first match wins. A match has the owner's pid, the
    // normal layer and at least 280 x 120. Unlike pickAnchor, a floating window does not qualify
    // here.
    const struct {
        const char *name;
        std::vector<ListedWindow> list;
        std::optional<VKRect> want;
    } cases[] = {
        {"empty (Wayland)", {}, std::nullopt},
        {"the first of the owner's",
         {window(owner, Layer::normal, 900, 600, 1), window(owner, Layer::normal, 900, 600, 2)},
         VKRect{1, 20, 900, 600}},
        {"another process in front is passed over",
         {window(77, Layer::normal, 900, 600, 1), window(owner, Layer::normal, 900, 600, 2)},
         VKRect{2, 20, 900, 600}},
        {"too narrow, too low, then one that fits",
         {window(owner, Layer::normal, 279, 600, 1), window(owner, Layer::normal, 900, 119, 2),
          window(owner, Layer::normal, 280, 120, 3)},
         VKRect{3, 20, 280, 120}},
        {"off the normal layer",
         {window(owner, Layer::floating, 900, 600), window(owner, Layer::popUpMenu, 900, 600),
          window(owner, Layer::below, 900, 600)},
         std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FeedbackExternalHost::frontWindowFrame(c.list, owner), c.want) << c.name;
}

// Stands in for the composer window. present() records the call but leaves open alone, so a test
// decides by itself whether the composer counts as open.
struct RecordingComposer : FeedbackComposerPresenter {
    bool open = false;
    // One element for each present() call; an element without a value means that the composer was
    // shown with no screenshot.
    std::vector<std::optional<std::string>> presented;
    bool isOpen() const override { return open; }
    void present(FeedbackIntent, std::optional<std::string> screenshot) override {
        presented.push_back(std::move(screenshot));
    }
};

// Runs the host mode inside the test process: input() plays the owner's messages, and out collects
// what the host sends back.
class HostModeRest : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    std::shared_ptr<RecordingComposer> composer = std::make_shared<RecordingComposer>();
    std::vector<nlohmann::json> out;

    void SetUp() override {
        // The rewards refresh of each configuration goes to a closed loopback port.
        ASSERT_TRUE(Feedback::setHostBaseForTests("http://127.0.0.1:9"));
        // The reporter is shared by the whole process, so it is reset before this test's composer
        // is put in place.
        FeedbackReporter::shared().resetForTesting();
        FeedbackReporter::shared().setPresenters(nullptr, composer);
        // The parent process serves as the owner because its pid is a real one that differs from
        // the test's own. The callback captures the fixture, which must therefore outlive the host
        // mode.
        FeedbackExternalHost::begin(static_cast<long>(::getppid()), [this](const std::string &l) {
            out.push_back(nlohmann::json::parse(l));
        });
    }
    void TearDown() override {
        // Ends the host mode while the members used by its callback still exist, then takes the
        // presenters and the owner's pid out of the shared reporter so that they do not reach
        // later tests.
        FeedbackExternalHost::end();
        FeedbackReporter::shared().setPresenters(nullptr, nullptr);
        FeedbackReporter::shared().watcher().ownerPID.reset();
        Feedback::setHostBaseForTests("");
    }
};

TEST_F(HostModeRest, VersionAndBuildComeFromTheConfigWhenGiven) {
    // Version and build are process-wide; the old values are kept for the comparison below and put
    // back at the end.
    const std::string bundleVersion = Feedback::version(), bundleBuild = Feedback::build();
    // Both values are unusable, each in its own way: one is empty, the other has the wrong type.
    // The line break ends the message, as the input is read by line.
    FeedbackExternalHost::input(R"({"config":{"version":"","build":7}})"
                                "\n");
    EXPECT_EQ(Feedback::version(), bundleVersion) << "empty keeps the bundle's";
    EXPECT_EQ(Feedback::build(), bundleBuild) << "a number is not a build text";
    FeedbackExternalHost::input(R"({"config":{"version":"5.1","build":"812"}})"
                                "\n");
    EXPECT_EQ(Feedback::version(), "5.1");
    EXPECT_EQ(Feedback::build(), "812");
    EXPECT_EQ(Feedback::versionAndBuild(), "5.1 (812)");
    Feedback::setVersion(bundleVersion);
    Feedback::setBuild(bundleBuild);
}

TEST_F(HostModeRest, ReopenFrontsAnOpenComposerElseAsksTheOwnerForASnapshot) {
    // First half: with the composer open, reopen() goes straight to present() and sends the owner
    // nothing.
    composer->open = true;
    FeedbackExternalHost::reopen();
    ASSERT_EQ(composer->presented.size(), 1u);
    EXPECT_FALSE(composer->presented[0]) << "fronted, nothing new attached";
    EXPECT_TRUE(out.empty()) << "no snapshot asked for";

    composer->open = false;
    FeedbackExternalHost::reopen();
    ASSERT_EQ(out.size(), 1u);
    // With no composer open, reopen() only sends this request. The composer appears once a reply
    // with the same id brings the picture, which travels as base64 and is decoded before
    // present().
    EXPECT_EQ(out[0], (nlohmann::json{{"want", "snapshot"}, {"id", 1}}));
    FeedbackExternalHost::input(R"({"id":1,"snapshot":"aGVsbG8="})"
                                "\n");
    ASSERT_EQ(composer->presented.size(), 2u);
    EXPECT_EQ(composer->presented[1], "hello");
}

} // namespace
