// The "Send Feedback" windows on the virtual display against the loopback
// feedback host: one window at a time, a typed report reaching the host and
// the thank-you with its code, the copy, a refusal shown as the host wrote
// it, and pictures of each state in light and dark.
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackContact.h"
#include "app/feedback/FeedbackOutbox.h"
#include "app/feedback/FeedbackRewards.h"
#include "app/feedback/FeedbackWindow.h"
#include "app/feedback/ui/FeedbackComposerWindow.h"

#include "platform/Defaults.h"
#include "platform/FileIO.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/FakeHttpService.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr const char *kIngestKey = "0123456789abcdef0123456789abcdef01234567";

// Depth-first search that tests the root before its children, so a matching parent wins over a
// match inside it and siblings are tried in order. Returns nullptr when nothing matches. Mapping
// is not checked here; callers that care put it in the predicate.
GtkWidget *findWidget(GtkWidget *root, const std::function<bool(GtkWidget *)> &match) {
    if (match(root))
        return root;
    for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget *found = findWidget(c, match))
            return found;
    return nullptr;
}

// Windows are found by title alone, so those opened through FeedbackWindow and through
// FeedbackComposerWindow are both found. The tests count on a hidden window being left out of this
// list.
std::vector<GtkWindow *> feedbackWindows() { return qmtest::gtk::shownWindowsTitled("Send Feedback"); }

