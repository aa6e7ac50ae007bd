// Opening panels: reuse, the script's command line, its failures, the voices.
#include "app/settings/panel/PanelOpener.h"
#include "app/settings/panel/PanelVoices.h"
#include "app/settings/panel/tests/PanelTestKit.h"
#include "app/support/ProcessValues.h"
#include "platform/Paths.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using paneltest::Rig;

namespace {

// The dispatcher is installed once, on the first call, and kept by the static pointer. Later calls
// return the same one, so each test drives the queue that the code under test posts to.
qmtest::ManualDispatcher &openerDispatcher() {
    static std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    return *d;
}

// Returns the whole log, or empty text if it cannot be opened. A search in empty text gives npos,
// so a missing log fails the expectations below instead of passing unnoticed.
std::string openerLog() {
    std::ifstream in(platform::Paths::logsDir() / "reader.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Flags and values alternate in one flat list: 15 pairs make the 30 strings counted in the size
// check below. The order matters, because the test compares this list with a slice of the command
// line.
const std::vector<std::string> kSettingsPairs = {
    "--config",         "C",  "--fda",           "1",     "--finderext",     "0",
    "--iconsdir",       "I",  "--defaultpdf",    "0",     "--defaultgroups", "[]",
    "--defaultnever",   "0",  "--voices",        "[]",    "--mcpstatus",     "{}",
    "--vellrosestatus", "{}", "--accountstatus", "{}",    "--feedback",      "{}",
    "--syncstatus",     "{}", "--openpalette",   "cream", "--nightwindow",   "Off"};

class PanelOpenerTest : public ::testing::Test {
protected:
    // The home is reset and the process values set before kConfigPath is read, and the host is
    // filled completely before the opener is built from it.
    void SetUp() override {
        openerDispatcher();
        qmtest::resetTestHome();
        setProcessValues();
        folder = qmtest::makeScratchDir("work");
        configPath = kConfigPath;
        host.environment = rig.environment();
        host.workingFolder = folder.string();
        host.configPath = configPath;
        host.scriptPath = [] { return std::string("/engine/panels.py"); };
        host.version = "1.2";
        host.productName = "Quillmar";
        host.category = "PDF";
        host.settingsArguments = [] { return kSettingsPairs; };
        // Plays the script without starting a process. It reads writes, exitCode and stderrText
        // through the fixture at each run, so a test can change them between two openings. The
        // command line is interpreter, script, kind, page path, which is why the page goes to
        // argv.at(3).
        host.run = [this](const platform::ProcessSpec &spec) {
            runs.push_back(spec.argv);
            platform::ProcessResult r;
            r.started = true;
            r.exitCode = exitCode;
            r.err = stderrText;
            if (writes)
                std::ofstream(spec.argv.at(3)) << "<html></html>";
            return r;
        };
        host.appAlive = [] { return true; };
        opener = std::make_unique<PanelOpener>(panels, host);
    }
    // Opens a panel and then drains the dispatcher, so the work queued by the opening is done when
    // this returns and a test can look at runs and panels at once.
    void open(const std::string &kind, const std::vector<std::string> &extra = {},
              const std::optional<std::string> &tab = std::nullopt) {
        opener->openPanel(kind, extra, tab);
        openerDispatcher().runUntilIdle();
    }

    Rig rig;
    PanelOpenerHost host;
    // Shared with the opener, which adds a panel here when it opens and takes it out when it
    // closes. It is declared before the opener, so it is destroyed after it.
    std::vector<std::shared_ptr<PanelWC>> panels;
    std::unique_ptr<PanelOpener> opener;
    fs::path folder;
    std::string configPath;
    std::vector<std::vector<std::string>> runs;
    bool writes = true;
    int exitCode = 0;
    std::string stderrText;
};

} // namespace

TEST_F(PanelOpenerTest, HelpGetsNineArgumentsAndSettingsTheFifteenPairsInOrder) {
    open("help");
    ASSERT_EQ(runs.size(), 1u);
    const auto &help = runs[0];
    ASSERT_EQ(help.size(), 10u); // the interpreter and nine arguments
    EXPECT_EQ(help[0], "/usr/bin/python3");
    EXPECT_EQ((std::vector<std::string>(help.begin() + 1, help.begin() + 3)),
              (std::vector<std::string>{"/engine/panels.py", "help"}));
    // The page goes into the host's working folder under a hidden name. Comparing rfind from
    // position 0 with 0 is a prefix test; what stands between the prefix and ".html" is left open.
    EXPECT_EQ(fs::path(help[3]).parent_path(), folder);
    EXPECT_EQ(fs::path(help[3]).filename().string().rfind(".panel-help-", 0), 0u);
    EXPECT_EQ(fs::path(help[3]).extension(), ".html");
    EXPECT_EQ(
        (std::vector<std::string>(help.begin() + 4, help.end())),
        (std::vector<std::string>{"--version", "1.2", "--app", "Quillmar", "--category", "PDF"}));

    open("settings", {"--extra", "x"});
    ASSERT_EQ(runs.size(), 2u);
    const auto &settings = runs[1];
    // The ten strings of the help call, 30 for the pairs and 2 extra make 42. So the pairs fill
    // indexes 10 to 39 and the caller's extra arguments come last, at 40 and 41.
    ASSERT_EQ(settings.size(), 10u + 30u + 2u);
    EXPECT_EQ((std::vector<std::string>(settings.begin() + 10, settings.begin() + 40)),
              kSettingsPairs);
    EXPECT_EQ(settings[40], "--extra");
    EXPECT_EQ(panels.size(), 2u);
}

TEST_F(PanelOpenerTest, AVisiblePanelIsReusedAndOnlyAPlainTabReachesThePage) {
    open("settings");
    ASSERT_EQ(panels.size(), 1u);
    auto &web = rig.views->last();
    const int frontedBefore = rig.windows.back()->fronted;

    // All three openings find the visible panel, so the script does not run again and the window
    // comes forward three times. Just the first tab reaches the page: the hyphen in "a-b" is
    // enough to refuse a name, as are the quotes in the last one, which would otherwise end the
    // string inside showTab('...').
    open("settings", {}, std::string("appearance"));
    open("settings", {}, std::string("a-b"));
    open("settings", {}, std::string("x');alert(1);('"));
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(rig.views->made.size(), 1u);
    EXPECT_EQ(web.evaluatedScripts(), (std::vector<std::string>{"showTab('appearance')"}));
    EXPECT_EQ(rig.windows.back()->fronted, frontedBefore + 3);

    // Closed: the next opening writes a fresh page.
    panels[0]->performClose();
    open("settings");
    EXPECT_EQ(runs.size(), 2u);
    // One and not two, since the closed panel left the list before the new one was added.
    EXPECT_EQ(panels.size(), 1u);
}

// Help is opened first, while the document is still missing, to show that it leaves the disk
// alone. The settings opening after it then creates the document.
TEST_F(PanelOpenerTest, AMissingConfigurationIsCreatedForSettingsOnly) {
    ASSERT_FALSE(fs::exists(configPath));
    host.configPath = configPath;
    open("help");
    EXPECT_FALSE(fs::exists(configPath));
    open("settings");
    EXPECT_TRUE(fs::exists(configPath));
}

// Two separate failures: a script that ends with 0 but leaves no page, and one that leaves a page
// but ends with 1. A page is shown when both the exit code and the file are good.
TEST_F(PanelOpenerTest, AScriptThatWritesNothingOrFailsOpensNothingAndIsLogged) {
    writes = false;
    exitCode = 0;
    open("about");
    EXPECT_TRUE(panels.empty());
    EXPECT_TRUE(rig.views->made.empty());
    EXPECT_NE(openerLog().find("the about page was not written: exit 0"), std::string::npos);

    writes = true;
    exitCode = 1;
    stderrText = "Traceback...\nOSError: [Errno 28] No space left on device\n";
    open("help");
    EXPECT_TRUE(panels.empty());
    // The log carries the line with the actual error, not the "Traceback..." line that comes first
    // in the script's error output.
    EXPECT_NE(openerLog().find(
                  "the help page was not written: exit 1: OSError: [Errno 28] No space left"),
              std::string::npos);
    // The half-written page does not stay behind.
    for (const auto &entry : fs::directory_iterator(folder))
        ADD_FAILURE() << entry.path();
}

TEST_F(PanelOpenerTest, ThePageIsPrivateAndGoesWhenItsPanelCloses) {
    open("help");
    ASSERT_EQ(panels.size(), 1u);
    const std::string page = panels[0]->htmlPath;
    ASSERT_TRUE(fs::exists(page));
    // The mask keeps the nine permission bits, so the page must have exactly 0600: read and write
    // for its owner and nothing for others.
    EXPECT_EQ(fs::status(page).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    panels[0]->performClose();
    EXPECT_FALSE(fs::exists(page));
}

// A reload closes the old settings panel and opens a new one through the script. With no settings
// panel open it does nothing, and a help panel is left as it is.
TEST_F(PanelOpenerTest, ReloadRebuildsOnlyAVisibleSettingsPanel) {
    opener->reloadSettingsIfOpen();
    openerDispatcher().runUntilIdle();
    EXPECT_TRUE(runs.empty());
    open("settings");
    open("help");
    const std::string firstPage = panels[0]->htmlPath;
    opener->reloadSettingsIfOpen();
    openerDispatcher().runUntilIdle();
    // Settings, help and the rebuilt settings make three runs. The new settings panel is added at
    // the end, so help moves to index 0, and the views were made in the order settings, help,
    // settings, which makes made[1] the help page.
    EXPECT_EQ(runs.size(), 3u);
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(panels[0]->kind, "help");
    EXPECT_EQ(panels[1]->kind, "settings");
    EXPECT_FALSE(fs::exists(firstPage));
    // Scripts reach the visible panels of the kind only.
    opener->evaluateInPanels("settings", "x()");
    EXPECT_EQ(rig.views->made.back()->evaluatedScripts(), (std::vector<std::string>{"x()"}));
    EXPECT_TRUE(rig.views->made[1]->evaluatedScripts().empty());
}

TEST_F(PanelOpenerTest, NothingOpensOnceTheApplicationIsGone) {
    host.appAlive = [] { return false; };
    // The opener is built again so that it starts from the changed host.
    opener = std::make_unique<PanelOpener>(panels, host);
    open("help");
    // The script has already run when the application is found to be gone. The finished page must
    // then be deleted here, because there is no panel whose closing would remove it.
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_TRUE(panels.empty());
    EXPECT_TRUE(fs::is_empty(folder)) << "the page of a panel that never opened stays behind";
}

// Of five voices the French one is dropped. The two American ones come first although they stand
// third and fifth, with "en-us" and "en-US" treated alike, and within each group the given order
// stays. In the label the region is put in capitals and the rest kept: "en-gb-scotland" becomes
// "en-GB-scotland".
TEST(PanelVoices, EnglishOnlyUSFirstInTheEnginesOrder) {
    const std::vector<platform::speech::Voice> voices = {
        {"gmw/en", "English (Great Britain)", "en-gb"},
        {"roa/fr", "French", "fr-fr"},
        {"gmw/en-US", "English (America)", "en-us"},
        {"gmw/en-GB-scotland", "English (Scotland)", "en-gb-scotland"},
        {"gmw/en-US-nyc", "English (America, New York City)", "en-US"},
    };
    const auto list = nlohmann::json::parse(PanelVoices::optionsJSON(voices));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]["id"], "gmw/en-US");
    EXPECT_EQ(list[0]["label"], "English (America) (Standard, en-US)");
    EXPECT_EQ(list[1]["id"], "gmw/en-US-nyc");
    EXPECT_EQ(list[2]["id"], "gmw/en");
    EXPECT_EQ(list[2]["label"], "English (Great Britain) (Standard, en-GB)");
    EXPECT_EQ(list[3]["id"], "gmw/en-GB-scotland");
    EXPECT_EQ(list[3]["label"], "English (Scotland) (Standard, en-GB-scotland)");
    EXPECT_EQ(PanelVoices::optionsJSON({}), "[]");
}
