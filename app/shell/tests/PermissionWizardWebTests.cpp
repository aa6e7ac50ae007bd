// The permission guide as a person reaches it: a page's "finderext" command
// and the status item's "Permissions…" row both show the one guide window in
// a real GTK window, never a second one.
#include "app/menus/menubar/StatusMenu.h"
#include "app/permissions/model/QmrPermissions.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/screens/ui/GtkWizardWindowHost.h"
#include "app/shell/tests/ReviewVerbsWebTest.h"

#include <gtest/gtest.h>

namespace {

// The desktop's services as far as the guide goes.
struct WizardWebServices : VerbsTestServices {
    void presentPermissionWizard() override { VKPermissionWizard::present(true); }
};

// The GTK host, counting the windows it makes.
class WizardWebCountingHost final : public VKWizardWindowHost {
public:
    explicit WizardWebCountingHost(std::shared_ptr<VKWizardWindowHost> real)
        : real_(std::move(real)) {}
    int made = 0;

    std::unique_ptr<VKWizardWindow> makeWindow(const std::string &title, double width,
                                               double height) override {
        auto window = real_->makeWindow(title, width, height);
        if (window)
            ++made;
        return window;
    }
    std::vector<VKPermissionDragHelper::Screen> screens() override { return real_->screens(); }
    std::optional<VKPermissionDragHelper::Screen> mainScreen() override {
        return real_->mainScreen();
    }
    ObserverToken observeBecameActive(std::function<void()> handler) override {
        return real_->observeBecameActive(std::move(handler));
    }
    void removeObserver(ObserverToken token) override { real_->removeObserver(token); }

private:
    std::shared_ptr<VKWizardWindowHost> real_;
};

class PermissionWizardWeb : public ReviewVerbsWeb {
protected:
    void SetUp() override {
        ReviewVerbsWeb::SetUp();
        if (IsSkipped())
            return;
        // The same delegate as the base, over services that show the guide.
        services = std::make_shared<WizardWebServices>();
        delegate = std::make_shared<AppDelegate>(fakeApp, services);
        delegate->attachReviewWindows();
        routes = std::make_unique<ShellOpenRoutesHost>(delegate->windows);
        DocumentSetVerbs::install(*routes, destinations);

        VKPermissionWizard::setCatalogue(QmrPermissions::product(), QmrPermissions::brand(),
                                         QmrPermissions::permissions());
        host = std::make_shared<WizardWebCountingHost>(
            makeGtkWizardWindowHost({{}, [this]() -> platform::Application & { return fakeApp; }}));
        VKPermissionWizard::setWindowHost(host);
    }
    void TearDown() override {
        VKPermissionWizard::close();
        VKPermissionWizard::setWindowHost(makeHeadlessWizardWindowHost());
        VKPermissionWizard::resetForTesting();
        ReviewVerbsWeb::TearDown();
    }

    bool guideShowing() {
        return qmtest::gtk::pumpUntil(
            [] {
                return VKPermissionWizard::window() && VKPermissionWizard::window()->isVisible();
            },
            10);
    }

    std::shared_ptr<WizardWebCountingHost> host;
};

TEST_F(PermissionWizardWeb, APagesFinderextAndTheStatusRowShowOneGuideWindow) {
    // The row sits right after "Settings…".
    const auto rows = menubar::statusRows("Quillmar", {}, [](const std::string &) { return true; });
    auto settings = std::find_if(rows.begin(), rows.end(),
                                 [](const auto &row) { return row.title == "Settings…"; });
    ASSERT_NE(settings, rows.end());
    ASSERT_NE(settings + 1, rows.end());
    EXPECT_EQ((settings + 1)->title, "Permissions…");
    EXPECT_EQ((settings + 1)->action, "showPermissions");

    auto tab = testPageTab();
    ASSERT_TRUE(tab);
    recordPageFunctions(*tab, {"__qmrToast"});
    ASSERT_TRUE(send(*tab, "qeliz://finderext"));
    ASSERT_TRUE(guideShowing());
    EXPECT_EQ(VKPermissionWizard::window()->title(), "Quillmar Permissions");
    EXPECT_FALSE(answeredNotAvailable(*tab));

    // The status row and the page again: the same window, brought forward.
    EXPECT_TRUE(delegate->runMenuCommand((settings + 1)->action, std::nullopt));
    ASSERT_TRUE(send(*tab, "qeliz://finderext"));
    qmtest::gtk::pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(host->made, 1);
    ASSERT_TRUE(guideShowing());

    // Closed, the row makes a new one.
    VKPermissionWizard::close();
    EXPECT_FALSE(VKPermissionWizard::window());
    EXPECT_TRUE(delegate->runMenuCommand("showPermissions", std::nullopt));
    ASSERT_TRUE(guideShowing());
    EXPECT_EQ(host->made, 2);
}

} // namespace
