// Quillmar as the default for its document types: the groups from the
// resources' declaration, the claim over GIO in a test home holding our
// desktop entry and a rival one, the claim run with a refused type, counts,
// the Settings panel's group document and the offer schedule.
#include "app/settings/defaults/DefaultAppClaims.h"

#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/FileIO.h"
#include "platform/gtk/GioDefaultApps.h"
#include "platform/testing/FakeDefaultApps.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using DefaultAppClaims::ClaimGroup;

namespace {

const std::string kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const std::string kOwnId = "com.lumevaro.quillmar.desktop";

// Gives each test a scratch resources folder, a fake desktop and a host that records scripts and
// reloads. Time and the main queue move only when a test drives the dispatcher, so the settle
// waits pass without real delay and a test can act between two steps of a run.
class DefaultAppClaimsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        resources = qmtest::makeScratchDir("resources");
        platform::Bundle::setResourcesDirForTesting(resources);
        // The standard defaults are shared by the whole process, so offer keys left by one test
        // would change the schedule seen by the next.
        platform::Defaults::standard().clear();
        host.apps = fake;
        host.evaluateInPages = [this](const std::string &script) { scripts.push_back(script); };
        host.reloadSettingsPanelIfOpen = [this] { ++reloads; };
        // The host keeps only a weak reference, so `alive` is what keeps the owner present. A test
        // resets it to play an owner that has gone.
        host.owner = alive;
    }
    void TearDown() override {
        // An empty path ends the override, so code running after this test no longer looks into
        // its scratch folder.
        platform::Bundle::setResourcesDirForTesting({});
        platform::Dispatch::install(nullptr);
    }

    // Replaces the whole declaration. The code under test reads the file on each call, so a change
    // takes effect at once. The helper returns void because a fatal GoogleTest assertion needs
    // that.
    void declare(const std::vector<nlohmann::json> &groups) {
        ASSERT_TRUE(platform::FileIO::writeAtomic(resources / "document-types.json",
                                                  nlohmann::json(groups).dump())
                        .ok);
    }
    void brand(const std::string &text) {
        ASSERT_TRUE(platform::FileIO::writeAtomic(resources / "brand.json", text).ok);
    }
    // Builds one entry in the shape claimGroups reads. An empty extension is written as "" rather
    // than left out.
    static nlohmann::json group(const std::string &name,
                                std::vector<std::pair<std::string, std::string>> types) {
        nlohmann::json list = nlohmann::json::array();
        for (auto &[mime, extension] : types)
            list.push_back({{"mime", mime}, {"extension", extension}});
        return {{"name", name}, {"types", list}};
    }
    static std::vector<std::string> names(const std::vector<ClaimGroup> &groups) {
        std::vector<std::string> out;
        for (const auto &each : groups)
            out.push_back(each.name);
        return out;
    }
    platform::DefaultApps::App rival() const { return {"qm-test-rival.desktop", "Rival"}; }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    fs::path resources;
    std::shared_ptr<qmtest::FakeDefaultApps> fake = std::make_shared<qmtest::FakeDefaultApps>();
    // The value is never read; only the lifetime matters.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    DefaultAppClaims::Host host;
    std::vector<std::string> scripts;
    int reloads = 0;
};

