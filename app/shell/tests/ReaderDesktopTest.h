#pragma once
// A real review window and reader page under the virtual display, driven
// with real input: the review windows as the application installs them, the
// main queue on the toolkit's loop, the kit's questions answered "confirmed"
// (and noted), and opening through the application's own routes. The review
// windows' host is kept in `keptHost` and put back after the test, so a test
// may change a copy of it.
#include "app/library/identity/DocIdentity.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/tests/ReaderOpenTestUtil.h"
#include "app/shell/ui/ShellWindows.h"
#include "app/support/GeneratedPages.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

class ReaderDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        if (!qmtest::gtk::canSynthesizeInput())
            GTEST_SKIP() << "no XTEST";
        setProcessValues();
        shell_ui::installWindows();
        // Work finishes on the main queue: it runs on the toolkit's loop, as
        // in the application.
        platform::gtk::bindMainQueue();
        keptHost = reviewWCHost();
        keptRunModal = QMMenuKit::runModal;
        QMMenuKit::runModal = [this](const VKDialogContent &content, const VKMenuStyle &, void *) {
            questions.push_back(content.title);
            return VKDialogResult::confirmed(std::nullopt);
        };
        routes = std::make_unique<ShellOpenRoutesHost>(windows);
        // The reader asks for its document's links once it shows; in the
        // application the delegate answers. Without one here the request is
        // taken quietly, not answered "not available yet" in the page's toast.
        ReviewVerbs::install("links", [](const ReviewCommand &) {});
        ReviewVerbs::setDispatchObserver([this](const ReviewCommand &c) { dispatched.push_back(c.url); });
    }
    void TearDown() override {
        ReviewVerbs::setDispatchObserver({});
        qmtest::closeAll(windows);
        QMMenuKit::runModal = keptRunModal;
        if (keptHost.webViews)
            setReviewWCHost(keptHost);
        platform::gtk::unbindMainQueue();
    }

    // Opens the file as the application does; the window that shows it.
    bool open(const std::string &file) {
        if (!OpeningRoutes(*routes, destinations).applicationOpen({file}) || windows.empty())
            return false;
        wc = windows.back();
        return true;
    }
    // The page confirmed it shows the window's current load.
    bool displayed() { return qmtest::readerDisplayed(*wc); }
    // A reader that has just shown asks for its forms, then its links; a
    // command of the page's own sent meanwhile could cancel one of them or be
    // cancelled. Waits for both to arrive (20 s at most), then for quiet.
    void awaitReaderRequests() {
        auto arrived = [&](const std::string &command) {
            return std::find(dispatched.begin(), dispatched.end(), command) != dispatched.end();
        };
        qmtest::gtk::pumpUntil([&] { return arrived("qeliz://forminfo") && arrived("qeliz://links"); }, 20);
        qmtest::awaitQuietCommands(dispatched);
    }

    nlohmann::json evaluate(const std::string &script) { return qmtest::evaluate(*wc, script); }
    // Pumps until `script` answers `want`; its last answer.
    nlohmann::json settled(const std::string &script, const nlohmann::json &want,
                           double seconds = 30) {
        return qmtest::settled(*wc, script, want, seconds);
    }

    GtkWidget *widget() { return qmtest::webWidget(*wc); }
    // The middle of the element on the screen, or a point `dy` below its top.
    bool screenPoint(const std::string &selector, double *x, double *y, double dy = -1) {
        return qmtest::screenPoint(*wc, selector, x, y, dy);
    }
    bool clickOn(const std::string &selector, unsigned button = 1) {
        return qmtest::clickOn(*wc, selector, button);
    }
    // The reader page in light and dark, as PNGs in QM_TEST_SHOTS when set;
    // the page is left light.
    void snapshotBothThemes(const std::string &name) {
        qmtest::snapshotBothThemes(*wc->web, name, [&](const std::string &theme) {
            evaluate("__qmrScheme('" + theme + "'), true");
        }, 0.4);
        evaluate("__qmrScheme('light'), true");
    }
    // A page that follows the desktop's scheme, light then dark; left light.
    void snapshotByDesktopScheme(const std::string &name) {
        qmtest::snapshotBothThemes(*wc->web, name, [](const std::string &theme) {
            qmtest::gtk::setDesktopColorScheme("prefer-" + theme);
        }, 0.5);
        qmtest::gtk::setDesktopColorScheme("prefer-light");
    }
    // A folder dropped on a fresh tab, which becomes `wc`: true once its
    // review page holds `count` elements matching `selector`.
    bool dropFolder(const std::filesystem::path &folder, const std::string &selector, int count) {
        wc = ReviewWC::create(platform::fileURLForPath(newLoadingFile()));
        windows.push_back(wc);
        if (!wc->container.performDrop({platform::fileURLForPath(folder.string())}, {200, 200}))
            return false;
        return settled("document.querySelectorAll('" + selector + "').length", count, 90) == count;
    }
    // The same for pages that take their theme from the data-theme attribute
    // (the engine's tool pages, the grid and office views, Sign mode's shots).
    void snapshotByDataTheme(const std::string &name) {
        qmtest::snapshotBothThemes(*wc->web, name, [&](const std::string &theme) {
            evaluate("document.documentElement.dataset.theme='" + theme + "';true");
        }, 0.3);
        evaluate("document.documentElement.dataset.theme='light';true");
    }
    // Drags the pointer across the text-layer line holding `words` on page 1,
    // from inside its first letter (a press beside the text would draw a
    // free-hand highlight instead of selecting).
    bool dragAcross(const std::string &words) {
        auto r = evaluate("(function(){var s=[...document.querySelectorAll('.page[data-page-number=\"1\"] "
                          ".textLayer span')].find(function(e){return e.textContent.indexOf(" +
                          nlohmann::json(words).dump() +
                          ")>=0});if(!s)return null;var r=s.getBoundingClientRect();"
                          "return [r.left,r.top,r.width,r.height]})()");
        if (!r.is_array())
            return false;
        const double y = r[1].get<double>() + r[3].get<double>() / 2;
        double ax, ay, bx, by;
        const double inset = std::min(6.0, r[2].get<double>() / 10);
        if (!qmtest::gtk::rootPoint(widget(), r[0].get<double>() + inset, y, &ax, &ay) ||
            !qmtest::gtk::rootPoint(widget(), r[0].get<double>() + r[2].get<double>() - 1, y, &bx, &by))
            return false;
        bool ok = qmtest::gtk::movePointer(ax, ay) && qmtest::gtk::pressButton(1, true);
        for (int step = 1; ok && step <= 6; ++step)
            ok = qmtest::gtk::movePointer(ax + (bx - ax) * step / 6, ay);
        qmtest::gtk::pump();
        return qmtest::gtk::pressButton(1, false) && ok;
    }
    // The toast the page shows.
    nlohmann::json toastSays(const std::string &text) {
        return settled("document.getElementById('toast').textContent", text);
    }

    std::vector<std::string> questions;
    ReviewWCHost keptHost;
    std::function<VKDialogResult(const VKDialogContent &, const VKMenuStyle &, void *)>
        keptRunModal;
    std::shared_ptr<ReviewWC> wc;
    std::vector<std::shared_ptr<ReviewWC>> windows;
    std::unique_ptr<ShellOpenRoutesHost> routes;
    std::vector<std::string> dispatched; // every command the router ran, in order
    OpenDestinations destinations;
};
