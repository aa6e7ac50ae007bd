/*
 * Checks the command-line mode that draws the welcome page off screen and saves it as a PNG. The
 * tests go from the outside in and back: first the arguments and the blank-picture measure, then
 * ShotDelegate alone, then the whole run. A shot moves from the end of the load to its preparation
 * script, a short wait, the snapshot, the blank check and the write, and it reports one outcome.
 * The web view is a fake and time passes only when a test advances the ManualDispatcher, so no
 * test waits in real time.
 */
#include "app/shell/ShotDelegate.h"
#include "app/support/ProcessValues.h"
#include "app/shell/WelcomeShot.h"
#include "platform/FileIO.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Bitmap = platform::image::Bitmap;

namespace {

// A grey picture, with a dark band across the middle when `content`.
Bitmap picture(int width, int height, bool content) {
    Bitmap b;
    b.width = width;
    b.height = height;
    // Fills all four bytes of each pixel, alpha included. Widening `width` first makes the whole
    // product a size_t.
    b.rgba.assign(size_t(width) * height * 4, 235);
    if (content)
        for (int y = height / 3; y < height / 2; ++y)
            for (int x = 0; x < width; ++x) {
                // Rows run from the top with four bytes to a pixel. The band covers rows 100 to
                // 149 of a 300-high picture. At a height of 1 both bounds are 0, so no band is
                // drawn.
                uint8_t* p = b.rgba.data() + (size_t(y) * width + x) * 4;
                p[0] = p[1] = p[2] = 20;
            }
    return b;
}

std::string png(const Bitmap& b) { return platform::image::encodePNG(b).value(); }

} // namespace

TEST(WelcomeShot, ArgumentsTakeTheirDefaultsUnlessWhollyGiven) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        bool dark, tools;
        double width, height;
        std::string demo;
    };
    // A value that cannot be used whole is dropped whole: "800x" does not set a width of 800. A
    // word starting with "--" is never taken as a value, so "--demo --dark" keeps the default demo
    // and still turns dark on. A bare "tools" means nothing without "--tab" before it.
    const Case cases[] = {
        {{"q", "--welcome-shot", "a.png"}, "a.png", false, false, 1280, 900, "marketing"},
        {{"q", "--welcome-shot", "--dark"}, "", true, false, 1280, 900, "marketing"},
        {{"q", "--welcome-shot"}, "", false, false, 1280, 900, "marketing"},
        {{"q", "--welcome-shot", "a.png", "--size", "800x600", "--demo", "legal"}, "a.png", false, false, 800, 600,
         "legal"},
        {{"q", "--welcome-shot", "a.png", "--size", "800x"}, "a.png", false, false, 1280, 900, "marketing"},
        {{"q", "--welcome-shot", "a.png", "--size", "wide"}, "a.png", false, false, 1280, 900, "marketing"},
        {{"q", "--welcome-shot", "a.png", "--size", "1x2x3"}, "a.png", false, false, 1280, 900, "marketing"},
        {{"q", "--welcome-shot", "a.png", "--demo", "--dark"}, "a.png", true, false, 1280, 900, "marketing"},
        {{"q", "--welcome-shot", "a.png", "--tab", "tools"}, "a.png", false, true, 1280, 900, "marketing"},
        {{"q", "--welcome-shot", "a.png", "--tab"}, "a.png", false, false, 1280, 900, "marketing"},
        {{"q", "--welcome-shot", "a.png", "tools"}, "a.png", false, false, 1280, 900, "marketing"},
    };
    for (const Case& c : cases) {
        WelcomeShot::Options o = WelcomeShot::parse(c.args);
        std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(o.out, c.out) << what;
        EXPECT_EQ(o.dark, c.dark) << what;
        EXPECT_EQ(o.wantTools, c.tools) << what;
        EXPECT_EQ(o.width, c.width) << what;
        EXPECT_EQ(o.height, c.height) << what;
        EXPECT_EQ(o.demo, c.demo) << what;
    }
}