// The desktop's own MIME defaults: our entry and a rival in the test home's
// applications folder, the rival the default of every type given.
void writeDesktop(const std::vector<std::string> &types) {
    // Both XDG variables must be set before this runs, since the paths are built straight from
    // what getenv returns.
    const fs::path apps = fs::path(getenv("XDG_DATA_HOME")) / "applications";
    fs::create_directories(apps);
    std::string mime;
    // Desktop entries end each MIME type in the list with a semicolon, the last one too.
    for (const auto &type : types)
        mime += type + ";";
    // The stream is a temporary, so the file is written and closed by the end of the statement.
    std::ofstream(apps / kOwnId)
        << "[Desktop Entry]\nType=Application\nName=Quillmar\nExec=/bin/true %U\nMimeType=" << mime
        << "\n";
    // Both entries support the same types, so only mimeapps.list decides which of them is the
    // default.
    std::ofstream(apps / "qm-test-rival.desktop")
        << "[Desktop Entry]\nType=Application\nName=Rival\nExec=/bin/true %f\nMimeType=" << mime
        << "\n";
    const fs::path config = getenv("XDG_CONFIG_HOME");
    fs::create_directories(config);
    std::ofstream list(config / "mimeapps.list");
    list << "[Default Applications]\n";
    for (const auto &type : types)
        list << type << "=qm-test-rival.desktop\n";
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST_F(DefaultAppClaimsTest,
       GroupsDropExcludedUnknownAndUnallowedTypesOverTheDesktopsMimeDatabase) {
    // Uses the real GIO implementation, so whether a type is known comes from the machine's MIME
    // database and not from a fake.
    auto gio = platform::gtk::makeGioDefaultApps();
    // Each group covers one way out: PDF Document loses its folder type but stays, Web Page loses
    // its only type and goes, Spreadsheet keeps just the xls type, and the last entry is skipped
    // because its name is a number.
    declare({group("PDF Document", {{"inode/directory", ""}, {"application/pdf", "pdf"}}),
             group("Web Page", {{"text/html", "html"}}),
             group("Spreadsheet", {{"text/csv", "csv"},
                                   {"application/x-quillmar-never-registered", "qmx"},
                                   {"application/vnd.ms-excel", "xls"}}),
             group("Word Document", {{"application/msword", "doc"}, {kDocx, "docx"}}),
             {{"name", 7}, {"types", nlohmann::json::array({{{"mime", "application/pdf"}}})}}});

    struct Case {
        const char *brandJSON; // nullptr: no brand.json
        std::vector<std::string> groups;
        std::vector<std::string> types;
    };
    // What is left without an allow list, in declared order across the groups.
    const std::vector<std::string> all{"application/pdf", "application/vnd.ms-excel",
                                       "application/msword", kDocx};
    // The third case shows two rules at once: the allow list matches regardless of case, and
    // naming text/csv in it does not bring back an excluded type. An empty list and broken JSON
    // both act like no brand.json.
    const Case cases[] = {
        {nullptr, {"PDF Document", "Spreadsheet", "Word Document"}, all},
        {R"({"default_app_types":["application/pdf"]})", {"PDF Document"}, {"application/pdf"}},
        {R"({"default_app_types":["APPLICATION/MSWORD","text/csv"]})",
         {"Word Document"},
         {"application/msword"}},
        {R"({"default_app_types":[]})", {"PDF Document", "Spreadsheet", "Word Document"}, all},
        {"{not json", {"PDF Document", "Spreadsheet", "Word Document"}, all},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.brandJSON ? c.brandJSON : "no brand.json");
        // Clears the previous case's file, otherwise the case without a brand.json would still be
        // filtered.
        fs::remove(resources / "brand.json");
        if (c.brandJSON)
            brand(c.brandJSON);
        EXPECT_EQ(names(DefaultAppClaims::claimGroups(*gio)), c.groups);
        EXPECT_EQ(DefaultAppClaims::claimedDefaultAppTypes(*gio), c.types);
    }

    // Without a declaration the viewer check is false although a single group without types counts
    // as held. The two answers differ on purpose, so both are pinned here.
    fs::remove(resources / "document-types.json");
    EXPECT_TRUE(DefaultAppClaims::claimGroups(*gio).empty());
    EXPECT_FALSE(DefaultAppClaims::isDefaultViewerApp(*gio));
    EXPECT_EQ(DefaultAppClaims::claimedCounts(*gio), std::make_pair(0, 0));
    EXPECT_TRUE(DefaultAppClaims::isDefaultForGroup(*gio, ClaimGroup{"Empty", {}, {}}));
}

TEST_F(DefaultAppClaimsTest, TheShippedDeclarationMakesClaimableGroupsWithoutDelimitedText) {
    // Undoes the scratch folder set by SetUp, so the declaration read is the one in the regular
    // resources folder.
    platform::Bundle::setResourcesDirForTesting({});
    auto gio = platform::gtk::makeGioDefaultApps();
    const auto groups = DefaultAppClaims::claimGroups(*gio);
    ASSERT_FALSE(groups.empty()) << platform::Bundle::resourcesDir();
    EXPECT_EQ(groups.front().name, "PDF Document");
    EXPECT_EQ(groups.front().types, std::vector<std::string>{"application/pdf"});
    const auto types = DefaultAppClaims::claimedDefaultAppTypes(*gio);
    // Checks the flattened list, so a type would be found in whichever group it appeared.
    for (const char *never : {"text/csv", "text/tab-separated-values", "x-scheme-handler/quillmar"})
        EXPECT_EQ(std::count(types.begin(), types.end(), never), 0) << never;
}

