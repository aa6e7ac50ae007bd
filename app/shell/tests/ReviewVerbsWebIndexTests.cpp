// The verb index as a whole, through the real router of real review tabs:
// every verb has a handler once the application has started, or waits in
// the one table of verbs whose service is not built yet (and then answers
// the page that it is not available yet); and a local page that is not the
// application's commands nothing.
#include "app/shell/tests/ReviewVerbsWebTest.h"
#include "app/support/ReaderLog.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

int droppedForeignCommands() {
    auto text = platform::FileIO::read(platform::Paths::logsDir() / "reader.log");
    std::istringstream in(text.value_or(""));
    int count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.find("router: dropped a command from a page that is not the tab's own") != std::string::npos;
    return count;
}

} // namespace

TEST_F(ReviewVerbsWeb, EveryVerbHasAHandlerOrWaitsForItsOwner) {
    std::set<std::string> waiting;
    for (const auto &later : ReviewVerbs::notAvailableVerbs()) {
        EXPECT_TRUE(ReviewVerbs::find(later.verb)) << later.verb << " is not a verb";
        EXPECT_FALSE(later.owner.empty()) << later.verb;
        waiting.insert(later.verb);
    }
    // Only services of parts not built yet stay unanswered.
    const std::set<std::string> expected = {};
    EXPECT_EQ(waiting, expected);

    size_t verbs = 0;
    for (const auto &entry : ReviewVerbs::index()) {
        bool isWaiting = false;
        for (const auto &name : entry.names) {
            ++verbs;
            isWaiting = isWaiting || waiting.count(name);
        }
        const std::string &verb = entry.names.front();
        if (isWaiting)
            EXPECT_FALSE(ReviewVerbs::isInstalled(verb)) << verb << " has a handler and still waits in the table";
        else
            EXPECT_TRUE(ReviewVerbs::isInstalled(verb)) << verb << " has no handler";
    }
    EXPECT_EQ(verbs, 154u);
}

TEST_F(ReviewVerbsWeb, VerbsWaitingForTheirOwnerAnswerNotAvailable) {
    auto tab = testPageTab();
    ASSERT_TRUE(tab);
    for (const auto &later : ReviewVerbs::notAvailableVerbs()) {
        recordPageFunctions(*tab, {"__qmrToast"});
        qmtest::evaluate(*tab, "window.__verbCalls = []; true");
        ASSERT_TRUE(send(*tab, "qeliz://" + later.verb)) << later.verb;
        EXPECT_TRUE(answeredNotAvailable(*tab)) << later.verb;
    }
}

TEST_F(ReviewVerbsWeb, APageNotTheApplicationsCommandsNothing) {
    auto tab = testPageTab();
    ASSERT_TRUE(tab);
    // A page of this computer that the application did not write never
    // loads in the tab: it goes to its default application.
    const std::string foreign = platform::fileURLForPath((qmtest::makeScratchDir("verbs-foreign") / "foreign.html").string());
    tab->web->loadHtml("<!doctype html><html><body><p>Not ours</p></body></html>", foreign);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return !apps->opened.empty(); }, 30));
    EXPECT_EQ(apps->opened.front(), foreign);
    EXPECT_NE(tab->web->url().find(".verbs-test.html"), std::string::npos) << tab->web->url();
    // Content that is not the application's, shown in the tab anyway: one
    // verb of every group, none reaches its handler.
    tab->web->loadHtml("<!doctype html><html><body><p>Not ours</p></body></html>", "about:blank");
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return !tab->web->isLoading() && tab->web->url() == "about:blank"; }, 30));
    for (const char *command : {"qeliz://open", "qeliz://histfav?path=%2Ftmp%2Fa.pdf", "qeliz://readersearch?q=x",
                                "qeliz://pageop?op=rotate", "qeliz://editstate", "qeliz://trash?path=%2Ftmp%2Fa.pdf",
                                "qeliz://setview?view=grid"}) {
        const int before = droppedForeignCommands();
        tab->web->evaluateJavaScript("location.href = " + BridgeValues::quote(command) + ";");
        EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return droppedForeignCommands() > before; }, 10)) << command;
    }
    EXPECT_TRUE(dispatched.empty()) << dispatched.front();
    EXPECT_TRUE(services->engineRuns.empty());
    EXPECT_TRUE(panels->openRequests.empty());
}
