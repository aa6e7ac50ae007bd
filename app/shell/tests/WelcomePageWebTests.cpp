// The welcome page in a real review tab, driven through its own buttons: Open…
// asks the desktop's file chooser for several files (as File > Open does),
// and the offer to bring tabs back at the next start turns the keep-windows
// choice on and off and shows the state the application answered.
#include "app/shell/tests/ReviewVerbsWebTest.h"
#include "platform/Defaults.h"

namespace {

class WelcomePageWeb : public ReviewVerbsWeb {
protected:
    // Clicks the page's button whose text is `label` (within `scope`).
    bool click(ReviewWC &tab, const std::string &label, const std::string &scope = "document") {
        const std::string script =
            "(function(){var b=Array.from(" + scope +
            ".querySelectorAll('button')).find(function(b){return b.textContent===" +
            nlohmann::json(label).dump() + ";});if(!b)return false;b.click();return true;})()";
        return qmtest::evaluate(tab, script) == true;
    }
    std::shared_ptr<ReviewWC> welcomeTab() {
        delegate->showWelcome(nullptr);
        if (delegate->windows.empty())
            return nullptr;
        auto tab = delegate->windows.back();
        wc = tab;
        const bool ready = qmtest::gtk::pumpUntil(
            [&] { return qmtest::evaluate(*tab, "window.__qmrWelcomeReady === true") == true; },
            30);
        return ready ? tab : nullptr;
    }
};

} // namespace

TEST_F(WelcomePageWeb, OpenAsksTheChooserAndTheTabsOfferTurnsTheKeepWindowsChoiceOnAndOff) {
    platform::Defaults::standard().remove("NSQuitAlwaysKeepsWindows");
    auto welcome = welcomeTab();
    ASSERT_TRUE(welcome) << "the welcome page did not come up";

    const size_t asked = panels->openRequests.size();
    ASSERT_TRUE(click(*welcome, "Open\u2026"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return panels->openRequests.size() > asked; }, 10));
    EXPECT_TRUE(panels->openRequests.back().multiple);
    EXPECT_FALSE(panels->openRequests.back().chooseFolders);

    const std::string offer = "document.getElementById('keepTabs')";
    auto offered = [&] {
        return qmtest::evaluate(*welcome, offer + ".querySelector('button').textContent");
    };
    EXPECT_EQ(offered(), "Reopen Tabs at Start");
    ASSERT_TRUE(click(*welcome, "Reopen Tabs at Start", offer));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return offered() == "Stop Reopening Tabs"; }, 10));
    EXPECT_TRUE(AppDelegate::keepWindows());

    // A new welcome page starts from the kept choice; turned off from there.
    auto second = welcomeTab();
    ASSERT_TRUE(second);
    EXPECT_EQ(qmtest::evaluate(*second, offer + ".querySelector('button').textContent"),
              "Stop Reopening Tabs");
    ASSERT_TRUE(click(*second, "Stop Reopening Tabs", offer));
    EXPECT_TRUE(qmtest::gtk::pumpUntil(
        [&] {
            return qmtest::evaluate(*second, offer + ".querySelector('button').textContent") ==
                   "Reopen Tabs at Start";
        },
        10));
    EXPECT_FALSE(AppDelegate::keepWindows());
    platform::Defaults::standard().remove("NSQuitAlwaysKeepsWindows");
}
