// The delegate's panels: the Settings page's command line, the menu entries
// that open and close panels, and the configuration file handed to an editor.
#include "app/accounts/pairing/PairCode.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/settings/icon/AppIcon.h"
#include "app/settings/panel/tests/PanelTestKit.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "platform/Bundle.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeDefaultApps.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/ScopedEnv.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The services as built today, with the notices a person would read.
struct NoticeServices : ShellServices {
    std::vector<std::string> notices;
    void showNotice(const std::string &title, const std::string &body, const std::string &id) override {
        notices.push_back(id + ": " + title + ". " + body);
    }
};

// Opening a panel normally runs an interpreter that writes an HTML page, which a web view then
// shows. Here the run is replaced by a lambda that records the arguments and writes an empty page,
// so the tests count pages written and read their arguments without starting a process.
class AppDelegatePanels : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher = qmtest::ManualDispatcher::install();
    qmtest::FakeApplication app;
    std::shared_ptr<NoticeServices> services = std::make_shared<NoticeServices>();
    std::shared_ptr<AppDelegate> delegate;
    paneltest::Rig rig;
    // One argument list for each page written. The size stays put when an open panel is only
    // brought forward, which is how the tests tell fronting from a fresh build.
    std::vector<std::vector<std::string>> runs;
    std::shared_ptr<qmtest::FakeDefaultApps> apps = std::make_shared<qmtest::FakeDefaultApps>();

    void SetUp() override {
        // The test home and the process values are put in place before the delegate is built, and
        // so are the hosts below, so its panels meet the fakes from the first request.
        qmtest::resetTestHome();
        setProcessValues();
        ReviewWCHost host;
        host.webViews = rig.views;
        host.tabs = std::make_shared<qmtest::FakeTabGroupHost>();
        setReviewWCHost(host);
        // The current host is copied and one member changed, so that whatever else it carries
        // stays installed; TearDown takes the fake out in the same way.
        ReviewBridgeHost bridge = reviewBridgeHost();
        bridge.defaultApps = apps;
        setReviewBridgeHost(bridge);
        shellPanelHost().makeWindow = rig.environment().makeWindow;
        shellPanelHost().run = [this](const platform::ProcessSpec &spec) {
            runs.push_back(spec.argv);
            // By the layout the tests read, argument 2 is the panel's kind and argument 3 the page
            // to write. at() throws on a shorter list instead of reading past its end.
            std::ofstream(spec.argv.at(3)) << "<html></html>";
            platform::ProcessResult r;
            r.started = true;
            r.exitCode = 0;
            return r;
        };
        delegate = std::make_shared<AppDelegate>(app, services);
    }
    void TearDown() override {
        // The run lambda captures this fixture, so it has to leave the shared host before the
        // fixture is destroyed.
        shellPanelHost() = {};
        setReviewWCHost({});
        ReviewBridgeHost bridge = reviewBridgeHost();
        bridge.defaultApps = nullptr;
        setReviewBridgeHost(bridge);
    }
    std::shared_ptr<PanelWC> visible(const std::string &kind) {
        return delegate->panelOpener().visiblePanel(kind);
    }
};

} // namespace

TEST_F(AppDelegatePanels, SettingsGetsItsSixteenPairsAndNeverThePairCode) {
    auto secrets = qmtest::FakeSecretStore::install();
    // A known code is stored before the arguments are built; without it the search for it further
    // down would pass for lack of anything to find.
    secrets->write(PairCode::kService, PairCode::kAccount, "ABCD2345");
    const auto args = delegate->settingsPanelArguments();
    const std::vector<std::string> flags = {
        "--config",        "--fda",          "--finderext",  "--iconsdir",    "--defaultpdf",
        "--defaultgroups", "--defaultnever", "--voices",     "--mcpstatus",   "--vellrosestatus",
        "--accountstatus", "--feedback",     "--syncstatus", "--openpalette", "--nightwindow",
        "--keepwindows"};
    ASSERT_EQ(args.size(), 32u);
    // Flags and values alternate: flag i sits at 2i and its value at 2i + 1. "--syncstatus" is
    // flag 12, so it is at 24 and its JSON at 25, the index parsed below.
    for (size_t i = 0; i < flags.size(); ++i)
        EXPECT_EQ(args[2 * i], flags[i]);
    EXPECT_EQ(args[1], kConfigPath);
    EXPECT_EQ(args[3], "1") << "this computer has no file-access grant to miss";
    const auto sync = nlohmann::json::parse(args[25]);
    ASSERT_TRUE(sync.is_object());
    // The fallback differs from the expected text, so the field must be present and empty; leaving
    // it out altogether would fail here.
    EXPECT_EQ(sync.value("code", "missing"), "");
    EXPECT_EQ(sync.value("standing", ""), "alone") << "the status still comes from the stored code";
    for (const auto &arg : args)
        EXPECT_EQ(arg.find("ABCD2345"), std::string::npos) << arg;
    // These are value positions, all odd, and halving one gives its flag: 17 / 2 is 8,
    // "--mcpstatus".
    for (size_t at : {5u, 11u, 15u, 17u, 19u, 21u, 23u}) {
        // With exceptions turned off, bad JSON comes back as a discarded value, so the failure
        // message can name the flag it belongs to.
        const auto doc = nlohmann::json::parse(args[at], nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << flags[at / 2] << " " << args[at];
    }
    const auto mcp = nlohmann::json::parse(args[17]);
    EXPECT_EQ(mcp.size(), 5u);
    EXPECT_TRUE(mcp.contains("server_bundled") && mcp.contains("config_unreadable"));
}

TEST_F(AppDelegatePanels, SettingsToggleAndNightScheduleOpenAtTheirTab) {
    delegate->showSettings();
    // The panel opens through work queued on the dispatcher, so nothing is looked up until that
    // queue is empty.
    dispatcher->runUntilIdle();
    auto settings = visible("settings");
    ASSERT_TRUE(settings);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][2], "settings");

    // Night Schedule… fronts it at the appearance tab.
    delegate->runMenuCommand("showNightSettings", std::nullopt);
    dispatcher->runUntilIdle();
    // The open page is kept and told by script to change its tab, so no second page is written.
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(rig.views->last().evaluatedScripts(),
              (std::vector<std::string>{"showTab('appearance')"}));

    // Settings… again closes it; a third time writes a fresh page.
    delegate->runMenuCommand("showSettings", std::nullopt);
    // Closing takes effect within the command itself; the dispatcher is not run before these two
    // checks.
    EXPECT_FALSE(settings->isVisible());
    EXPECT_TRUE(delegate->panels.empty());
    delegate->runMenuCommand("showSettings", std::nullopt);
    dispatcher->runUntilIdle();
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_TRUE(visible("settings"));

    // A changed setting that shows in Settings reloads it; a script reaches it.
    auto before = visible("settings");
    services->reloadSettingsPanelIfOpen();
    dispatcher->runUntilIdle();
    EXPECT_EQ(runs.size(), 3u);
    // The old panel is still held by "before", so its address cannot be reused and a different
    // pointer really means a new panel.
    EXPECT_NE(visible("settings"), before);
    services->evaluateInPanels("settings", "qmrShareChanged('new')");
    // The reload made a new web view, so its list holds this script alone and not the earlier tab
    // change.
    EXPECT_EQ(rig.views->last().evaluatedScripts(),
              (std::vector<std::string>{"qmrShareChanged('new')"}));
}