// Gives each test a fresh loopback host, a scratch outbox and a manual dispatcher. The Feedback
// settings are process-wide, so SetUp sets them and TearDown puts them back. Tests wait through
// serveUntil, which drives both the dispatcher and the GTK loop.
class FeedbackWindowUi : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp runs for every test, but the desktop settings are switched to memory once per
        // process, ahead of the first GTK start.
        static bool settingsInMemory = false;
        if (!settingsInMemory) {
            qmtest::gtk::useDesktopSettingsInMemory();
            settingsInMemory = true;
        }
        // The skip returns from SetUp with dispatcher still null. GoogleTest runs TearDown even
        // then, which is why TearDown tests the dispatcher first.
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        adw_init();
        dispatcher = qmtest::ManualDispatcher::install();
        dispatcher->manualClock().setWall(std::chrono::system_clock::now());
        qmtest::resetTestHome();
        FeedbackOutbox::setDirectory(qmtest::makeScratchDir("outbox") / "FeedbackOutbox");
        // A contact stored by another test would otherwise prefill the form; the last test in this
        // file stores one.
        platform::Defaults::standard().remove(std::string(Feedback::rememberedContactKey));
        Feedback::setContactEmail("");
        Feedback::setProductName("Quillmar");
        Feedback::appKey = std::string("quillmar");
        Feedback::ingestKey = std::string(kIngestKey);
        Feedback::snapshotAttachedByDefault = false;
        // A failure here is fatal, so the test body does not run and no report is sent with the
        // host base left unset.
        ASSERT_TRUE(Feedback::setHostBaseForTests(host.origin()));
        // The standing answer for a report. The code in it is what the thank-you page shows and
        // the copy test expects; a test wanting another answer queues it with answerNextWith.
        host.route("POST", "/report", [](const qmtest::FakeRequest &) {
            return qmtest::FakeReply::json(200, R"({"code":"QF-7Q2K"})");
        });
    }

    void TearDown() override {
        if (!dispatcher)
            return;
        // feedbackWindows returns its own vector, so destroying windows inside the loop does not
        // disturb the iteration.
        for (GtkWindow *w : feedbackWindows())
            gtk_window_destroy(w);
        // The predicate is never true, so this turns the loop for the full 0.2 seconds. Work left
        // over from the closed windows gets its chance to finish while the host is still up and
        // the settings still hold.
        serveUntil([] { return false; }, 0.2);
        dispatcher->runUntilIdle();
        host.stop();
        Feedback::setHostBaseForTests("");
        FeedbackOutbox::setDirectory({});
        Feedback::appKey = std::string();
        Feedback::ingestKey = std::string();
        Feedback::snapshotAttachedByDefault = true;
        Feedback::setContactEmail("");
    }

    // Each poll first drains the dispatcher and then asks done, so work the GTK loop has posted
    // takes effect before the condition is judged. Gives false on timeout. With a predicate that
    // is never true it serves as a plain wait of the given length.
    bool serveUntil(const std::function<bool()> &done, double seconds = 5) {
        return qmtest::gtk::pumpUntil(
            [&] {
                dispatcher->runUntilIdle();
                return done();
            },
            seconds);
    }

    // The text may sit anywhere inside the button, not just in a direct label. Unmapped buttons
    // are passed over, so one on a page not currently shown does not match. The result may be
    // null, which click reports.
    static GtkWidget *button(GtkWidget *root, const std::string &text) {
        return findWidget(root, [&](GtkWidget *w) {
            return GTK_IS_BUTTON(w) && gtk_widget_get_mapped(w) &&
                   qmtest::gtk::findShownLabel(w, text) != nullptr;
        });
    }
    // The intent cards are toggle buttons, so a test reads the chosen intent from the active state
    // of the card found here.
    static GtkWidget *card(GtkWidget *root, const std::string &shortLabel) {
        return findWidget(root, [&](GtkWidget *w) {
            return GTK_IS_TOGGLE_BUTTON(w) && qmtest::gtk::findShownLabel(w, shortLabel);
        });
    }
    // Replaces the whole message instead of adding to it. The buffer's change signals still fire,
    // so the form reacts as it does to typing.
    static void type(GtkWidget *root, const std::string &text) {
        GtkWidget *view = findWidget(root, [](GtkWidget *w) { return GTK_IS_TEXT_VIEW(w); });
        ASSERT_NE(view, nullptr);
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
    }
    // Emitting the signal directly would reach even an insensitive button, so sensitivity is
    // asserted first. A failed assertion leaves this helper but not the calling test.
    void click(GtkWidget *b) {
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(gtk_widget_get_sensitive(b));
        g_signal_emit_by_name(b, "clicked");
    }

    // Waits for a shown window and expects exactly one. With none it returns nullptr, so callers
    // assert on the result before using it.
    GtkWindow *onlyWindow() {
        EXPECT_TRUE(serveUntil([] { return !feedbackWindows().empty(); }));
        auto all = feedbackWindows();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? nullptr : all.front();
    }

    // Light and dark pictures of the window, under $QM_TEST_SHOTS when set.
    void shoot(GtkWindow *window, const std::string &name) {
        // The variable decides just whether files are written. The window is rendered in both
        // schemes regardless, so a failed rendering fails the test even when no folder is set.
        const char *out = std::getenv("QM_TEST_SHOTS");
        for (const char *scheme : {"prefer-light", "prefer-dark"}) {
            bool dark = std::string(scheme) == "prefer-dark";
            qmtest::gtk::setDesktopColorScheme(scheme);
            // The scheme change reaches Adwaita through the main loop. Rendering waits for the
            // style manager to report it, then a further 0.6 seconds for the drawing to settle.
            serveUntil([&] { return adw_style_manager_get_dark(adw_style_manager_get_default()) == dark; });
            serveUntil([] { return false; }, 0.6);
            auto png = qmtest::gtk::widgetPng(GTK_WIDGET(window));
            ASSERT_TRUE(png.has_value()) << name;
            if (out && *out)
                platform::FileIO::writeAtomic(std::filesystem::path(out) /
                                                  (name + (dark ? "-dark" : "-light") + ".png"),
                                              *png);
        }
        // Back to light, so that whatever follows does not start in the dark scheme.
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        serveUntil([] { return false; }, 0.2);
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    // A member of the fixture, so it is new for each test and the request counts start at zero.
    qmtest::FakeHttpService host;
};