TEST(WelcomeShot, WithoutAnOutputPathTheModeEndsWithTwo) {
    ::testing::internal::CaptureStderr();
    // Ends before any window or page is needed, which is why no rig is set here. The 2 keeps wrong
    // usage apart from a failed shot (1) and a blank one (3).
    EXPECT_EQ(WelcomeShot::run({"q", "--welcome-shot", "--dark"}), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "--welcome-shot needs an output path\n");
}

TEST(WelcomeShot, TheSpanIsMeasuredOverTheCentralArea) {
    // A flat picture is compared with a small bound and not with exact zero, as the span is a
    // floating-point result.
    EXPECT_LT(ShotDelegate::contentSpan(picture(400, 300, false)), 0.01);
    EXPECT_GT(ShotDelegate::contentSpan(picture(400, 300, true)), ShotDelegate::kBlankSpan);
    // Nothing sampled: one pixel wide or high.
    EXPECT_EQ(ShotDelegate::contentSpan(picture(1, 300, true)), -1);
    // The -1 says that no pixel was sampled, which differs from a span of 0 over a flat area. It
    // lies below kBlankSpan, so such a picture still counts as blank.
    EXPECT_EQ(ShotDelegate::contentSpan(picture(400, 1, true)), -1);
    // Content only at the edges (outside 20-80% by 15-95%) does not count.
    Bitmap edges = picture(400, 300, false);
    // The sampled area starts 15% down, at row 45 of 300, so these 40 rows end above it. Clearing
    // red and green is enough to make them much darker.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 400; ++x) edges.rgba[(size_t(y) * 400 + x) * 4] = edges.rgba[(size_t(y) * 400 + x) * 4 + 1] = 0;
    EXPECT_LT(ShotDelegate::contentSpan(edges), 0.01);
}

TEST(WelcomeShot, ThePreparationScriptSetsTheThemeStopsAnimationAndAsksForTheToolsTab) {
    // Compared whole, so any change to the script has to be made here too. The closing `true`
    // gives the evaluation a plain result.
    EXPECT_EQ(ShotDelegate::preparationScript(false, false),
              "document.documentElement.dataset.theme='light';var __s=document.createElement('style');"
              "__s.textContent='#qmrWelcome *,#qmrWelcome *::before,#qmrWelcome "
              "*::after{animation:none!important;transition:none!important}';document.head.appendChild(__s);true");
    std::string dark = ShotDelegate::preparationScript(true, true);
    EXPECT_NE(dark.find("dataset.theme='dark';"), std::string::npos);
    // The call is wrapped in a try so that a page without QuillmarWelcome does not throw, and the
    // script still ends in `true`.
    EXPECT_NE(dark.find("try{window.QuillmarWelcome._setTab('tools')}catch(e){};true"), std::string::npos);
}

// Drives a ShotDelegate by hand: a test starts the shot, ends or fails the load itself, and moves
// the clock. The result arrives in `outcome` through the finish callback.
class ShotDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        dir = qmtest::makeScratchDir("shot");
        out = dir / "welcome.png";
    }
    // The shot is attached before the load starts, so that it hears how the load ends. Each test
    // holds the returned pointer until it is done.
    std::shared_ptr<ShotDelegate> start(const fs::path& target) {
        auto shot = std::make_shared<ShotDelegate>(target.string(), true, true,
                                                   [this](const ShotDelegate::Outcome& o) {
                                                       outcome = o;
                                                       ++finishes;
                                                   });
        shot->attach(view);
        view.loadUrl("file:///welcome.html");
        return shot;
    }
    // The page loads; its script answers (with an error: the picture is taken anyway).
    void loadAndWait() {
        view.finishLoad();
        // A failed ASSERT leaves only this helper, not the test that called it. The callers
        // therefore check `outcome` themselves afterwards.
        ASSERT_EQ(view.evaluations.size(), 1u);
        view.evaluations[0].done(platform::ScriptResult::failure("no QuillmarWelcome"));
        // The two steps fall on either side of the 0.9 s wait: nothing is taken at 0.8 s, and the
        // snapshot is due by 1.0 s.
        dispatcher->advance(platform::seconds(0.8));
        EXPECT_EQ(view.snapshots, 0) << "the page settles for 0.9 s first";
        dispatcher->advance(platform::seconds(0.2));
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    qmtest::FakeWebView view;
    fs::path dir, out;
    // Stays empty until the callback runs, which tells a shot that has not ended from one that
    // ended with status 0.
    std::optional<ShotDelegate::Outcome> outcome;
    // Counts the callbacks, since a second report would overwrite `outcome` unseen.
    int finishes = 0;
};