TEST_F(DefaultAppClaimsTest, ClaimingEveryTypeOverGioWritesMimeappsListAndTheTypesReadHeld) {
    const std::vector<std::string> types{"application/pdf", "text/plain", kDocx};
    writeDesktop(types);
    declare({group("PDF Document", {{"application/pdf", "pdf"}}),
             group("Text Document", {{"text/plain", "txt"}, {kDocx, "docx"}})});
    auto gio = platform::gtk::makeGioDefaultApps();
    host.apps = gio;
    // Makes sure the rival really holds the type first, or the later counts would not prove that
    // the claim changed anything. value_or turns a missing default into an empty id, which fails
    // the comparison instead of dereferencing nothing.
    ASSERT_EQ(gio->defaultAppFor("application/pdf").value_or(platform::DefaultApps::App{}).id,
              "qm-test-rival.desktop");
    EXPECT_EQ(DefaultAppClaims::claimedCounts(*gio), std::make_pair(0, 3));
    EXPECT_FALSE(DefaultAppClaims::isDefaultPDFApp(*gio));

    // Starts empty, so a completion that was never called is told apart from one that heard false.
    std::optional<bool> outcome;
    DefaultAppClaims::makeDefaultViewerApp(host, [&](bool ok) { outcome = ok; });
    // No time has to be advanced: the first pass is expected to gain all three types, the steps
    // then find each one held, and only the queued completion is left to run.
    dispatcher->runUntilIdle();
    ASSERT_EQ(outcome, std::optional<bool>(true));
    EXPECT_TRUE(DefaultAppClaims::isDefaultPDFApp(*gio));
    EXPECT_TRUE(DefaultAppClaims::isDefaultViewerApp(*gio));
    EXPECT_EQ(DefaultAppClaims::claimedCounts(*gio), std::make_pair(3, 3));
    ASSERT_FALSE(scripts.empty());
    // The progress is pushed right after the first pass, so it already shows 3 of 3.
    EXPECT_EQ(scripts.back(), "if(window.__qmrDefaultProgress){__qmrDefaultProgress(3,3)}");
    EXPECT_EQ(reloads, 1);

    // Another GIO reader of the same files sees it too.
    const std::string list = readFile(fs::path(getenv("XDG_CONFIG_HOME")) / "mimeapps.list");
    for (const auto &type : types)
        EXPECT_NE(list.find(type + "=" + kOwnId), std::string::npos) << list;
    // Both sides are parsed before comparing, so key order and spacing in the dumped text do not
    // matter.
    EXPECT_EQ(nlohmann::json::parse(DefaultAppClaims::defaultGroupsJSON(*gio)),
              nlohmann::json::parse(R"([{"name":"PDF Document","on":true,"exts":".pdf"},)"
                                    R"({"name":"Text Document","on":true,"exts":".txt .docx"}])"));
}

// The refused type stands in the middle, so the test also shows that the run goes on to the type
// after it.
TEST_F(DefaultAppClaimsTest, ARefusedTypeFailsTheRunAndTheOthersAreStillClaimed) {
    declare({group("Office",
                   {{"application/pdf", "pdf"}, {"application/msword", "doc"}, {kDocx, "docx"}})});
    for (const auto &type : {"application/pdf", "application/msword", kDocx.c_str()})
        fake->defaults[type] = rival();
    fake->refuseDefaults["application/msword"] = "not allowed";

    std::optional<bool> outcome;
    DefaultAppClaims::claimSequentially(host, DefaultAppClaims::claimedDefaultAppTypes(*fake),
                                        [&](bool ok) { outcome = ok; });
    // The refused type waits out the settle time before its second request.
    dispatcher->advance(platform::seconds(3.2));
    dispatcher->runUntilIdle();
    ASSERT_EQ(outcome, std::optional<bool>(false));
    EXPECT_EQ(DefaultAppClaims::claimedCounts(*fake), std::make_pair(2, 3));
    EXPECT_EQ(fake->defaults["application/msword"].id, "qm-test-rival.desktop");
    // One request from the first pass and one after the wait; a refusal is not tried a third time.
    EXPECT_EQ(std::count(fake->setDefaults.begin(), fake->setDefaults.end(), "application/msword"),
              2);
    EXPECT_EQ(scripts.back(), "if(window.__qmrDefaultProgress){__qmrDefaultProgress(2,3)}");

    // The group claim reports the state at the end, and reloads the panel.
    std::optional<bool> group;
    // Two of the three types are already held, so this run requests only the refused one again.
    DefaultAppClaims::makeDefaultForGroup(host, "Office", [&](bool ok) { group = ok; });
    dispatcher->advance(platform::seconds(3.2));
    dispatcher->runUntilIdle();
    EXPECT_EQ(group, std::optional<bool>(false));
    // Just one reload after two runs: claimSequentially does not reload the panel itself, only the
    // group claim around it does.
    EXPECT_EQ(reloads, 1);
}

