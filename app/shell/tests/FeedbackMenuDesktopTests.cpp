// Help ▸ "Send Feedback…" in a real menu bar, clicked as a person clicks it:
// it opens the one "Send Feedback" window on the idea card, and a second
// click brings that same window to the front instead of opening another.
#include "app/shell/tests/MenuBarDesktopTest.h"
#include "platform/gtk/Windows.h"
#include "platform/testing/PdfFixture.h"

#include <string>
#include <vector>

using qmtest::PdfFixture;
using qmtest::gtk::pumpUntil;

namespace {

std::vector<GtkWindow *> feedbackWindows() { return qmtest::gtk::shownWindowsTitled("Send Feedback"); }

class FeedbackMenu : public MenuBarDesktopTest {
protected:
    void TearDown() override {
        for (GtkWindow *w : feedbackWindows())
            gtk_window_destroy(w);
        qmtest::gtk::pump();
        MenuBarDesktopTest::TearDown();
    }

    bool chooseSendFeedback() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (clickLabel("Help") && clickLabel("Send Feedback…"))
                return true;
            keys("Escape");
        }
        return false;
    }
};

} // namespace

TEST_F(FeedbackMenu, HelpSendFeedbackOpensOneWindowAndFrontsItAgain) {
    ASSERT_TRUE(openDoc(PdfFixture::pages(1).write(dir / "Lease.pdf")));
    ASSERT_TRUE(focus(windowOf(wc)));
    menubar_ui::rebuild();
    EXPECT_TRUE(actionEnabled("sendFeedbackMI"));

    ASSERT_TRUE(chooseSendFeedback());
    ASSERT_TRUE(pumpUntil([] { return feedbackWindows().size() == 1; }, 5));
    GtkWindow *window = feedbackWindows().front();
    EXPECT_TRUE(ranCommand("sendFeedbackMI"));
    EXPECT_TRUE(qmtest::gtk::findShownLabel(GTK_WIDGET(window), "What would make this better for you?"))
        << "the idea card";
    EXPECT_TRUE(pumpUntil([&] { return gtk_window_is_active(window); }, 5));

    // The reader in front again; the command fronts the same window.
    platform::gtk::makeKey(windowOf(wc));
    platform::gtk::activateIgnoringOtherApps(windowOf(wc));
    ASSERT_TRUE(pumpUntil([&] { return gtk_window_is_active(windowOf(wc)); }, 5));
    ASSERT_TRUE(chooseSendFeedback());
    EXPECT_TRUE(pumpUntil([&] { return gtk_window_is_active(window); }, 5)) << "fronted";
    pumpUntil([] { return false; }, 0.3);
    auto all = feedbackWindows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.front(), window);
}
