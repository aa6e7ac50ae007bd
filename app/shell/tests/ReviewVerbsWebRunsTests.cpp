// Window, review-run, compare and opening commands, sent by a page of a real
// review tab through the real router: each reaches the tab's own run or the
// application's chooser, intake, timeline, welcome page or assistant; the
// desktop's choosers answer from a script, and the engine really runs.
#include "app/menus/tools/ToolWindows.h"
#include "app/shell/tests/ReviewVerbsWebTest.h"
#include "app/support/GeneratedPages.h"
#include "platform/Paths.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string pageText(ReviewWC &tab) {
    auto text = qmtest::evaluate(tab, "document.body ? document.body.innerText : ''");
    return text.is_string() ? text.get<std::string>() : std::string();
}

// The page as shown now, light then dark, for a person to look at.
void shoot(ReviewWC &tab, const std::string &name) {
    qmtest::snapshotBothThemes(*tab.web, name, [](const std::string &theme) {
        qmtest::gtk::setDesktopColorScheme("prefer-" + theme);
    }, 0.5);
    qmtest::gtk::setDesktopColorScheme("prefer-light");
}

} // namespace

TEST_F(ReviewVerbsWeb, WindowRunCompareAndOpeningCommands) {
    const fs::path folder = qmtest::makeScratchDir("verbs-202");
    const std::string older = (folder / "Lease v1.pdf").string(), newer = (folder / "Lease v2.pdf").string();
    qmtest::PdfFixture::pages(1).write(older);
    qmtest::PdfFixture::pages(2).write(newer);
    std::ofstream(folder / "notes.md") << "# notes\n";
    const fs::path other = qmtest::makeScratchDir("verbs-202-other");

    // "home" goes through the tool windows, as in the application.
    ToolWindowServices tools;
    tools.filePanels = panels;
    tools.writeWelcomeFile = [this] { return delegate->writeWelcomeFile(); };
    ToolWindows::setShared(std::make_shared<ToolWindows>(*routes, destinations, tools));
    struct Unset {
        ~Unset() { ToolWindows::setShared(nullptr); }
    } unset;

    auto tab = testPageTab({folder.string()});
    ASSERT_TRUE(tab);
    tab->hasContent = true; // a folder review: new tools open beside it

    // The application's folder chooser, each verb in its mode.
    struct Chooser {
        const char *verb;
        std::optional<std::string> mode;
    } choosers[] = {{"open", std::nullopt}, {"rank", "rank"},    {"browse", "flip"},
                    {"versions", "doc"},    {"sort", "single"}, {"cull", "single"}};
    for (const auto &c : choosers) {
        panels->openAnswers = {{folder.string()}};
        services->engineRuns.clear();
        ASSERT_TRUE(send(*tab, std::string("qeliz://") + c.verb)) << c.verb;
        ASSERT_FALSE(panels->openRequests.empty()) << c.verb;
        EXPECT_EQ(panels->openRequests.back().prompt, "Review") << c.verb;
        EXPECT_TRUE(panels->openRequests.back().chooseFolders && panels->openRequests.back().multiple) << c.verb;
        ASSERT_EQ(services->engineRuns.size(), 1u) << c.verb;
        EXPECT_EQ(services->engineRuns[0].paths, std::vector<std::string>{folder.string()}) << c.verb;
        EXPECT_EQ(services->engineRuns[0].mode, c.mode) << c.verb;
    }

    // "Read a Document": the chosen file opens as the opening routes open files.
    panels->openAnswers = {{older}};
    services->engineRuns.clear();
    ASSERT_TRUE(send(*tab, "qeliz://read"));
    EXPECT_EQ(panels->openRequests.back().title, "Read a Document");
    ASSERT_EQ(services->engineRuns.size(), 1u);
    EXPECT_EQ(services->engineRuns[0].paths, std::vector<std::string>{older});

    // Choosers the person dismisses change nothing.
    const size_t windowsBefore = delegate->windows.size();
    services->engineRuns.clear();
    for (const char *verb : {"qeliz://drafttimeline", "qeliz://ask"}) {
        const size_t asked = panels->openRequests.size();
        ASSERT_TRUE(send(*tab, verb)) << verb;
        EXPECT_EQ(panels->openRequests.size(), asked + 1) << verb << " asks";
    }
    EXPECT_EQ(panels->openRequests[panels->openRequests.size() - 2].title,
              "Choose two or more drafts of one document to compare on a timeline");
    EXPECT_NE(panels->openRequests.back().title.find("Ask a Document or Folder"), std::string::npos);
    EXPECT_TRUE(services->engineRuns.empty());
    EXPECT_EQ(delegate->windows.size(), windowsBefore);

    // The compare intake: empty, and with this window's first source as A.
    ASSERT_TRUE(send(*tab, "qeliz://compare"));
    ASSERT_TRUE(send(*tab, "qeliz://comparethis"));
    std::vector<std::shared_ptr<ReviewWC>> intakes;
    for (const auto &w : delegate->windows)
        if (w->isCompareIntake) intakes.push_back(w);
    ASSERT_EQ(intakes.size(), 2u);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return !intakes[1]->web->isLoading(); }, 30));
    auto slotA = qmtest::settled(*intakes[1], "document.body.innerText.indexOf('verbs-202') >= 0", true);
    EXPECT_EQ(slotA, true) << "the intake opened by comparethis names the window's source";

    // The intake's slot chooser answers the page that asked.
    recordPageFunctions(*tab, {"qmrCompareSet"});
    panels->openAnswers = {{newer}};
    ASSERT_TRUE(send(*tab, "qeliz://comparepick?side=b"));
    panels->answerPending();
    auto set = waitForCall(*tab, "qmrCompareSet");
    EXPECT_EQ(set, nlohmann::json({"b", newer, "Lease v2.pdf"}));

    // A set of drafts from the folder page's selection: a timeline window.
    const std::string drafts = nlohmann::json({older, newer}).dump();
    ASSERT_TRUE(send(*tab, "qeliz://timelinego?paths=" + enc(drafts)));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] {
        for (const auto &w : delegate->windows)
            if (w->isTimeline) return true;
        return false;
    }, 60)) << "a timeline window opens for the drafts";

    // The assistant's status comes back to the page that asked.
    recordPageFunctions(*tab, {"qmStatus"});
    ASSERT_TRUE(send(*tab, "qeliz://ai?mode=status&id=s1"));
    EXPECT_TRUE(waitForCall(*tab, "qmStatus", 30).is_array()) << "qmStatus gets the engine's status";

    // More folders join this folder review, which reloads over all of them.
    tab->window()->makeKeyAndOrderFront();
    tab->loadingFile = newLoadingFile();
    panels->openAnswers = {{other.string()}};
    services->engineRuns.clear();
    ASSERT_TRUE(send(*tab, "qeliz://addfolder"));
    EXPECT_EQ(panels->openRequests.back().prompt, "Add");
    EXPECT_EQ(tab->sourcePaths, (std::vector<std::string>{folder.string(), other.string()}));
    EXPECT_TRUE(services->engineRuns.empty()) << "joined, not a review of its own";

    // The review page's own choice: the engine lists only that type.
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return tab->web->url().find(".review-") != std::string::npos; }, 90))
        << tab->web->url();
    tab->sourcePaths = {folder.string()};
    const std::string everyType = tab->web->url();
    ASSERT_TRUE(send(*tab, "qeliz://review?types=pdf&folders=null&remember=0"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] {
        return tab->web->url().find(".review-") != std::string::npos && tab->web->url() != everyType &&
               !tab->web->isLoading() &&
               pageText(*tab).find("Lease v1.pdf") != std::string::npos;
    }, 90)) << tab->web->url();
    EXPECT_EQ(pageText(*tab).find("notes.md"), std::string::npos) << "only PDF documents are listed";
    shoot(*tab, "review-page-one-type");

    // Cancel from the loading page, then the cancelled page's two buttons.
    // The engine answers a folder this small at once, so these runs go to a
    // stand-in engine that waits (the agent-skill copy, which the
    // application prefers while it is the person's own).
    const fs::path standIn = platform::Paths::home() / ".claude/skills/_quillmar_use_bundled_engine/app/launch.sh";
    fs::create_directories(standIn.parent_path());
    fs::permissions(platform::Paths::home() / ".claude", fs::perms::owner_all | fs::perms::group_read |
                                                           fs::perms::group_exec | fs::perms::others_read |
                                                           fs::perms::others_exec);
    ASSERT_TRUE(platform::FileIO::writeAtomic(standIn, "#!/bin/bash\nexec sleep 60\n").ok);
    // The loading page replaces itself every 1.4 s while it waits, and a
    // cancel loads the cancelled page: a command sent in the same moment may
    // be taken over, so it is sent again once the page has loaded, as a
    // second click would be.
    auto sendToLoadingPage = [&](const std::string &command) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            qmtest::gtk::pumpUntil([&] { return !tab->web->isLoading(); }, 5);
            if (send(*tab, command)) return true;
        }
        return false;
    };
    ASSERT_TRUE(send(*tab, "qeliz://retry"));
    EXPECT_TRUE(tab->engineRun) << "the chooser runs again";
    EXPECT_TRUE(qmtest::gtk::pumpUntil(
        [&] { return tab->web->url() == platform::fileURLForPath(*tab->loadingFile); }, 10))
        << "the loading page: " << tab->web->url();
    ASSERT_TRUE(sendToLoadingPage("qeliz://cancel"));
    EXPECT_NE(qmtest::settled(*tab, "document.body.innerText.indexOf('Review canceled') >= 0", true), false);
    EXPECT_FALSE(tab->engineRun) << "the run was stopped";
    ASSERT_TRUE(sendToLoadingPage("qeliz://adjust"));
    EXPECT_TRUE(tab->engineRun) << "the chooser runs again";
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [&] { return pageText(*tab).find("Review canceled") == std::string::npos; }, 10));
    ASSERT_TRUE(sendToLoadingPage("qeliz://cancel"));
    fs::remove_all(platform::Paths::home() / ".claude");
    EXPECT_NE(qmtest::settled(*tab, "document.body.innerText.indexOf('Review canceled') >= 0", true), false);

    // A comparison in this tab: the loading page, then both documents.
    ASSERT_TRUE(sendToLoadingPage("qeliz://comparego?a=" + enc(older)));
    EXPECT_NE(tab->reviewMode, std::optional<std::string>("compare")) << "b is required";
    ASSERT_TRUE(sendToLoadingPage("qeliz://comparego?a=" + enc(older) + "&b=" + enc(newer)));
    EXPECT_EQ(tab->reviewMode, std::optional<std::string>("compare"));
    EXPECT_EQ(tab->sourcePaths, (std::vector<std::string>{older, newer}));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] {
        return tab->web->url().find(".review-") != std::string::npos && !tab->web->isLoading() &&
               pageText(*tab).find("Compare mode") != std::string::npos;
    }, 90)) << tab->web->url();

    // Home: this tab shows the welcome page.
    ASSERT_TRUE(send(*tab, "qeliz://home"));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] {
        return !tab->web->isLoading() && pageText(*tab).find("Review a folder") != std::string::npos;
    }, 30)) << tab->web->url();
    EXPECT_TRUE(tab->sourcePaths.empty());
    shoot(*tab, "welcome-page-folder-modes");
    qmtest::evaluate(*tab, "document.querySelector('[role=tab]:nth-child(2)').click(); true");
    shoot(*tab, "welcome-page-folder-modes-tools");
}