TEST_F(DefaultAppClaimsTest, AnUnknownGroupAnswersFalseAtOnceWithoutARequest) {
    declare({group("PDF Document", {{"application/pdf", "pdf"}})});
    std::optional<bool> outcome;
    // Differs from the declared name only in case, which is enough to be unknown. The outcome is
    // checked without driving the dispatcher, which proves that the answer comes within the call.
    DefaultAppClaims::makeDefaultForGroup(host, "pdf document", [&](bool ok) { outcome = ok; });
    EXPECT_EQ(outcome, std::optional<bool>(false));
    EXPECT_TRUE(fake->setDefaults.empty());
    EXPECT_TRUE(scripts.empty());

    DefaultAppClaims::makeDefaultForGroup(host, "PDF Document", [&](bool ok) { outcome = ok; });
    dispatcher->runUntilIdle();
    EXPECT_EQ(outcome, std::optional<bool>(true));
    // A single request: the first pass gained the type, so no second one followed.
    EXPECT_EQ(fake->setDefaults, std::vector<std::string>{"application/pdf"});
}

TEST_F(DefaultAppClaimsTest, ARunWhoseOwnerIsGoneStopsWithoutItsCompletion) {
    declare({group("Office", {{"application/pdf", "pdf"}, {"application/msword", "doc"}})});
    // The refused type comes first, so the run is waiting on it when the owner goes away.
    fake->refuseDefaults["application/pdf"] = "not now";
    bool called = false;
    DefaultAppClaims::claimSequentially(host, DefaultAppClaims::claimedDefaultAppTypes(*fake),
                                        [&](bool) { called = true; });
    // Dropped after the first pass has finished but before the settle time is over, which is the
    // moment the run has to notice.
    alive.reset();
    // Well past the 3 seconds of settling, so the run has had its chance to go on and the missing
    // completion is not just a pending timer.
    dispatcher->advance(platform::seconds(5));
    dispatcher->runUntilIdle();
    EXPECT_FALSE(called);
    // The silent stage ran before; the refused type got no second request.
    EXPECT_EQ(fake->setDefaults,
              (std::vector<std::string>{"application/pdf", "application/msword"}));
}

TEST_F(DefaultAppClaimsTest, CountsTakeDuplicatesEachTimeAndExtsListEachExtensionOnce) {
    // application/rtf stands in both groups and rtf belongs to two types of the first, while one
    // type has no extension at all.
    declare({group("Word Document", {{"application/rtf", "rtf"},
                                     {"text/rtf", "rtf"},
                                     {"application/x-qm-plain", ""},
                                     {"application/msword", "doc"}}),
             group("Rich Text", {{"application/rtf", "rtf"}})});
    fake->defaults["application/rtf"] = {kOwnId, "Quillmar"};
    fake->defaults["application/msword"] = rival();
    // Five entries in total, and the held application/rtf counts once per group, which gives 2 of
    // 5.
    EXPECT_EQ(DefaultAppClaims::claimedCounts(*fake), std::make_pair(2, 5));
    // The first group is off because one unheld type is enough. Its second rtf and the empty
    // extension leave no trace in the text.
    EXPECT_EQ(nlohmann::json::parse(DefaultAppClaims::defaultGroupsJSON(*fake)),
              nlohmann::json::parse(R"([{"name":"Word Document","on":false,"exts":".rtf .doc"},)"
                                    R"({"name":"Rich Text","on":true,"exts":".rtf"}])"));
    DefaultAppClaims::broadcastDefaultProgress(host);
    EXPECT_EQ(scripts, std::vector<std::string>{
                           "if(window.__qmrDefaultProgress){__qmrDefaultProgress(2,5)}"});
}

