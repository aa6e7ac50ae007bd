// The tool pages' commands in a real WebKit view under the virtual display,
// served by the application's own engine scheme: a command the page sends
// while another is still on its way arrives as well (a navigation begun
// before the last one left would replace it), and each is confirmed to the
// page as the application confirms it.
#include "app/review/core/ReviewWC.h"
#include "engine/tests/ui/PageCommands.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/web/WebView.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using namespace platform;
using qmtest::gtk::pumpUntil;

namespace {

class ToolPageCommands : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        view = std::make_unique<gtk::GtkWebView>(ReviewWC::makeConfig());
        qmtest::takePageCommands(*view, [this](const std::string &url) { commands.push_back(url); });
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, 900, 700);
        gtk_window_set_child(window, view->widget());
        gtk_window_present(window);
    }

    void TearDown() override {
        if (!window)
            return;
        gtk_window_set_child(window, nullptr);
        view.reset();
        qmtest::gtk::destroy(window);
    }

    nlohmann::json evaluate(const std::string &script) {
        std::optional<ScriptResult> result;
        view->evaluateJavaScript(script, [&](const ScriptResult &r) { result = r; });
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }, 30));
        if (!result || !result->ok) {
            ADD_FAILURE() << "script failed: " << (result ? result->error : "no answer");
            return nullptr;
        }
        return result->value;
    }

    std::unique_ptr<gtk::GtkWebView> view;
    GtkWindow *window = nullptr;
    std::vector<std::string> commands;
};

TEST_F(ToolPageCommands, TwoCommandsSentBackToBackBothArrive) {
    struct Case {
        const char *name;
        std::string page;
        std::string ready; // what the page sends once it has loaded
        // The application's answer, and at once a click on the control the
        // answer shows: the page sends two commands in one go.
        std::string twoInOneGo;
        std::vector<std::string> then;
    } cases[] = {
        {"Bates: the report asks again for the next start; Show in folder",
         "xqengine://pdfjs/tool/bates.html?folder=%2Ftmp%2FSmith",
         "qeliz://batesready?folder=%2Ftmp%2FSmith",
         "qmrBatesDone({stamped:1,pages:2,beginLabel:'A1',endLabel:'A2',outputDir:'/tmp/Smith/Bates-Stamped'});"
         "document.getElementById('reveal').click();",
         {"qeliz://batesready?folder=%2Ftmp%2FSmith", "qeliz://reveal?path=%2Ftmp%2FSmith%2FBates-Stamped"}},
        {"organize: the report asks again for the folder; Undo",
         "xqengine://pdfjs/tool/organize.html?folder=%2Ftmp%2FLetters",
         "qeliz://organizeready?folder=%2Ftmp%2FLetters",
         "qmrOrgApplied({ok:true,moved:2,manifest:'/tmp/Letters/m.json'});"
         "document.getElementById('undo').click();",
         {"qeliz://organizeready?folder=%2Ftmp%2FLetters", "qeliz://organizeundo?manifest=%2Ftmp%2FLetters%2Fm.json"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        commands.clear();
        view->loadUrl(c.page);
        ASSERT_TRUE(pumpUntil([&] { return !commands.empty(); }, 60)) << "the page sent nothing";
        EXPECT_EQ(commands, std::vector<std::string>{c.ready});
        commands.clear();
        evaluate(c.twoInOneGo + "true");
        EXPECT_TRUE(pumpUntil([&] { return commands.size() >= c.then.size(); }, 10));
        pumpUntil([] { return false; }, 0.3);
        EXPECT_EQ(commands, c.then);
        // Each was confirmed to the page: none is still waiting for its receipt.
        EXPECT_TRUE(pumpUntil([&] { return evaluate("qmrSend.unconfirmed()") == 0; }, 10));
    }
}

} // namespace