TEST_F(ShotDelegateTest, ADrawnPageIsWrittenAndReportedOk) {
    auto shot = start(out);
    view.snapshotPng = png(picture(320, 200, true));
    loadAndWait();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0);
    EXPECT_EQ(platform::FileIO::read(out), view.snapshotPng);
    const std::string want = "OK " + out.string() + " (" + std::to_string(view.snapshotPng->size()) +
                             " bytes, 320x200, content span ";
    // rfind with position 0 matches only at the very start, so this is a prefix test. The measured
    // span that follows is left open.
    EXPECT_EQ(outcome->standardOutput.rfind(want, 0), 0u) << outcome->standardOutput;
    EXPECT_TRUE(outcome->standardError.empty());
    view.finishLoad(); // a second load end changes nothing
    EXPECT_EQ(finishes, 1);
}

TEST_F(ShotDelegateTest, FailuresLeaveAnExistingPictureAloneAndAreNeverOk) {
    struct Case {
        const char* what;
        std::optional<std::string> snapshot;
        bool unwritable;
        int status;
        std::string error;
    };
    const std::string drawn = png(picture(320, 200, true));
    // Status 3 means that a picture came but showed nothing, and 1 that there was no usable
    // picture or it could not be written. Bytes that do not decode are reported just like a
    // missing image.
    const Case cases[] = {
        {"blank frame", png(picture(320, 200, false)), false, 3,
         "welcome-shot: BLANK FRAME: luminance span 0.00 over the content area, nothing was drawn. Not written."},
        {"one pixel high", png(picture(320, 1, true)), false, 3,
         "welcome-shot: BLANK FRAME: luminance span -1.00 over the content area, nothing was drawn. Not written."},
        {"no image", std::nullopt, false, 1, "welcome-shot: snapshot failed: no image"},
        {"not a picture", std::string("PNG?"), false, 1, "welcome-shot: snapshot failed: no image"},
        {"write fails", drawn, true, 1, "welcome-shot: write failed: "},
    };
    for (const Case& c : cases) {
        outcome.reset();
        // The rounds share one fake view. loadAndWait expects exactly one evaluation and no
        // snapshot before the wait is over, so both must start from nothing.
        view.evaluations.clear();
        view.snapshots = 0;
        fs::path target = out;
        if (c.unwritable) {
            // A folder where the picture should go: the write is refused.
            target = dir / "taken.png";
            // A folder in the file's place makes the write fail for any user, whereas removed
            // write permission would not stop root.
            fs::create_directories(target);
        } else {
            // Written anew in each round because the clean-up at the end deletes it. Its text must
            // still be there after the failed shot.
            std::ofstream(out, std::ios::binary) << "older picture";
        }
        auto shot = start(target);
        view.snapshotPng = c.snapshot;
        loadAndWait();
        ASSERT_TRUE(outcome) << c.what;
        EXPECT_EQ(outcome->status, c.status) << c.what;
        EXPECT_TRUE(outcome->standardOutput.empty()) << c.what;
        // Only the start is compared, because what follows "write failed: " depends on the
        // system's own error.
        EXPECT_EQ(outcome->standardError.rfind(c.error, 0), 0u) << c.what << ": " << outcome->standardError;
        if (!c.unwritable) {
            EXPECT_EQ(platform::FileIO::read(out), "older picture") << c.what;
        }
        fs::remove_all(target);
    }
}

