// The sign-apply harness on the delegate (the environment, its two delays,
// the run it opens, the step's log lines) and the two signing commands: the
// Full Disk Access panel's arguments and the campaigns page.
#include "app/menus/menubar/MenuValidation.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/shell/tests/OpenTabsTestUtil.h"
#include "app/signing/SigningService.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "platform/SystemLog.h"
#include "platform/testing/FakeDefaultApps.h"
#include "platform/testing/PdfFixture.h"

namespace {

class SignApplyHarnessTest : public opentabs_test::OpenTabsTest {
protected:
    void SetUp() override {
        OpenTabsTest::SetUp();
        // Values left in the environment by the shell or an earlier test would start a harness
        // nobody asked for here.
        for (const char *name : {"QMR_TEST_SIGNAPPLY", "QMR_TEST_SIGNAPPLY_WAIT"})
            unsetenv(name);
        setenv("QMR_TEST", "1", 1); // the harness answers only a test launch
        // Echoing sends log lines to standard error as well, where the capture started next can
        // collect them.
        platform::SystemLog::setEcho(true);
        ::testing::internal::CaptureStderr();
    }
    // Undone in reverse: the capture ends first, since the test library allows one at a time and
    // the next SetUp starts its own, and the base class cleans up last.
    void TearDown() override {
        ::testing::internal::GetCapturedStderr();
        platform::SystemLog::setEcho(false);
        for (const char *name : {"QMR_TEST_SIGNAPPLY", "QMR_TEST_SIGNAPPLY_WAIT"})
            unsetenv(name);
        setReviewBridgeHost({});
        OpenTabsTest::TearDown();
    }
    // What was logged since the last call.
    std::string log() {
        // Reading the captured text also ends the capture, so a new one starts at once. A line is
        // therefore returned by one call only, and a later search cannot match old output.
        std::string text = ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        return text;
    }
    std::string pdf(const std::string &name) {
        return qmtest::PdfFixture::pages(1).write(docs / name).string();
    }
    // A window belongs to a run when it has run paths. Null means that no run has opened, which
    // the tests use as a result in its own right.
    std::shared_ptr<ReviewWC> runWindow() const {
        for (const auto &wc : delegate->windows)
            if (!wc->signRunPaths.empty())
                return wc;
        return nullptr;
    }
    static qmtest::FakeWebView &page(ReviewWC &wc) {
        return static_cast<qmtest::FakeWebView &>(*wc.web);
    }
    // The scripts the run window's page was asked to run that are the harness's.
    static size_t harnessRuns(ReviewWC &wc) {
        size_t n = 0;
        // The comparison adds 1 for an exact match and 0 otherwise, so scripts that the page runs
        // for its own reasons do not count.
        for (const auto &s : page(wc).evaluatedScripts())
            n += s == AppDelegate::signApplyHarnessScript();
        return n;
    }
};

TEST_F(SignApplyHarnessTest, TwoPathsOpenARunAndTheStepFiresItsSaveAfterTheWait) {
    const std::string a = pdf("a.pdf"), b = pdf("b.pdf");
    // The doubled and the trailing colon produce empty pieces, which must be dropped: the log has
    // to speak of 2 documents, not 4.
    setenv("QMR_TEST_SIGNAPPLY", (a + "::" + b + ":").c_str(), 1);
    setenv("QMR_TEST_SIGNAPPLY_WAIT", "2.5", 1);
    delegate->startSignApplyHarnessIfAsked();
    EXPECT_NE(log().find("[qmr] QMR_TEST_SIGNAPPLY: opening a signing run over 2 documents"),
              std::string::npos);
    // The activation policy changes as soon as the harness accepts the request, before the delayed
    // opening.
    EXPECT_EQ(app.policy, platform::ActivationPolicy::prohibited);
    EXPECT_EQ(runWindow(), nullptr) << "nothing opens before a second has passed";

    d->advance(platform::seconds(1));
    auto wc = runWindow();
    ASSERT_TRUE(wc);
    EXPECT_EQ(wc->signRunPaths, (std::vector<std::string>{a, b}));
    EXPECT_EQ(delegate->keyReviewWC(), wc);
    // The answer is installed after the run opens and before the wait ends, so the step finds it.
    // Other scripts get an empty success, which keeps "fired" out of the log until the harness
    // script has run.
    page(*wc).evaluateResponder = [](const std::string &script) {
        return script == AppDelegate::signApplyHarnessScript()
                   ? platform::ScriptResult::success("fired")
                   : platform::ScriptResult::success(nullptr);
    };
    // The wait counts from the opening, not from the start: at 2.4 seconds nothing has run, and at
    // 2.6 the 2.5 second step has, about 3.6 seconds after the harness was started.
    d->advance(platform::seconds(2.4));
    EXPECT_EQ(harnessRuns(*wc), 0u);
    d->advance(platform::seconds(0.2));
    EXPECT_EQ(harnessRuns(*wc), 1u);
    EXPECT_NE(log().find("[qmr] QMR_TEST_SIGNAPPLY: fired"), std::string::npos);
}

TEST_F(SignApplyHarnessTest, TheWaitIsSixSecondsUnlessItIsANumberAndAScriptErrorIsLogged) {
    const std::string a = pdf("a.pdf"), b = pdf("b.pdf");
    // Unset, a word, and a number with a unit all fall back to six seconds. "4s" shows that the
    // whole text must be a number; reading just its leading digit would fire the step before the
    // 5.9 second check.
    for (const char *wait : {static_cast<const char *>(nullptr), "soon", "4s"}) {
        // The run of the previous pass would otherwise be found first and be mistaken for the new
        // one.
        delegate->windows.clear();
        if (wait)
            setenv("QMR_TEST_SIGNAPPLY_WAIT", wait, 1);
        else
            unsetenv("QMR_TEST_SIGNAPPLY_WAIT");
        setenv("QMR_TEST_SIGNAPPLY", (a + ":" + b).c_str(), 1);
        delegate->startSignApplyHarnessIfAsked();
        d->advance(platform::seconds(1));
        auto wc = runWindow();
        ASSERT_TRUE(wc);
        page(*wc).evaluateResponder = [](const std::string &) {
            // A failing script still counts as asked for, so the step is seen to run once and its
            // error text must appear in the log.
            return platform::ScriptResult::failure("boom");
        };
        d->advance(platform::seconds(5.9));
        EXPECT_EQ(harnessRuns(*wc), 0u) << (wait ? wait : "unset");
        d->advance(platform::seconds(0.2));
        EXPECT_EQ(harnessRuns(*wc), 1u) << (wait ? wait : "unset");
        EXPECT_NE(log().find("[qmr] QMR_TEST_SIGNAPPLY: boom"), std::string::npos);
    }
}

TEST_F(SignApplyHarnessTest, TooFewPathsOrAnotherTestValueStartNothing) {
    const std::string a = pdf("a.pdf");
    // Empty pieces do not count as paths, so this is a single document and one short of a run.
    setenv("QMR_TEST_SIGNAPPLY", (":" + a + ":").c_str(), 1);
    delegate->startSignApplyHarnessIfAsked();
    EXPECT_NE(log().find("[qmr] QMR_TEST_SIGNAPPLY needs at least two paths"), std::string::npos);

    // The variable has to hold "1"; being set is not enough. The log was emptied by the check
    // above, so the search below sees only what this second start writes.
    setenv("QMR_TEST", "0", 1);
    setenv("QMR_TEST_SIGNAPPLY", (a + ":" + pdf("b.pdf")).c_str(), 1);
    delegate->startSignApplyHarnessIfAsked();
    // Thirty seconds is well past the one second opening and the six second default wait, so
    // anything scheduled would have shown itself.
    d->advance(platform::seconds(30));
    EXPECT_EQ(log().find("QMR_TEST_SIGNAPPLY"), std::string::npos)
        << "QMR_TEST=0 is not a test launch";
    EXPECT_TRUE(delegate->windows.empty());
    EXPECT_EQ(app.policy, platform::ActivationPolicy::regular);
}

TEST_F(SignApplyHarnessTest, WithoutARunWindowTheStepOnlySaysSo) {
    // Nothing the run accepts: no window ever opens.
    setenv("QMR_TEST_SIGNAPPLY", "/nowhere/a.xyz:/nowhere/b.xyz", 1);
    // Zero is a valid wait and not a reason to use the default: the step follows the opening
    // directly, and 1.1 seconds cover them both.
    setenv("QMR_TEST_SIGNAPPLY_WAIT", "0", 1);
    delegate->startSignApplyHarnessIfAsked();
    d->advance(platform::seconds(1.1));
    EXPECT_TRUE(delegate->windows.empty());
    EXPECT_NE(log().find("[qmr] QMR_TEST_SIGNAPPLY: no run window"), std::string::npos);
}

// A delegate whose services record the panels it opens.
struct PanelServices : opentabs_test::OpeningServices {
    // Read anew at each request: the test switches it between two calls on the same delegate, and
    // the argument changes from "1" to "0".
    bool access = true;
    std::vector<std::string> panels; // "kind|arg|arg…|tab"
    bool hasFullDiskAccess() override { return access; }
    void openPanel(const std::string &kind, const std::vector<std::string> &args,
                   const std::optional<std::string> &tab) override {
        std::string row = kind;
        for (const auto &a : args)
            row += "|" + a;
        // A missing tab is written out in words, so the row tells it apart from a tab with an
        // empty name.
        panels.push_back(row + "|" + tab.value_or("no tab"));
    }
};

TEST_F(SignApplyHarnessTest, FullDiskAccessHandsItsStateAndTheMarkToThePanel) {
    const std::filesystem::path resources = qmtest::makeScratchDir("resources");
    platform::Bundle::setResourcesDirForTesting(resources);
    auto mine = std::make_shared<PanelServices>();
    // The fixture's delegate was built with other services, so a second one is needed for its
    // panel requests to be recorded here.
    auto fda = std::make_shared<AppDelegate>(app, mine);
    fda->grantFullDiskAccess();
    mine->access = false;
    fda->grantFullDiskAccess();
    // The resources folder is shared by the whole process, so the override is lifted as soon as
    // both requests are made; the expected path comes from the local copy.
    platform::Bundle::setResourcesDirForTesting({});
    const std::string mark = (resources / "quillmar.png").string();
    EXPECT_EQ(mine->panels, (std::vector<std::string>{"fda|--fda|1|--icon|" + mark + "|no tab",
                                                      "fda|--fda|0|--icon|" + mark + "|no tab"}));
}

TEST_F(SignApplyHarnessTest, CampaignsOpenInTheBrowserOnlyFromAnHttpsOrLoopbackOrigin) {
    auto apps = std::make_shared<qmtest::FakeDefaultApps>();
    ReviewBridgeHost bridge;
    bridge.defaultApps = apps;
    setReviewBridgeHost(bridge);
    auto &defaults = platform::Defaults::standard();
    struct Case {
        std::optional<std::string> origin;
        std::optional<std::string> opened;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"http://sign.example.com", std::nullopt},
        {"HTTPS://sign.example.com", std::nullopt},
        {"https://", std::nullopt},
        {"https://sign.example.com/app", std::nullopt},
        {"https://sign.example.com?x=1", std::nullopt},
        {"https://me@sign.example.com", std::nullopt},
        {"https://sign.example.com", "https://sign.example.com/app/campaigns"},
        {"https://sign.example.com:8443/", "https://sign.example.com:8443/app/campaigns"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/app/campaigns"},
        {"http://localhost:9/", "http://localhost:9/app/campaigns"},
        {"http://[::1]:8080", "http://[::1]:8080/app/campaigns"},
        {"http://127.0.0.1.sign.example.com", std::nullopt},
        {"HTTP://127.0.0.1:8080", std::nullopt},
    };
    for (const auto &c : cases) {
        // The launcher is shared by the cases, so an address from the one before must not count
        // for this one.
        apps->opened.clear();
        if (c.origin)
            defaults.set(SigningService::kOriginKey, *c.origin);
        else
            defaults.remove(SigningService::kOriginKey);
        // The command reports that it was handled even when the origin is refused and nothing
        // opens.
        EXPECT_TRUE(delegate->runMenuCommand("openSignatureCampaigns", std::nullopt));
        // The state is taken after the origin is stored, so the menu item is judged on the same
        // value the command just used. The two must agree: an item that opens nothing is disabled
        // and gives its reason.
        const menubar::MenuState state = delegate->menuState();
        menubar::MenuItem item;
        item.action = "openSignatureCampaigns";
        const std::string what = c.origin.value_or("unset");
        if (c.opened) {
            EXPECT_EQ(apps->opened, std::vector<std::string>{*c.opened}) << what;
            EXPECT_TRUE(menubar::decide(item, state).enabled) << what;
        } else {
            EXPECT_TRUE(apps->opened.empty()) << what;
            EXPECT_FALSE(menubar::decide(item, state).enabled) << what;
            EXPECT_EQ(
                menubar::unavailableReason(item.action, state),
                std::optional<std::string>("The signing service is not set up on this computer."))
                << what;
        }
    }
    // The stored origin lives in the standard defaults, so the last case's value is removed before
    // other tests read them.
    defaults.remove(SigningService::kOriginKey);
}

} // namespace