TEST_F(DefaultAppClaimsTest, TheOfferIsDueByTheNeverFlagTheNextDateAndTheEarlierOffer) {
    declare({group("PDF Document", {{"application/pdf", "pdf"}})});
    auto &defaults = platform::Defaults::standard();
    // Read once up front. The clock stands still while the cases run, so dates derived from it can
    // be compared with what the code stores.
    const double now = platform::secondsSince1970(platform::Dispatch::clock().wallNow());
    // The cases spell the keys out instead of using the header's constants, so renaming a key,
    // which would lose people's stored choices, fails here.
    struct Case {
        const char *name;
        std::function<void()> given;
        bool due;
        std::optional<double> nextAfter; // "qmrDefaultNextAskAt" afterwards
    };
    // The edges are the date equal to now, which is due, and one second ahead, which is not. A
    // stored text is passed over as if no date were there. An earlier offer alone answers no and
    // stores a date 2592000 seconds ahead. In the other cases the check writes nothing.
    const Case cases[] = {
        {"first run", [] {}, true, std::nullopt},
        {"never", [&] { defaults.set("qmrDefaultNeverAsk", true); }, false, std::nullopt},
        {"date equal to now", [&] { defaults.set("qmrDefaultNextAskAt", now); }, true, now},
        {"date a second ahead", [&] { defaults.set("qmrDefaultNextAskAt", now + 1); }, false,
         now + 1},
        {"not a date, not offered", [&] { defaults.set("qmrDefaultNextAskAt", "soon"); }, true,
         std::nullopt},
        {"only offered", [&] { defaults.set("qmrDefaultPdfOffered", true); }, false, now + 2592000},
        {"already the default",
         [&] {
             fake->defaults["application/pdf"] = {kOwnId, "Quillmar"};
         },
         false, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both stores are emptied before `given` runs, so each case starts from a first run with
        // nothing held.
        defaults.clear();
        fake->defaults.clear();
        c.given();
        EXPECT_EQ(DefaultAppClaims::defaultAskDue(*fake), c.due);
        auto next = defaults.get("qmrDefaultNextAskAt");
        if (c.nextAfter) {
            ASSERT_TRUE(next && next->is_number());
            EXPECT_DOUBLE_EQ(next->get<double>(), *c.nextAfter);
        } else {
            // Tests for a number rather than for absence, because the "soon" case leaves its text
            // in place.
            EXPECT_FALSE(next && next->is_number());
        }
    }

    defaults.clear();
    DefaultAppClaims::neverAskDefault();
    EXPECT_TRUE(DefaultAppClaims::defaultNeverAsk());
    EXPECT_FALSE(DefaultAppClaims::defaultAskDue(*fake));
}

TEST_F(DefaultAppClaimsTest, ThePdfClaimAloneAsksOnceAndTellsWhatHoldsAfterwards) {
    // The group holds a second type, so the list of requests shows that the PDF claim leaves the
    // rest of its group alone.
    declare({group("PDF Document", {{"application/pdf", "pdf"}, {"application/msword", "doc"}})});
    std::vector<bool> outcomes;
    DefaultAppClaims::makeDefaultPDFApp(host, [&](bool ok) { outcomes.push_back(ok); });
    // Enough without advancing time, because this claim has no settle wait.
    dispatcher->runUntilIdle();
    EXPECT_EQ(fake->setDefaults, std::vector<std::string>{"application/pdf"});
    EXPECT_TRUE(DefaultAppClaims::isDefaultPDFApp(*fake));

    // Gives the type back to the rival and has the desktop refuse, so the second claim has
    // something to win and fails.
    fake->defaults["application/pdf"] = rival();
    fake->refuseDefaults["application/pdf"] = "refused";
    DefaultAppClaims::makeDefaultPDFApp(host, [&](bool ok) { outcomes.push_back(ok); });
    dispatcher->runUntilIdle();
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false}));
    // The panel is reloaded after the failed claim as well as after the successful one.
    EXPECT_EQ(reloads, 2);
    // One request per claim: a refusal here is not followed by a second try, unlike in a claim
    // run.
    EXPECT_EQ(fake->setDefaults.size(), 2u);
}
