// The panel's navigation policy and its command router.
#include "app/settings/panel/PanelAction.h"
#include "app/settings/panel/PanelSettingRules.h"
#include "app/settings/panel/tests/PanelTestKit.h"
#include "app/support/ConfigDocument.h"
#include "app/support/ProcessValues.h"
#include "platform/Paths.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using paneltest::Rig;
using platform::NavigationPolicy;

namespace {

// Gives the whole log as text, or an empty string when the file cannot be opened. A test that
// looks for the absence of a text should therefore also look for one that must be there.
std::string readerLog() {
    std::ifstream in(platform::Paths::logsDir() / "reader.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A page file in a scratch folder, as the script would leave it.
std::string writePage(const std::string &kind) {
    auto dir = qmtest::makeScratchDir("panel");
    auto path = (dir / (".panel-" + kind + "-X.html")).string();
    // The unnamed stream closes at the end of this statement, so the file is complete on disk
    // before its path is returned. The close test depends on a real file being there to remove.
    std::ofstream(path) << "<html></html>";
    return path;
}

struct Route {
    std::string url;
    // An empty list means that the address must reach no operation at all.
    std::vector<std::string> calls; // what the commands heard, in order
};

} // namespace

// Sends each address through a real panel's navigation handler, so the policy, the parsing of the
// address and the router are tested together.
TEST(PanelAction, EveryHostReachesItsOperationWithItsItems) {
    // The rows also fix the decoding and the defaults: "cmd%2B%2C" arrives as "cmd+,", a missing
    // combo arrives as empty text, and an unknown feedback intent becomes "idea". "keepwindows"
    // takes just "1" or "0" and ignores anything else, a missing item included.
    const std::vector<Route> routes = {
        {"qeliz://setcfg?key=night_mode&value=auto", {"applyConfig:night_mode|auto"}},
        {"qeliz://setshortcut?action=showSettings&combo=cmd%2B%2C",
         {"setShortcut:showSettings|cmd+,"}},
        {"qeliz://setshortcut?action=showSettings", {"setShortcut:showSettings|"}},
        {"qeliz://seticon?id=ink", {"setAppIcon:ink"}},
        {"qeliz://fda", {"grantFullDiskAccess"}},
        {"qeliz://finderext", {"presentPermissionWizard"}},
        {"qeliz://fdaopen", {"openFDASettings", "watchForFDA:settings"}},
        {"qeliz://checkupdates", {"checkForUpdates"}},
        {"qeliz://updatecontrols", {"showUpdateControls"}},
        {"qeliz://setdefaultpdf", {"makeDefaultPDFApp"}},
        {"qeliz://mcpconnect", {"mcpConnect"}},
        {"qeliz://mcpdisconnect", {"mcpDisconnect"}},
        {"qeliz://vlconnect", {"vellroseConnect"}},
        {"qeliz://vldisconnect", {"vellroseDisconnect"}},
        {"qeliz://account", {"signOutAccount"}},
        {"qeliz://feedback", {"presentFeedback:idea"}},
        {"qeliz://feedback?intent=bug", {"presentFeedback:bug"}},
        {"qeliz://feedback?intent=praise", {"presentFeedback:praise"}},
        {"qeliz://feedback?intent=rant", {"presentFeedback:idea"}},
        {"qeliz://joinlibrary", {"joinAccountLibrary"}},
        {"qeliz://publishlibrary", {"publishThisLibrary"}},
        {"qeliz://removelibrary", {"removeLibraryFromAccount"}},
        {"qeliz://addlibrary", {"addLibraryToAccount"}},
        {"qeliz://pairsheet", {"showPairSheet"}},
        {"qeliz://agreements", {"openAgreements"}},
        {"qeliz://openagreement?id=ag_12-Z", {"openAgreementFile:ag_12-Z"}},
        {"qeliz://settings", {"recordSettingsOpen", "openPanel:settings"}},
        {"qeliz://help", {"openPanel:help"}},
        {"qeliz://about", {"openPanel:about"}},
        {"qeliz://open", {"pick"}},
        {"qeliz://reveal-archive", {"revealArchive"}},
        {"qeliz://resetpageopskip", {"reloadSettingsPanelIfOpen"}},
        {"qeliz://keepwindows?on=1", {"setKeepWindows:1"}},
        {"qeliz://keepwindows?on=0", {"setKeepWindows:0"}},
        {"qeliz://keepwindows?on=yes", {}},
        {"qeliz://keepwindows", {}},
        // Refused: missing required items, unknown or no host.
        {"qeliz://setcfg?value=dark", {}},
        {"qeliz://setshortcut?combo=cmd%2BK", {}},
        {"qeliz://seticon", {}},
        {"qeliz://openagreement", {}},
        {"qeliz://openagreement?id=", {}},
        {"qeliz://launchmissiles", {}},
        {"qeliz:settings", {}},
        {"qeliz://?key=x", {}},
    };
    for (const auto &route : routes) {
        // A new rig for each row starts with an empty call list, so one route's calls cannot be
        // counted for the next.
        Rig rig;
        auto panel =
            PanelWC::make("settings", writePage("settings"), std::nullopt, rig.environment());
        ASSERT_TRUE(panel);
        // The answer is cancel for refused rows as well: an unknown command must not become a page
        // load.
        EXPECT_EQ(rig.views->last().navigate(route.url), NavigationPolicy::cancel) << route.url;
        // Compares the whole list, so an extra call or a changed order fails as surely as a
        // missing one. "fdaopen", for one, must open the settings before it starts watching.
        EXPECT_EQ(rig.commands.calls, route.calls) << route.url;
    }
    // Every host of the table is one the router runs.
    size_t count = 0;
    // The table of hosts ends with a null entry, which is what stops this walk. A host added to
    // the router's table changes the count below.
    for (auto h = PanelAction::hosts(); *h; ++h)
        ++count;
    EXPECT_EQ(count, 30u); // the 29 of the settings family and "updatecontrols"
}

// Covers the time when the command object exists but reports that the application is gone. That
// differs from a null command target, which the panel handles before any dispatch.
TEST(PanelAction, CommandsThatNeedTheApplicationWaitForIt) {
    struct Case {
        std::string url;
        std::vector<std::string> calls;
    };
    // Some commands stop halfway. "settings" still records that it was asked for, but opens no
    // panel, where the route table above expects both calls.
    const std::vector<Case> cases = {
        {"qeliz://setcfg?key=night_mode&value=on", {}},
        {"qeliz://help", {}},
        {"qeliz://fdaopen", {}},
        {"qeliz://openagreement?id=a1", {}},
        {"qeliz://keepwindows?on=1", {}},
        // These run without it, as far as they can.
        {"qeliz://finderext", {"presentPermissionWizard"}},
        {"qeliz://feedback?intent=bug", {"presentFeedback:bug"}},
        {"qeliz://reveal-archive", {"revealArchive"}},
        {"qeliz://settings", {"recordSettingsOpen"}},
        {"qeliz://account", {}},
        {"qeliz://resetpageopskip", {}},
    };
    for (const auto &c : cases) {
        Rig rig;
        // Set before the navigation, since the router asks about it while the command runs.
        rig.commands.alive = false;
        auto panel =
            PanelWC::make("settings", writePage("settings"), std::nullopt, rig.environment());
        rig.views->last().navigate(c.url);
        EXPECT_EQ(rig.commands.calls, c.calls) << c.url;
    }
}

// The route table expects "account" to call signOutAccount alone. This test adds the condition for
// the second call, a token that is still present after the sign-out request.
TEST(PanelAction, AccountReloadsSettingsOnlyWhileATokenRemains) {
    Rig rig;
    auto panel = PanelWC::make("settings", writePage("settings"), std::nullopt, rig.environment());
    rig.commands.tokenPresent = true;
    rig.views->last().navigate("qeliz://account");
    // The order is part of the expectation: the reload comes after the sign-out, so the fresh page
    // can show the state that it left.
    EXPECT_EQ(rig.commands.calls,
              (std::vector<std::string>{"signOutAccount", "reloadSettingsPanelIfOpen"}));
}

// Tests each pair twice, once through a "setcfg" navigation and once against the rules directly,
// so a router that stopped asking the rules would be noticed.
TEST(PanelAction, SettingsTakeOnlyTheKeysAndValuesThePageOffers) {
    struct Case {
        std::string key;
        std::string value;
        bool stored;
    };
    // Many refused rows sit just past a limit: latitude 91 against 90, longitude -180.5 against
    // 180, and 201 characters against 200. "1e2" would be 100 and within the longitude range, so
    // it shows that the notation itself is refused.
    const std::vector<Case> cases = {
        {"night_mode", "auto", true},
        {"night_mode", "sometimes", false},
        {"appearance", "dark", true},
        {"appearance", "Dark", false},
        {"night_from_time", "21:30", true},
        {"night_from_time", "24:00", false},
        {"night_until_time", "7:00", false},
        {"night_until_time", "07:60", false},
        {"night_lat", "-33.87", true},
        {"night_lat", "91", false},
        {"night_lat", "", true},
        {"night_lon", "151.2", true},
        {"night_lon", "-180.5", false},
        {"night_lon", "1e2", false},
        {"night_lon", "nan", false},
        {"night_place", "Sydney, NSW", true},
        {"night_place", "a\nb", false},
        {"night_place", std::string(201, 'x'), false},
        {"max_depth", "-1", true},
        {"max_depth", "5", true},
        {"max_depth", "6", false},
        {"max_depth", "0", false},
        {"open_palette", "", true},
        {"open_palette", "neon", false},
        {"multidoc_open_mode", "", true},
        {"open_in", "popup", false},
        {"reader_default_zoom", "page-fit", true},
        {"tts_voice", "auto", true},
        {"tts_voice", "gmw/en-US", true},
        {"tts_voice", "../../x", false},
        {"tts_voice", "a b", false},
        {"night_pages", "", true},
        {"night_pages", "1", true},
        {"night_pages", "yes", false},
        {"library_sync", "0", true},
        {"share_changed_doc", "new", true},
        {"share_changed_doc", "old", false},
        // Never settable from a page.
        {"night_set_at", "0", false},
        {"pair_code", "ABCD1234", false},
        {"shortcuts", "{}", false},
        {"output_copy_dir", "/etc", false},
    };
    for (const auto &c : cases) {
        Rig rig;
        auto panel =
            PanelWC::make("settings", writePage("settings"), std::nullopt, rig.environment());
        // The value is encoded because some rows hold a line break, a space or a slash. The keys
        // are plain names and go in as they are.
        rig.views->last().navigate("qeliz://setcfg?key=" + c.key +
                                   "&value=" + platform::percentEncodeQueryPart(c.value));
        // An accepted value must arrive exactly as it was sent, so the expected call is built from
        // the row itself. A refused one must leave the list empty.
        const std::vector<std::string> want =
            c.stored ? std::vector<std::string>{"applyConfig:" + c.key + "|" + c.value}
                     : std::vector<std::string>{};
        EXPECT_EQ(rig.commands.calls, want) << c.key << "=" << c.value;
        EXPECT_EQ(PanelSettingRules::check(c.key, c.value).has_value(), c.stored)
            << c.key << "=" << c.value;
    }
}

// A refused value may be private, so the log may name the key but must not repeat what was sent
// with it.
TEST(PanelAction, ARefusedSettingIsLoggedByItsKeyAlone) {
    Rig rig;
    auto panel = PanelWC::make("settings", writePage("settings"), std::nullopt, rig.environment());
    rig.views->last().navigate("qeliz://setcfg?key=pair_code&value=SECRET99");
    EXPECT_TRUE(rig.commands.calls.empty());
    const std::string log = readerLog();
    // Must hold for the next check to mean anything: an empty or unreadable log would also lack
    // the value.
    EXPECT_NE(log.find("refused setting \"pair_code\""), std::string::npos);
    EXPECT_EQ(log.find("SECRET99"), std::string::npos);
}

// Fixes the accepted alphabet as letters, digits, "_" and "-", with a length from 1 to 128. The
// slash and the dot are refused, so an identifier cannot spell a path.
TEST(PanelAction, AgreementIdsAreShortAndPlain) {
    // The rows of 128 and 129 characters stand on either side of the length limit. "%2e%2e" is
    // refused for its percent sign, so dots in encoded form do not get through either.
    const std::vector<std::pair<std::string, bool>> ids = {
        {"a", true},
        {"AZaz09_-", true},
        {std::string(128, 'x'), true},
        {std::string(129, 'x'), false},
        {"", false},
        {"a/b", false},
        {"a.b", false},
        {"a b", false},
        {"%2e%2e", false},
    };
    for (const auto &[id, ok] : ids) {
        EXPECT_EQ(PanelAction::isAgreementId(id), ok) << id;
        Rig rig;
        auto panel =
            PanelWC::make("agreements", writePage("agreements"), std::nullopt, rig.environment());
        // Encoding the identifier lets the router decode it back to the text in the row, so both
        // checks judge the same characters.
        rig.views->last().navigate("qeliz://openagreement?id=" +
                                   platform::percentEncodeQueryPart(id));
        // Only the number of calls is checked here; the route table covers the text that is passed
        // on.
        EXPECT_EQ(rig.commands.calls.size(), ok ? 1u : 0u) << id;
    }
}

// The reset works on the stored configuration, so this test saves a real one first and reads it
// back afterwards instead of relying on the recorded calls.
TEST(PanelAction, ResettingPageOperationSkipsKeepsOtherKeysAndStillSaves) {
    // Starts from a fresh home so that keys saved by another test cannot affect the result.
    qmtest::resetTestHome();
    setProcessValues();
    ConfigDict config = loadConfig();
    config["pageops_skip_rotate"] = true;
    config["pageops_skip_delete"] = true;
    // A neighbour that shares the "pageops_" beginning but is not a skip. It must survive, which
    // catches a reset that matches too short a prefix.
    config["pageops_confirm"] = false;
    saveConfig(config);
    Rig rig;
    auto panel = PanelWC::make("settings", writePage("settings"), std::nullopt, rig.environment());
    rig.views->last().navigate("qeliz://resetpageopskip");
    ConfigDict after = loadConfig();
    EXPECT_FALSE(after.contains("pageops_skip_rotate"));
    EXPECT_FALSE(after.contains("pageops_skip_delete"));
    // The fallback is true, so false can come only from the stored key. If the reset had dropped
    // the key, this would read true and fail.
    EXPECT_EQ(after.value("pageops_confirm", true), false);
}

// Checks both halves of the policy: the answer given to the page, and which addresses are handed
// to the browser.
TEST(PanelWC, NavigationLeavesThePageOnlyForItsOwnFile) {
    Rig rig;
    const std::string page = writePage("help");
    auto panel = PanelWC::make("help", page, std::nullopt, rig.environment());
    auto &web = rig.views->last();
    const std::string self = platform::fileURLForPath(page);
    struct Case {
        std::string url;
        NavigationPolicy policy;
    };
    // The ".other" row begins with the page's full path, so a comparison by prefix would wrongly
    // allow it. The capital "HTTP" row shows that the scheme is compared without regard to case.
    const std::vector<Case> cases = {
        {"", NavigationPolicy::allow},
        {self, NavigationPolicy::allow},
        {self + "?tab=voices", NavigationPolicy::allow},
        {self + "#top", NavigationPolicy::allow},
        {"https://example.org/help", NavigationPolicy::cancel},
        {"HTTP://example.org/", NavigationPolicy::cancel},
        {platform::fileURLForPath(page + ".other"), NavigationPolicy::cancel},
        {"file:///etc/passwd", NavigationPolicy::cancel},
        {"data:text/html,<b>x</b>", NavigationPolicy::cancel},
        {"javascript:alert(1)", NavigationPolicy::cancel},
        {"about:blank", NavigationPolicy::cancel},
    };
    for (const auto &c : cases)
        EXPECT_EQ(web.navigate(c.url), c.policy) << c.url;
    // Both addresses arrive in order and with their spelling unchanged: lower case is used for the
    // comparison, not for what is handed on.
    EXPECT_EQ(rig.browser,
              (std::vector<std::string>{"https://example.org/help", "HTTP://example.org/"}));
    // None of these addresses is a command, so the router must have stayed silent throughout.
    EXPECT_TRUE(rig.commands.calls.empty());
    // A new-window link to the web still reaches the browser; nothing else does.
    web.requestNewWindow({.url = "https://example.org/new"});
    web.requestNewWindow({.url = "file:///etc/passwd"});
    EXPECT_EQ(rig.browser.back(), "https://example.org/new");
    // Two from the table and one from the new-window link make three; the file address added
    // nothing.
    EXPECT_EQ(rig.browser.size(), 3u);
}

// Opens each kind with the same tab, so the look varies from row to row while the form of the
// address stays fixed.
TEST(PanelWC, OpensAtTheKindsSizeAndTitleWithTheTabInItsAddress) {
    struct Case {
        std::string kind;
        int width, height;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"settings", 900, 700, "Settings"},         {"help", 680, 740, "Quillmar Help"},
        {"fda", 680, 752, "File Access"},      {"about", 440, 370, "About Quillmar"},
        {"agreements", 680, 560, "Agreements Needing Attention"},
    };
    for (const auto &c : cases) {
        Rig rig;
        const std::string page = writePage(c.kind);
        auto panel = PanelWC::make(c.kind, page, std::string("appearance"), rig.environment());
        // Stops the test here on failure, since the lines below read the window and the view that
        // a failed panel would not have.
        ASSERT_TRUE(panel);
        const auto &w = *rig.windows.back();
        EXPECT_EQ(w.spec.title, c.title);
        EXPECT_EQ(w.spec.width, c.width);
        EXPECT_EQ(w.spec.height, c.height);
        // Counts and not flags, so centring or fronting a second time during the opening would
        // fail.
        EXPECT_EQ(w.centred, 1);
        EXPECT_EQ(w.fronted, 1);
        // Comparing the full list also proves that the page is loaded once, with the tab already
        // in its first address.
        EXPECT_EQ(rig.views->last().loads,
                  (std::vector<std::string>{platform::fileURLForPath(page) + "?tab=appearance"}));
    }
}

// Keeps two panels open in one rig, so a close command that reached the wrong panel, or both,
// would show.
TEST(PanelWC, ClosePanelClosesOnlyItsOwnPanelAndRemovesItsPage) {
    Rig rig;
    const std::string helpPage = writePage("help");
    const std::string settingsPage = writePage("settings");
    auto settings = PanelWC::make("settings", settingsPage, std::nullopt, rig.environment());
    // Taken before the second panel is made, because last() then gives the help panel's view.
    auto &settingsWeb = rig.views->last();
    auto help = PanelWC::make("help", helpPage, std::nullopt, rig.environment());
    int closedHeard = 0;
    help->onClosed = [&] { ++closedHeard; };
    // Sent from the help page. The policy passes its own panel along with the command, which is
    // how the router knows which one to close.
    rig.views->last().navigate("qeliz://closepanel");
    EXPECT_FALSE(help->isVisible());
    EXPECT_TRUE(settings->isVisible());
    // Exactly one: the closed flag keeps the callback from running again.
    EXPECT_EQ(closedHeard, 1);
    // The two file checks belong together: the closed panel's page is removed, while the page of
    // the panel still open stays.
    EXPECT_FALSE(fs::exists(helpPage));
    EXPECT_TRUE(fs::exists(settingsPage));
    (void)settingsWeb;
}
