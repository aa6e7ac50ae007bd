// One changed setting through the application delegate: where its effect goes.
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "app/support/ConfigDocument.h"
#include "platform/Paths.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>


namespace {

// Puts setting changes one at a time through the delegate's applyConfig and checks three places
// where the effect lands: the service calls, the scripts sent to the windows, and the stored
// config. The recording services write one shared list, so the order among service calls is
// checked, while scripts are held by each window's fake web view and compared apart from that
// list. The fixture resets the home and installs the fake window host before it builds the
// delegate, and the tests add windows after that. The last test also follows a stamp that depends
// on the stored value and the clock.
struct RecordingServices : ShellServices {
    std::vector<std::string> calls;
    void rebuildMenu() override { calls.push_back("menu"); }
    void updateMenuBar() override { calls.push_back("menu bar"); }
    void saveClosedTabs(const std::vector<ClosedTab>&) override { calls.push_back("save closed tabs"); }
    void writeOpenTabs(bool clean, bool discard) override {
        // Both flags become digits, clean first, so "write open tabs 00" means neither clean nor
        // discard was asked for.
        calls.push_back(std::string("write open tabs ") + (clean ? "1" : "0") + (discard ? "1" : "0"));
    }
    void applyAppearance() override { calls.push_back("appearance"); }
    void syncWebSurfacesToSystem() override { calls.push_back("sync surfaces"); }
    void setNightMode(const std::string& mode) override { calls.push_back("night mode " + mode); }
    void applyNightNow() override { calls.push_back("night now"); }
    void scheduleNightFlip() override { calls.push_back("night flip"); }
    void reloadSettingsPanelIfOpen() override { calls.push_back("reload settings"); }
    void broadcastChanged() override { calls.push_back("broadcast"); }
    void evaluateInPanels(const std::string& kind, const std::string& script) override {
        calls.push_back(kind + ": " + script);
    }
};

class ApplyConfig : public ::testing::Test {
protected:
    // Members are built in the order declared, so the manual dispatcher is in place before the
    // delegate or a window exists.
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher = qmtest::ManualDispatcher::install();
    qmtest::FakeApplication app;
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<qmtest::FakeWebViewFactory> views = std::make_shared<qmtest::FakeWebViewFactory>();

    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        ReviewWCHost host;
        host.webViews = views;
        host.tabs = std::make_shared<qmtest::FakeTabGroupHost>();
        // The host must be set before window() runs: scripts() casts a window's web view to the
        // fake type, which holds because this factory made it.
        setReviewWCHost(host);
        delegate = std::make_shared<AppDelegate>(app, services);
    }
    void TearDown() override { setReviewWCHost({}); }

    // The delegate reaches windows through its own list, so a window not added here would hear
    // nothing. The voice is filled in beforehand so that a test can see it being cleared.
    std::shared_ptr<ReviewWC> window(bool reader) {
        auto wc = ReviewWC::create("about:blank");
        wc->isReader = reader;
        wc->speakVoice = "voice";
        delegate->windows.push_back(wc);
        return wc;
    }
    static std::vector<std::string> scripts(const ReviewWC& wc) {
        return static_cast<const qmtest::FakeWebView&>(*wc.web).evaluatedScripts();
    }
};