TEST_F(AppDelegatePanels, HelpAboutFileAccessAndAgreementsEachOpenTheirKind) {
    delegate->runMenuCommand("showHelp", std::nullopt);
    delegate->runMenuCommand("showAbout", std::nullopt);
    delegate->grantFullDiskAccess();
    delegate->openAgreements();
    dispatcher->runUntilIdle();
    // The indexes below rely on pages being written in the order asked for: help 0, about 1, fda
    // 2, agreements 3.
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].size(), 10u); // help: the interpreter and nine arguments
    // About shows the program's own icon and its build.
    EXPECT_EQ(runs[1][2], "about");
    // The first ten entries are common to the panels, as the help run shows, so a panel's own
    // arguments begin at index 10.
    EXPECT_EQ((std::vector<std::string>(runs[1].begin() + 10, runs[1].end())),
              (std::vector<std::string>{"--icon", AppIcon::variantPath(), "--build", platform::Bundle::buildNumber()}));
    EXPECT_EQ(runs[2][2], "fda");
    EXPECT_EQ((std::vector<std::string>(runs[2].begin() + 10, runs[2].begin() + 12)),
              (std::vector<std::string>{"--fda", "1"}));
    // Not connected to the signing service: only its status goes along.
    EXPECT_EQ(runs[3][2], "agreements");
    // Ten common entries and one flag with its value make twelve; any further detail about the
    // service would raise the size.
    ASSERT_EQ(runs[3].size(), 12u);
    EXPECT_EQ(runs[3][10], "--vellrosestatus");
    for (const char *kind : {"help", "about", "fda", "agreements"})
        EXPECT_TRUE(visible(kind)) << kind;
    EXPECT_EQ(rig.windows[1]->spec.title, "About " + kBrand.name);

    // "fdaopen" opens nothing and its watch reports the grant at the first tick.
    auto fda = visible("fda");
    // Views are made in the same order as the runs, so index 2 is the file access page.
    auto &page = *rig.views->made[2];
    page.navigate("qeliz://fdaopen");
    EXPECT_TRUE(page.evaluatedContaining("__fdaWatching()"));
    EXPECT_FALSE(page.evaluatedContaining("__fdaGranted()"));
    // The grant is found by a timed check, not at the click, which is why the page says it is
    // watching first and granted only once the clock has moved.
    dispatcher->advance(platform::seconds(1.5));
    EXPECT_TRUE(page.evaluatedContaining("__fdaGranted()"));
    EXPECT_EQ(runs.size(), 4u);
}

TEST_F(AppDelegatePanels, EditConfigurationFileUsesTheDesktopsEditorNotThisApplication) {
    // The file must be absent at the start, or its presence afterwards would not show that the
    // command wrote it.
    ASSERT_FALSE(fs::exists(kConfigPath));
    // The JSON default is this application itself, so the command has to pass it over and take the
    // plain text editor instead of opening the file in its own window.
    apps->defaults["application/json"] = {"com.lumevaro.quillmar.desktop", "Quillmar"};
    apps->defaults["text/plain"] = {"org.example.Editor.desktop", "Editor"};
    delegate->runMenuCommand("editConfig", std::nullopt);
    EXPECT_TRUE(fs::exists(kConfigPath)) << "the defaults are written first";
    EXPECT_EQ(apps->launched,
              (std::vector<std::string>{"org.example.Editor.desktop " + kConfigPath}));
}