TEST_F(FeedbackWindowUi, OneWindowAtATimeFrontedAgainAndFreshAfterClosing) {
    FeedbackWindow::present(FeedbackIntent::idea);
    GtkWindow *first = onlyWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(FeedbackWindow::isOpen());
    EXPECT_FALSE(gtk_window_get_resizable(first));
    // Puts text in the first window so that the empty-message prompt in the second one proves the
    // form was built anew.
    type(GTK_WIDGET(first), "Keep my words");

    if (platform::gtk::canPlaceWindows()) {
        auto frame = platform::gtk::frameOf(first);
        auto area = platform::gtk::workAreaOf(first);
        ASSERT_TRUE(frame && area);
        // Compares centres, with 2 units of slack for rounding. A frame 480 wide at x 400 has its
        // centre at 640, the same as a work area 1280 wide starting at 0.
        EXPECT_NEAR(frame->x + frame->width / 2, area->x + area->width / 2, 2) << "centred";
        EXPECT_NEAR(frame->y + frame->height / 2, area->y + area->height / 2, 2) << "centred";
    }

    FeedbackWindow::present(FeedbackIntent::bug);
    EXPECT_EQ(onlyWindow(), first) << "the second request only fronts the window";
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(card(GTK_WIDGET(first), "Idea"))))
        << "the intent of the second request is ignored";
    EXPECT_TRUE(qmtest::gtk::findShownLabel(GTK_WIDGET(first), "Make Quillmar better"));

    // The composer's own Close closes the window; the next opening is fresh.
    click(findWidget(GTK_WIDGET(first), [](GtkWidget *w) {
        // The button is recognised by its tooltip. That can be null, so it is tested before being
        // made into a string.
        const char *label = GTK_IS_BUTTON(w) ? gtk_widget_get_tooltip_text(w) : nullptr;
        return label && std::string(label) == "Close";
    }));
    ASSERT_TRUE(serveUntil([] { return feedbackWindows().empty(); }));
    EXPECT_FALSE(FeedbackWindow::isOpen());
    FeedbackWindow::present(FeedbackIntent::praise);
    GtkWindow *second = onlyWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(card(GTK_WIDGET(second), "Feedback"))));
    EXPECT_TRUE(qmtest::gtk::findShownLabel(GTK_WIDGET(second), "What's on your mind? We read every word."))
        << "an empty message again";
}

TEST_F(FeedbackWindowUi, AHiddenWindowIsNotReused) {
    FeedbackWindow::present(FeedbackIntent::idea);
    GtkWindow *hidden = onlyWindow();
    ASSERT_NE(hidden, nullptr);
    // GObject sets this variable to null when the window goes away, which is what the check below
    // reads. Comparing addresses alone would not prove it, since a new window could be given the
    // old address.
    g_object_add_weak_pointer(G_OBJECT(hidden), reinterpret_cast<gpointer *>(&hidden));
    gtk_widget_set_visible(GTK_WIDGET(hidden), FALSE);
    // Being open here means being shown: hiding the window is enough to make this false, though
    // the window still exists.
    EXPECT_FALSE(FeedbackWindow::isOpen());
    FeedbackWindow::present(FeedbackIntent::bug);
    GtkWindow *fresh = onlyWindow();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, hidden);
    EXPECT_EQ(hidden, nullptr) << "the hidden one is gone";
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(card(GTK_WIDGET(fresh), "Bug"))));
}

TEST_F(FeedbackWindowUi, ASentReportShowsTheCodeAndItsButtonCopiesExactlyTheCode) {
    FeedbackWindow::present(FeedbackIntent::bug);
    GtkWindow *window = onlyWindow();
    ASSERT_NE(window, nullptr);
    GtkWidget *root = GTK_WIDGET(window);
    GtkWidget *send = button(root, "Send");
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(send));
    EXPECT_TRUE(qmtest::gtk::findShownLabel(root, "Add a line about what went wrong, then Send."));
    // The spaces in front and the newline at the end are there to be trimmed; the host must
    // receive "The sidebar hides my notes".
    type(root, "  The sidebar hides my notes\n");
    // Send starts insensitive while the message is empty. This wait lets the form take in the text
    // before click checks the button.
    serveUntil([] { return false; }, 0.1);
    click(send);
    ASSERT_TRUE(serveUntil([&] { return qmtest::gtk::findShownLabel(root, "Thank you!") != nullptr; }));
    auto reports = host.requestsTo("/report");
    ASSERT_EQ(reports.size(), 1u);
    auto body = nlohmann::json::parse(reports[0].body);
    EXPECT_EQ(body["message"], "The sidebar hides my notes");
    EXPECT_EQ(body["intent"], "bug");
    EXPECT_TRUE(qmtest::gtk::findShownLabel(root, "Your report is in."));
    shoot(window, "thank-you");

    GdkClipboard *clipboard = gtk_widget_get_clipboard(root);
    // Other text goes on the clipboard first, so the code read back can have come from nothing but
    // the button.
    gdk_clipboard_set_text(clipboard, "something else");
    GtkWidget *code = button(root, "QF-7Q2K");
    click(code);
    // Empty until the read has answered, so a failed read, stored as an empty string, ends the
    // wait and then fails the comparison. The callback writes here through its data pointer.
    std::optional<std::string> copied;
    gdk_clipboard_read_text_async(
        clipboard, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
            // The finish call returns a newly allocated string, or null on failure; g_free accepts
            // both.
            char *text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
            *static_cast<std::optional<std::string> *>(data) = text ? text : "";
            g_free(text);
        },
        &copied);
    ASSERT_TRUE(serveUntil([&] { return copied.has_value(); }));
    EXPECT_EQ(*copied, "QF-7Q2K");

    click(button(root, "Done"));
    EXPECT_TRUE(serveUntil([] { return feedbackWindows().empty(); }));
}

