// Help ▸ "Send Feedback…" in a real menu bar, clicked as a person clicks it:
// it opens the one "Send Feedback" window on the idea card, and a second
// click brings that same window to the front instead of opening another.
// In the window, typed and clicked as a person does: the editor keeps its
// place, and a report this copy cannot send waits in the outbox.
#include "app/feedback/FeedbackOutbox.h"
#include "app/shell/tests/MenuBarDesktopTest.h"
#include "platform/FileIO.h"
#include "platform/gtk/Windows.h"
#include "platform/testing/PdfFixture.h"

#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using qmtest::PdfFixture;
using qmtest::gtk::pumpUntil;

namespace {

std::vector<GtkWindow *> feedbackWindows() { return qmtest::gtk::shownWindowsTitled("Send Feedback"); }

// The first widget of `type` under `root`, depth first.
GtkWidget *firstOfType(GtkWidget *root, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(root, type))
        return root;
    for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget *found = firstOfType(c, type))
            return found;
    return nullptr;
}

bool holdsFocus(GtkWindow *window, GtkWidget *widget) {
    GtkWidget *focus = gtk_window_get_focus(window);
    return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

std::string textOf(GtkTextView *view) {
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(view);
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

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

    // Opens the window from the menu over a reader; null when it does not show.
    GtkWindow *openComposer() {
        if (!openDoc(PdfFixture::pages(1).write(dir / "Lease.pdf")) || !focus(windowOf(wc)))
            return nullptr;
        menubar_ui::rebuild();
        if (!chooseSendFeedback() || !pumpUntil([] { return feedbackWindows().size() == 1; }, 5))
            return nullptr;
        GtkWindow *window = feedbackWindows().front();
        return pumpUntil([&] { return gtk_window_is_active(window); }, 5) ? window : nullptr;
    }
    bool clickMiddleOf(GtkWidget *widget) {
        double x = 0, y = 0;
        return qmtest::gtk::screenCenter(widget, &x, &y) && qmtest::gtk::clickAt(x, y);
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

TEST_F(FeedbackMenu, TheEditorKeepsItsPlaceSoAClickMeantForEmailLandsThere) {
    GtkWindow *window = openComposer();
    ASSERT_TRUE(window);
    auto *editor = GTK_TEXT_VIEW(firstOfType(GTK_WIDGET(window), GTK_TYPE_TEXT_VIEW));
    GtkWidget *email = firstOfType(GTK_WIDGET(window), GTK_TYPE_ENTRY);
    ASSERT_TRUE(editor && email);
    pumpUntil([] { return false; }, 0.3);
    double emailX = 0, emailY = 0;
    ASSERT_TRUE(qmtest::gtk::screenCenter(email, &emailX, &emailY));
    const int editorHeight = gtk_widget_get_height(GTK_WIDGET(editor));

    ASSERT_TRUE(clickMiddleOf(GTK_WIDGET(editor)));
    ASSERT_TRUE(pumpUntil([&] { return holdsFocus(window, GTK_WIDGET(editor)); }, 5));
    for (int line = 0; line < 6; ++line) {
        ASSERT_TRUE(qmtest::gtk::typeText("Line " + std::to_string(line)));
        ASSERT_TRUE(qmtest::gtk::pressKey(XK_Return));
    }
    ASSERT_TRUE(pumpUntil([&] { return textOf(editor).find("Line 5") != std::string::npos; }, 5));
    pumpUntil([] { return false; }, 0.3);

    double nowX = 0, nowY = 0;
    ASSERT_TRUE(qmtest::gtk::screenCenter(email, &nowX, &nowY));
    EXPECT_LE(std::abs(nowY - emailY), 1.0) << "the Email field moved";
    EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(editor)) > 0, true);
    EXPECT_LE(std::abs(gtk_widget_get_height(GTK_WIDGET(editor)) - editorHeight), 1) << "the editor grew";

    // Where Email was before the typing, a click reaches Email.
    const std::string words = textOf(editor);
    ASSERT_TRUE(qmtest::gtk::clickAt(emailX, emailY));
    ASSERT_TRUE(pumpUntil([&] { return holdsFocus(window, email); }, 5)) << "the click went to the report";
    ASSERT_TRUE(qmtest::gtk::typeText("me@example.test"));
    EXPECT_TRUE(pumpUntil([&] { return std::string(gtk_editable_get_text(GTK_EDITABLE(email))) == "me@example.test"; }, 5))
        << gtk_editable_get_text(GTK_EDITABLE(email));
    EXPECT_EQ(textOf(editor), words);
}

TEST_F(FeedbackMenu, AReportThisCopyCannotSendSaysWhyAndWaitsInTheOutbox) {
    // This process has no feedback service set up, as a build tree has none.
    std::error_code ec;
    std::filesystem::remove_all(FeedbackOutbox::directory(), ec);
    GtkWindow *window = openComposer();
    ASSERT_TRUE(window);
    auto *editor = GTK_TEXT_VIEW(firstOfType(GTK_WIDGET(window), GTK_TYPE_TEXT_VIEW));
    ASSERT_TRUE(editor);
    ASSERT_TRUE(clickMiddleOf(GTK_WIDGET(editor)));
    ASSERT_TRUE(pumpUntil([&] { return holdsFocus(window, GTK_WIDGET(editor)); }, 5));
    ASSERT_TRUE(qmtest::gtk::typeText("The sidebar hides my notes"));
    GtkWidget *send = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (send = qmtest::gtk::findShownLabel(GTK_WIDGET(window), "Send")) &&
                                       gtk_widget_is_sensitive(send); }, 5));
    const std::string why = "Not sent: this copy of Quillmar has no feedback service set up. Your report is "
                            "kept on this computer and goes out when a copy with the service starts.";
    for (int press = 0; press < 2; ++press) {
        ASSERT_TRUE(clickMiddleOf(send));
        ASSERT_TRUE(pumpUntil([&] { return qmtest::gtk::findShownLabel(GTK_WIDGET(window), why); }, 10))
            << "press " << press;
        pumpUntil([] { return false; }, 0.3);
    }
    EXPECT_FALSE(qmtest::gtk::findShownLabel(GTK_WIDGET(window), "Couldn't send. Check your connection and try again."));
    // The whole reason is in sight, above the footer with Send.
    GtkWidget *reason = qmtest::gtk::findShownLabel(GTK_WIDGET(window), why);
    GtkWidget *footerSend = qmtest::gtk::findShownLabel(GTK_WIDGET(window), "Send");
    ASSERT_TRUE(reason && footerSend);
    EXPECT_TRUE(pumpUntil(
        [&] {
            auto a = platform::gtk::screenBoundsOf(gtk_widget_get_parent(reason)); // its whole row
            // The label, its row, the button, the Send block, the footer.
            GtkWidget *footer = footerSend;
            for (int up = 0; up < 4 && footer; ++up) footer = gtk_widget_get_parent(footer);
            auto b = footer ? platform::gtk::screenBoundsOf(footer) : std::nullopt;
            return a && b && a->y + a->height <= b->y;
        },
        5))
        << "the reason lies under the footer";
    // The window as it says so, light and dark (kept in QM_TEST_SHOTS when it names a folder).
    const char *shotsEnv = std::getenv("QM_TEST_SHOTS");
    const std::filesystem::path shots = shotsEnv ? std::filesystem::path(shotsEnv) : qmtest::makeScratchDir("feedback-shots");
    for (const std::string theme : {"light", "dark"}) {
        qmtest::gtk::setDesktopColorScheme("prefer-" + theme);
        pumpUntil([] { return false; }, 0.6);
        auto png = qmtest::gtk::widgetPng(GTK_WIDGET(window));
        ASSERT_TRUE(png) << theme;
        const auto file = shots / ("feedback-not-sent-" + theme + ".png");
        EXPECT_TRUE(platform::FileIO::writeAtomic(file, *png).ok) << file;
    }
    qmtest::gtk::setDesktopColorScheme("prefer-light");

    // Closed, the window takes nothing with it: the report waits, once.
    gtk_window_close(window);
    ASSERT_TRUE(pumpUntil([] { return feedbackWindows().empty(); }, 5));
    std::vector<std::filesystem::path> waiting;
    for (const auto &entry : std::filesystem::directory_iterator(FeedbackOutbox::directory(), ec))
        waiting.push_back(entry.path());
    ASSERT_EQ(waiting.size(), 1u);
    auto kept = nlohmann::json::parse(platform::FileIO::read(waiting.front()).value_or(""), nullptr, false);
    EXPECT_EQ(kept.value("message", ""), "The sidebar hides my notes");
}