TEST_F(ShotDelegateTest, AFailedLoadEndsWithOne) {
    auto shot = start(out);
    // A failed load reports at once. The clock is not moved here, so no timer may stand between
    // the failure and the outcome.
    view.failLoad("file not found");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 1);
    EXPECT_EQ(outcome->standardError, "welcome-shot: load failed: file not found");
    EXPECT_FALSE(fs::exists(out));
}

// The whole mode over a fake window side: the page a normal launch writes is
// loaded, and the run ends by its picture or by the 30 s time-out.
class WelcomeShotRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        setProcessValues();
        dispatcher = qmtest::ManualDispatcher::install();
        view = std::make_shared<qmtest::FakeWebView>();
        // Answers each script at once with success, so the whole run needs no hand-fed replies.
        view->evaluateResponder = [](const std::string&) { return platform::ScriptResult::success(true); };
        // The rig replaces the three things the mode takes from outside: the application, the
        // maker of the web view, and the loop that runs until the shot is done.
        WelcomeShot::setRig({[this]() -> platform::Application& { return app; },
                             [this](double w, double h, bool dark) {
                                 // The theme is kept as 1 or 0 so that all three arguments fit in
                                 // one vector of doubles.
                                 asked = {w, h, dark ? 1.0 : 0.0};
                                 return view;
                             },
                             [this](const std::function<bool()>& done) {
                                 if (pageLoads) view->finishLoad();
                                 // Steps one second at a time until the run says it is done. The
                                 // limit of 60 is twice the time-out, so a run that never ends
                                 // becomes a failure instead of a hang.
                                 for (int second = 0; second < 60 && !done(); ++second)
                                     dispatcher->advance(platform::seconds(1));
                                 ASSERT_TRUE(done()) << "the run never ended";
                             }});
    }
    // The rig's functions capture this fixture, so they must be gone before it is destroyed.
    void TearDown() override { WelcomeShot::setRig({}); }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    qmtest::FakeApplication app;
    std::shared_ptr<qmtest::FakeWebView> view;
    std::vector<double> asked;
    bool pageLoads = true;
};

TEST_F(WelcomeShotRunTest, TheWelcomePageIsRenderedOffScreenAndWritten) {
    const fs::path out = qmtest::makeScratchDir("run") / "w.png";
    view->snapshotPng = png(picture(640, 450, true));
    ::testing::internal::CaptureStdout();
    const int status = WelcomeShot::run({"q", "--welcome-shot", out.string(), "--dark", "--size", "640x450"});
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(printed.rfind("OK " + out.string() + " (", 0), 0u) << printed;
    // Width and height come from "640x450", and the 1 stands for dark.
    EXPECT_EQ(asked, (std::vector<double>{640, 450, 1}));
    EXPECT_EQ(app.policy, platform::ActivationPolicy::accessory);
    ASSERT_EQ(view->loads.size(), 1u);
    // The name has the prefix that writeWelcomeFile gives, so the page drawn is one written the
    // usual way.
    EXPECT_NE(view->loads[0].find("/.welcome-"), std::string::npos) << view->loads[0];
    EXPECT_TRUE(view->evaluatedContaining("dataset.theme='dark'"));
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(WelcomeShotRunTest, APageThatNeverLoadsEndsAfterThirtySeconds) {
    // Keeps the rig from ending the load, which leaves the time-out as the only way out.
    pageLoads = false;
    const fs::path out = qmtest::makeScratchDir("run") / "w.png";
    ::testing::internal::CaptureStderr();
    const auto started = dispatcher->clock().now();
    const int status = WelcomeShot::run({"q", "--welcome-shot", out.string()});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "welcome-shot: timed out after 30s\n");
    EXPECT_EQ(status, 1);
    // Measured on the manual clock. As it moves in whole seconds, the run must end on the 30th
    // step exactly, neither earlier nor later.
    EXPECT_EQ(dispatcher->clock().now() - started, platform::seconds(30));
    EXPECT_EQ(view->snapshots, 0);
    EXPECT_FALSE(fs::exists(out));
}