TEST_F(FeedbackWindowUi, ARefusalShowsTheHostsWordsAsPlainText) {
    // Holds a tag and a bare ampersand on purpose. Were the label to parse it as markup, the shown
    // text would no longer equal this string and the search below would find nothing.
    const std::string reply = "<b>Too many</b> reports & more";
    host.answerNextWith("/report", qmtest::FakeReply::json(
                                       403, nlohmann::json{{"refusal", "x"}, {"message", reply}}.dump()));
    FeedbackWindow::present(FeedbackIntent::idea);
    GtkWindow *window = onlyWindow();
    ASSERT_NE(window, nullptr);
    GtkWidget *root = GTK_WIDGET(window);
    type(root, "Dark mode for the library");
    serveUntil([] { return false; }, 0.1);
    click(button(root, "Send"));
    ASSERT_TRUE(serveUntil([&] { return qmtest::gtk::findShownLabel(root, reply) != nullptr; }));
    EXPECT_EQ(qmtest::gtk::findShownLabel(root, "Thank you!"), nullptr);
    shoot(window, "form-refused");
}

TEST_F(FeedbackWindowUi, TheFormOnEachIntent) {
    FeedbackComposerWindow::present(FeedbackIntent::idea, std::nullopt);
    GtkWindow *window = onlyWindow();
    ASSERT_NE(window, nullptr);
    GtkWidget *root = GTK_WIDGET(window);
    for (const char *shortLabel : {"Idea", "Bug", "Feedback"}) {
        click(card(root, shortLabel));
        serveUntil([] { return false; }, 0.4);
        shoot(window, std::string("form-") + shortLabel);
    }
    // Depends on the loop ending with the "Feedback" card, which leaves the praise form showing.
    EXPECT_EQ(qmtest::gtk::findShownLabel(root, Feedback::rewards().copy.sheet_line), nullptr)
        << "no reward line for praise";
}

