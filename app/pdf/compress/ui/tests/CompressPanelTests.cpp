// The Compress window on screen under the virtual display: opening over a
// document window, keys, and closing.
#include "app/pdf/compress/tests/CompressTestDocs.h"
#include "app/pdf/compress/ui/CompressPanel.h"
#include "platform/Defaults.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class CompressPanelTest : public ::testing::Test {
protected:
    // With the manual dispatcher, queued work runs when the test says so. Clearing the defaults
    // keeps settings stored by an earlier test out of this one.
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        platform::Defaults::standard().clear();
        dir = qmtest::makeScratchDir("compress-panel");
        photo = ctest::writeFile(dir, "photo.pdf", ctest::photoDoc()).string();
    }
    // The open Compress window, once it is on screen and holds the keyboard.
    static GtkWindow* shownPanel() {
        // Finds the window by its title among all toplevels. A window may have no title, and the
        // list also holds windows not yet on screen, hence the null and mapped checks.
        GListModel* tops = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
            GtkWindow* w = GTK_WINDOW(g_list_model_get_item(tops, i));
            g_object_unref(w); // the list keeps it
            const char* title = gtk_window_get_title(w);
            if (title && std::string(title) == "Compress PDF" && gtk_widget_get_mapped(GTK_WIDGET(w)))
                return w;
        }
        return nullptr;
    }
    // Presses a key at the Compress window until `done`: other windows on the
    // shared display may take the keyboard for a moment.
    bool pressUntil(unsigned key, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            // If no Compress window can be focused, it may already have closed, which is what an
            // Escape test waits for. The condition therefore decides, not the missing window.
            if (!waitForKeyPanel()) return done();
            if (!qmtest::gtk::pressKey(key)) return false;
            if (qmtest::gtk::pumpUntil(done, 3)) return true;
        }
        return false;
    }
    // Two waits: first for the window to be mapped, then for it to hold the keyboard after asking
    // for it. A key pressed before the second could go elsewhere.
    bool waitForKeyPanel() {
        GtkWindow* panel = nullptr;
        if (!qmtest::gtk::pumpUntil([&] { return (panel = shownPanel()) != nullptr; }, 20)) return false;
        platform::gtk::makeKey(panel);
        return qmtest::gtk::pumpUntil([&] { return platform::gtk::isKey(panel); }, 20);
    }
    GtkWindow* parentWindow() {
        GtkWindow* w = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(w, 800, 700);
        gtk_window_present(w);
        qmtest::gtk::pump();
        return w;
    }
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::filesystem::path dir;
    std::string photo;
};

TEST_F(CompressPanelTest, RefusesWhatIsNotAPdf) {
    QM_REQUIRE_DISPLAY();
    // The name ends in .pdf but the content is plain text, so a refusal has to come from the
    // content. The second case has no file at all.
    auto notPdf = ctest::writeFile(dir, "notes.pdf", "plain text").string();
    EXPECT_FALSE(CompressPanel::present(notPdf, nullptr, nullptr));
    EXPECT_FALSE(CompressPanel::present((dir / "missing.pdf").string(), nullptr, nullptr));
    EXPECT_EQ(CompressPanel::openCount(), 0u);
}

TEST_F(CompressPanelTest, ReturnSavesAfterClosingAndEscapeCancels) {
    QM_REQUIRE_INPUT();
    GtkWindow* parent = parentWindow();
    size_t savedSize = 0;
    // Starts at a count the test never reaches, so the zero expected later can only have been
    // written by the save handler.
    size_t openWhenSaved = 99;
    ASSERT_TRUE(CompressPanel::present(photo, parent, [&](std::shared_ptr<const std::string> bytes) {
        savedSize = bytes ? bytes->size() : 0;
        openWhenSaved = CompressPanel::openCount();
    }));
    EXPECT_EQ(CompressPanel::openCount(), 1u);
    ASSERT_TRUE(waitForKeyPanel());
    // Shown: the first compression started; let it finish.
    dispatcher->runUntilIdle();
    // Return does nothing until the model has a result it can save, so the compression has to be
    // finished before the key is pressed.
    qmtest::gtk::pump();
    ASSERT_TRUE(pressUntil(GDK_KEY_Return, [&] { return savedSize > 0; }));
    // The source is generated again to compare sizes; the saved bytes must be fewer than it holds.
    EXPECT_LT(savedSize, ctest::photoDoc().size());
    EXPECT_EQ(openWhenSaved, 0u); // the window was gone before the bytes arrived
    EXPECT_EQ(CompressPanel::openCount(), 0u);

    bool called = false;
    ASSERT_TRUE(CompressPanel::present(photo, parent, [&](auto) { called = true; }));
    // The second window is left without running the dispatcher first, so Escape has to work before
    // any result is in.
    ASSERT_TRUE(pressUntil(GDK_KEY_Escape, [] { return CompressPanel::openCount() == 0; }));
    EXPECT_FALSE(called);
    qmtest::gtk::destroy(parent);
}

TEST_F(CompressPanelTest, FreeStandingWithoutAParent) {
    QM_REQUIRE_INPUT();
    // Both the parent and the save handler are null here, and the window must still open and close
    // by key.
    ASSERT_TRUE(CompressPanel::present(photo, nullptr, nullptr));
    EXPECT_EQ(CompressPanel::openCount(), 1u);
    ASSERT_TRUE(pressUntil(GDK_KEY_Escape, [] { return CompressPanel::openCount() == 0; }));
}

TEST_F(CompressPanelTest, ClosesWithItsParent) {
    QM_REQUIRE_DISPLAY();
    // A test of lifetime: the panel goes with its parent while its first compression may still be
    // queued.
    GtkWindow* parent = parentWindow();
    ASSERT_TRUE(CompressPanel::present(photo, parent, nullptr));
    qmtest::gtk::pump();
    EXPECT_EQ(CompressPanel::openCount(), 1u);
    qmtest::gtk::destroy(parent);
    EXPECT_EQ(CompressPanel::openCount(), 0u);
    // Moving the clock on and draining the queue lets leftover work run after the window is gone.
    // Getting through it without a crash is the check.
    dispatcher->advance(platform::seconds(1));
    dispatcher->runUntilIdle(); // the running compression finds no model
}

} // namespace