TEST_F(ApplyConfig, EveryKeyIsSavedWithTheMenuRebuiltThenItsEffectRuns) {
    using V = std::vector<std::string>;
    struct Case {
        std::string key, value;
        // Expected service calls in order. The "menu" that comes first for all the cases is left
        // out here and put back in the loop.
        V calls; // after "menu"
        V readerScripts;
    } cases[] = {
        {"share_changed_doc", "new", {"broadcast", "settings: window.qmrShareChanged&&qmrShareChanged('new')"}, {}},
        {"share_changed_doc", "other", {"broadcast", "settings: window.qmrShareChanged&&qmrShareChanged('update')"}, {}},
        {"menu_bar_icon", "0", {"menu bar"}, {}},
        {"remember_closed_tabs", "1", {"save closed tabs", "write open tabs 00"}, {}},
        {"appearance", "dark", {"appearance", "sync surfaces"}, {}},
        {"night_mode", "auto", {"night mode auto"}, {}},
        {"night_pages", "1", {"night now", "night flip", "reload settings"}, {}},
        {"night_set_at", "99", {"night now", "night flip", "reload settings"}, {}},
        {"reading_theme_files", "perfile", {"night now"}, {"if(window.__qmrPTMode){__qmrPTMode('perfile')}"}},
        {"reading_theme_files", "x", {"night now"}, {"if(window.__qmrPTMode){__qmrPTMode('system')}"}},
        {"reader_statusbar", "TRUE", {}, {"if(window.qmrStatusBar){qmrStatusBar(false)}"}},
        {"reader_statusbar", "1", {}, {"if(window.qmrStatusBar){qmrStatusBar(true)}"}},
        {"reader_zoom_with_window", "true", {}, {"if(window.qmrZoomWithWin){qmrZoomWithWin(true)}"}},
        {"auto_refresh", "1", {}, {}},
        {"max_depth", "not a number", {}, {}},
    };
    // Both windows live through all the cases, so their script lists keep growing and each case
    // has to look at what was added.
    auto reader = window(true);
    auto tool = window(false);
    for (const auto& c : cases) {
        // With the file gone, finding it after the call proves that this case saved it and not an
        // earlier one.
        std::filesystem::remove(platform::Paths::supportDir() / "config.json");
        services->calls.clear();
        size_t readerBefore = scripts(*reader).size(), toolBefore = scripts(*tool).size();
        delegate->applyConfig(c.key, c.value);
        V want = {"menu"};
        want.insert(want.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(services->calls, want) << c.key << "=" << c.value;
        EXPECT_TRUE(std::filesystem::exists(platform::Paths::supportDir() / "config.json")) << c.key;
        V all = scripts(*reader);
        // Takes the tail added by this case: with 3 scripts before and 4 after, sent holds just
        // the fourth.
        V sent(all.begin() + static_cast<long>(readerBefore), all.end());
        EXPECT_EQ(sent, c.readerScripts) << c.key << "=" << c.value;
        EXPECT_EQ(scripts(*tool).size(), toolBefore) << "only reader pages hear " << c.key;
    }
    EXPECT_EQ(delegate->lastOpenTabsJSON, "");
}

TEST_F(ApplyConfig, NightSettingsEndTheManualOverrideAndTheVoiceIsChosenAnew) {
    // A stamp other than zero, so that the reset by night_pages can be seen.
    updateConfig([](ConfigDict& cfg) { cfg["night_set_at"] = 1234; });
    delegate->applyConfig("night_pages", "1");
    ConfigDict cfg = loadConfig();
    EXPECT_EQ(cfg["night_set_at"], 0);
    // The text "1" is stored as a boolean for this key, unlike the night_set_at text below.
    EXPECT_EQ(cfg["night_pages"], true);

    delegate->applyConfig("night_set_at", "77");
    EXPECT_EQ(loadConfig()["night_set_at"], "77"); // stored as text, not reset

    // Filled by hand, because an empty value could not show that the setting clears it.
    delegate->lastOpenTabsJSON = "[\"a\"]";
    delegate->applyConfig("remember_closed_tabs", "0");
    EXPECT_EQ(delegate->lastOpenTabsJSON, "");

    auto reader = window(true);
    auto tool = window(false);
    delegate->applyConfig("tts_voice", "en-gb");
    EXPECT_FALSE(reader->speakVoice.has_value());
    EXPECT_FALSE(tool->speakVoice.has_value()); // tool windows too
    EXPECT_EQ(loadConfig()["tts_voice"], "en-gb");
}

TEST_F(ApplyConfig, TheStampIsReadFromTheDocumentAndTheClock) {
    updateConfig([](ConfigDict& cfg) { cfg["share_changed_doc_at"] = 5000; });
    // 6000 is later than the stored 5000, so it is taken as given.
    delegate->applyConfig("share_changed_doc", "update", 6000);
    EXPECT_EQ(loadConfig()["share_changed_doc_at"], 6000);
    delegate->applyConfig("share_changed_doc", "update", 4000);
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   platform::Dispatch::clock().wallNow().time_since_epoch())
                   .count();
    // 4000 is earlier than the stored 6000, so the stamp comes from the clock but must still move
    // forward: at least 6000 + 1 = 6001. The clock has to stand still between the call and this
    // reading for the two to be equal.
    EXPECT_EQ(loadConfig()["share_changed_doc_at"], std::max<std::int64_t>(now, 6001));
}

} // namespace
