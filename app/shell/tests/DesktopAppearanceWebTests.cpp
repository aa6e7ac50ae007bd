// The desktop switching to dark under a real reader page: the desktop's
// colour-scheme setting changes (in a private settings store), the style
// manager reports it, and the open page follows and is audited.
#include "app/library/identity/DocIdentity.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/SystemAppearance.h"
#include "app/shell/tests/ReaderOpenTestUtil.h"
#include "app/shell/ui/ShellWindows.h"
#include "app/support/ConfigDocument.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/AdwAppearance.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

using qmtest::gtk::pumpUntil;

namespace {

// Sets up just enough of the application to open a reader tab: desktop settings, windows, main
// queue, appearance and the review lifecycle host. The lifecycle host is shared by the process, so
// the previous one is kept and put back in TearDown. The test opens a document through routes,
// finds its tab in windows and reads the page through wc.
class DesktopAppearanceOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        // The desktop's settings live in memory for this process only; set
        // before anything opens them.
        qmtest::gtk::useDesktopSettingsInMemory();
        if (!qmtest::gtk::ensureGtk()) GTEST_SKIP() << "no display";
        // A known light start, so that the later switch to dark is a real change.
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        setProcessValues();
        shell_ui::installWindows();
        platform::gtk::bindMainQueue();
        platform::gtk::installAdwAppearance();
        // "auto" leaves the choice to the desktop; with a fixed appearance the page would have no
        // reason to follow the setting.
        updateConfig([](ConfigDict& c) { c["appearance"] = "auto"; });
        SystemAppearance::applyAppearance();
        // The new host starts as a copy of the old one, so its other hooks stay as they were and
        // two fields change.
        keptLifecycle = reviewLifecycleHost();
        ReviewLifecycleHost host = keptLifecycle;
        host.appDelegate = true;
        host.schemePushJS = [](bool pages) { return SystemAppearance::schemePushJS(pages); };
        setReviewLifecycleHost(host);
        routes = std::make_unique<ShellOpenRoutesHost>(windows);
    }
    void TearDown() override {
        // The handler is emptied before the windows close, as the test hands the observer a lambda
        // that captures this fixture.
        platform::appearance().onDarkChanged({});
        qmtest::closeAll(windows);
        setReviewLifecycleHost(keptLifecycle);
        platform::gtk::unbindMainQueue();
    }

    // Makes the asynchronous call synchronous by running the main loop until the callback has
    // stored a result. A script error or 20 seconds without an answer gives a null value.
    nlohmann::json evaluate(const std::string& script) {
        std::optional<platform::ScriptResult> result;
        wc->web->evaluateJavaScript(script, [&](const platform::ScriptResult& r) { result = r; });
        pumpUntil([&] { return result.has_value(); }, 20);
        return result && result->ok ? result->value : nlohmann::json();
    }
    // Evaluates the script again and again until it gives the wanted value. The last value seen is
    // returned either way, so a failed comparison shows what the page really had.
    nlohmann::json settled(const std::string& script, const nlohmann::json& want, double seconds = 20) {
        nlohmann::json got;
        pumpUntil([&] { return (got = evaluate(script)) == want; }, seconds);
        return got;
    }

    ReviewLifecycleHost keptLifecycle;
    // Declared before routes, which is built on it, so it is destroyed after routes.
    std::vector<std::shared_ptr<ReviewWC>> windows;
    std::unique_ptr<ShellOpenRoutesHost> routes;
    OpenDestinations destinations;
    std::shared_ptr<ReviewWC> wc;
};

TEST_F(DesktopAppearanceOnTheDesktop, TheDesktopGoingDarkRethemesTheReaderAndAuditsIt) {
    auto dir = qmtest::makeScratchDir("desktop-appearance");
    std::string path = qmtest::PdfFixture::pages(2).write(dir / "two.pdf").string();
    ASSERT_TRUE(OpeningRoutes(*routes, destinations).applicationOpen({path}));
    ASSERT_FALSE(windows.empty());
    wc = windows.back();
    // The displayed generation has to equal the current load's; a report left from an earlier load
    // does not count.
    ASSERT_TRUE(pumpUntil([&] { return wc->docDisplayed && wc->docDisplayed->gen == wc->loadGen; }, 60))
        << qmtest::pageState(*wc->web);
    const std::string theme = "document.documentElement.dataset.theme";
    const std::string pages = "document.documentElement.dataset.ptheme";
    ASSERT_FALSE(platform::appearance().isDark());
    EXPECT_EQ(settled(theme, "light"), "light");
    EXPECT_EQ(settled(pages, "day"), "day");

    // Observing begins after the light state is checked, so the audits counted at the end are
    // those of the two switches.
    SystemAppearance::observeSystemAppearance([this] { return windows; });
    qmtest::gtk::setDesktopColorScheme("prefer-dark");
    ASSERT_TRUE(pumpUntil([] { return platform::appearance().isDark(); }, 10));
    EXPECT_EQ(settled(theme, "dark"), "dark");
    EXPECT_EQ(settled(pages, "night"), "night");
    EXPECT_EQ(platform::appearance().reviewBackground(), SystemAppearance::reviewBG(true));

    // "already right 1, repaired 0" is the point: the page had followed the change by itself
    // before the audit read it.
    const std::string report = "theme check (desktop appearance changed): 1 document(s), want dark with night "
                               "pages; already right 1, repaired 0, still wrong 0, not read 0, reloaded meanwhile 0, "
                               "no answer 0";
    EXPECT_TRUE(pumpUntil([&] { return qmtest::readerLogText().find(report) != std::string::npos; }, 20))
        << qmtest::readerLogText();
    EXPECT_EQ(wc->lastThemeState.value("want_pages", ""), "night");

    // And back to light: the pages follow again.
    qmtest::gtk::setDesktopColorScheme("default");
    // "default" states no preference, which gives the light look.
    EXPECT_EQ(settled(theme, "light"), "light");
    EXPECT_EQ(settled(pages, "day"), "day");
    // One audit for going dark and one for going back. The text searched for stops before the
    // wanted theme, so it matches both lines.
    EXPECT_TRUE(pumpUntil([&] {
        return qmtest::occurrences(qmtest::readerLogText(), "theme check (desktop appearance changed)") == 2;
    }, 20));
}

} // namespace
