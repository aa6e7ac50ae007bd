#pragma once
// A real review window and reader page under the virtual display, driven
// with real input: the review windows as the application installs them, the
// main queue on the toolkit's loop, the kit's questions answered "confirmed"
// (and noted), and opening through the application's own routes.
#include "app/library/identity/DocIdentity.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/ui/ReviewWindows.h"
#include "app/shell/ProcessValues.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/tests/ReaderOpenTestUtil.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>

class ReaderDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        if (!qmtest::gtk::canSynthesizeInput())
            GTEST_SKIP() << "no XTEST";
        setProcessValues();
        review_ui::installReviewWindows();
        // Work finishes on the main queue: it runs on the toolkit's loop, as
        // in the application.
        platform::gtk::bindMainQueue();
        keptRunModal = QMMenuKit::runModal;
        QMMenuKit::runModal = [this](const VKDialogContent &content, const VKMenuStyle &, void *) {
            questions.push_back(content.title);
            return VKDialogResult::confirmed(std::nullopt);
        };
        routes = std::make_unique<ShellOpenRoutesHost>(windows);
    }
    void TearDown() override {
        qmtest::closeAll(windows);
        QMMenuKit::runModal = keptRunModal;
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
    bool displayed() {
        return qmtest::gtk::pumpUntil(
            [&] { return wc->docDisplayed && wc->docDisplayed->gen == wc->loadGen; }, 60);
    }

    nlohmann::json evaluate(const std::string &script) {
        std::optional<platform::ScriptResult> result;
        wc->web->evaluateJavaScript(script, [&](const platform::ScriptResult &r) { result = r; });
        qmtest::gtk::pumpUntil([&] { return result.has_value(); }, 20);
        return result && result->ok ? result->value : nlohmann::json();
    }
    // Pumps until `script` answers `want`; its last answer.
    nlohmann::json settled(const std::string &script, const nlohmann::json &want,
                           double seconds = 30) {
        nlohmann::json got;
        qmtest::gtk::pumpUntil([&] { return (got = evaluate(script)) == want; }, seconds);
        return got;
    }

    GtkWidget *widget() {
        return std::dynamic_pointer_cast<platform::gtk::GtkWebView>(wc->web)->widget();
    }
    // The middle of the element on the screen, or a point `dy` below its top.
    bool screenPoint(const std::string &selector, double *x, double *y, double dy = -1) {
        auto r =
            evaluate("(function(){var e=document.querySelector(" + nlohmann::json(selector).dump() +
                     ");if(!e)return null;e.scrollIntoView({block:'nearest'});var "
                     "r=e.getBoundingClientRect();"
                     "return [r.left+r.width/2," +
                     (dy < 0 ? "r.top+r.height/2" : "r.top+" + std::to_string(dy)) + "]})()");
        return r.is_array() &&
               qmtest::gtk::rootPoint(widget(), r[0].get<double>(), r[1].get<double>(), x, y);
    }
    bool clickOn(const std::string &selector, unsigned button = 1) {
        double x = 0, y = 0;
        return screenPoint(selector, &x, &y) && qmtest::gtk::clickWith(x, y, button);
    }
    // The toast the page shows.
    nlohmann::json toastSays(const std::string &text) {
        return settled("document.getElementById('toast').textContent", text);
    }

    std::vector<std::string> questions;
    std::function<VKDialogResult(const VKDialogContent &, const VKMenuStyle &, void *)>
        keptRunModal;
    std::shared_ptr<ReviewWC> wc;
    std::vector<std::shared_ptr<ReviewWC>> windows;
    std::unique_ptr<ShellOpenRoutesHost> routes;
    OpenDestinations destinations;
};