TEST_F(FeedbackWindowUi, TheSnapshotRowShowsItsPicture) {
    // A small picture standing for the window the person came from.
    std::vector<guchar> pixels(120 * 80 * 4);
    // Four bytes a pixel, 120 pixels a row: i = 484 is pixel 121, so x = 1 in the second row.
    // Columns 0 to 59 get one colour, the rest another, all opaque.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        size_t x = (i / 4) % 120;
        pixels[i] = x < 60 ? 70 : 230;
        pixels[i + 1] = x < 60 ? 110 : 190;
        pixels[i + 2] = x < 60 ? 190 : 120;
        pixels[i + 3] = 255;
    }
    GBytes *raw = g_bytes_new(pixels.data(), pixels.size());
    GdkTexture *texture = gdk_memory_texture_new(120, 80, GDK_MEMORY_R8G8B8A8, raw, 120 * 4);
    GBytes *png = gdk_texture_save_to_png_bytes(texture);
    // The length is passed because PNG data contains zero bytes. The string takes its own copy, so
    // the GBytes can be released right after.
    std::string bytes(static_cast<const char *>(g_bytes_get_data(png, nullptr)), g_bytes_get_size(png));
    g_bytes_unref(png);
    g_object_unref(texture);
    g_bytes_unref(raw);

    FeedbackComposerWindow::present(FeedbackIntent::bug, bytes);
    GtkWindow *window = onlyWindow();
    ASSERT_NE(window, nullptr);
    // An image holding a paintable is taken to be the thumbnail; images set from an icon name have
    // another storage type.
    GtkWidget *thumb = findWidget(GTK_WIDGET(window), [](GtkWidget *w) {
        return GTK_IS_IMAGE(w) && gtk_image_get_storage_type(GTK_IMAGE(w)) == GTK_IMAGE_PAINTABLE;
    });
    ASSERT_NE(thumb, nullptr);
    serveUntil([] { return false; }, 0.3);
    // The 120 by 80 picture is given a square 40 by 40 place, whatever its proportions.
    EXPECT_EQ(gtk_widget_get_width(thumb), 40);
    EXPECT_EQ(gtk_widget_get_height(thumb), 40);
    GtkWidget *attach = findWidget(GTK_WIDGET(window), [](GtkWidget *w) { return GTK_IS_SWITCH(w); });
    ASSERT_NE(attach, nullptr);
    EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(attach))) << "off by default here";
    gtk_switch_set_active(GTK_SWITCH(attach), TRUE);
    shoot(window, "form-snapshot");

    // Sent with the switch on, the picture goes first and the report names it.
    host.route("POST", "/screenshot", [](const qmtest::FakeRequest &) {
        return qmtest::FakeReply::json(200, R"({"id":"shot-9"})");
    });
    type(GTK_WIDGET(window), "The page turns twice");
    serveUntil([] { return false; }, 0.1);
    click(button(GTK_WIDGET(window), "Send"));
    ASSERT_TRUE(serveUntil([&] { return qmtest::gtk::findShownLabel(GTK_WIDGET(window), "Thank you!"); }));
    ASSERT_EQ(host.requestsTo("/screenshot").size(), 1u);
    auto report = nlohmann::json::parse(host.requestsTo("/report").at(0).body);
    // The upload's answer supplies the id, so finding it in the report's URL shows that the upload
    // finished before the report was composed.
    EXPECT_NE(report["screenshot_url"].get<std::string>().find("shot-9"), std::string::npos);
}

TEST_F(FeedbackWindowUi, TheComposerWindowKeepsOneAndForgetsItOnClose) {
    // Stored before the window opens, because the entry is expected to be filled in already when
    // the form appears.
    platform::Defaults::standard().set(std::string(Feedback::rememberedContactKey), "me@example.test");
    // These bytes do not decode as an image, yet the snapshot row must still be offered.
    FeedbackComposerWindow::present(FeedbackIntent::idea, std::string("not a picture"));
    GtkWindow *window = onlyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(FeedbackComposerWindow::isOpen());
    EXPECT_TRUE(FeedbackComposerWindow::owns(window));
    EXPECT_TRUE(qmtest::gtk::findShownLabel(GTK_WIDGET(window), "Attach a snapshot of this screen"));
    GtkWidget *entry = findWidget(GTK_WIDGET(window), [](GtkWidget *w) { return GTK_IS_ENTRY(w); });
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "me@example.test");

    // Hidden but existing: fronted, not replaced; the new snapshot is dropped.
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    // Unlike FeedbackWindow::present, which replaces a hidden window, this brings the same one
    // back. The snapshot label still found below shows that passing no snapshot did not remove the
    // row.
    FeedbackComposerWindow::present(FeedbackIntent::bug, std::nullopt);
    EXPECT_EQ(onlyWindow(), window);
    EXPECT_TRUE(qmtest::gtk::findShownLabel(GTK_WIDGET(window), "Attach a snapshot of this screen"));

    // Asks the window to close, as its title bar would, instead of destroying it outright; the
    // loop has to turn before isOpen is expected to change.
    gtk_window_close(window);
    ASSERT_TRUE(serveUntil([] { return !FeedbackComposerWindow::isOpen(); }));
    EXPECT_FALSE(FeedbackComposerWindow::owns(window));
}

} // namespace
