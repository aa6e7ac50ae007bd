// The ready card on the virtual display: over a host window or alone, its
// buttons, checkbox and keys driven by real input, and the host rules.
#include "app/update/ui/VKUpdateCardPanel.h"

#include "app/update/VKUpdateCard.h"
#include "app/update/VKUpdateExperience.h"
#include "app/update/VKUpdateHolds.h"
#include "app/update/tests/UpdateTestSupport.h"
#include "app/update/ui/GtkUpdateDesktop.h"

#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/ScopedEnv.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

// After GoogleTest, whose names the X11 macros would clash with.
#include <X11/keysym.h>

namespace {

namespace pg = platform::gtk;

// Fixture for the ready card. Installing, relaunching and opening a link are replaced by functions
// that write into lists, so a test reads there what a click or key would have caused, and nothing
// is really installed or opened.
class UpdateCard : public qmupdatetest::UpdateTest {
protected:
    void SetUp() override {
        // The skip leaves SetUp before the base class has been set up, and TearDown still runs
        // afterwards; hence its test of `dispatcher`.
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        UpdateTest::SetUp();
        VKUpdateExperience::resetForTesting();
        VKUpdateExperience::resetCardForTesting();
        // A version recorded by an earlier test would carry over through the defaults, so it is
        // removed both here and in TearDown.
        VKUpdate::defaults().remove(VKUpdateExperience::kCardShownVersion);
        VKUpdateExperience::presentCard = VKUpdateCardPanel::present;
        // The hooks hold their own reference to the list and not to the fixture, so a late call
        // still writes to live memory.
        auto seen = events;
        VKUpdateExperience::installPendingNow = [seen] { seen->push_back("install now"); };
        VKUpdateExperience::relaunchIntoInstalledBuild = [seen](bool foreground) {
            seen->push_back(foreground ? "relaunch in front" : "relaunch in background");
        };
        opened = std::make_shared<std::vector<std::string>>();
        auto links = opened;
        VKUpdateCardPanel::setLinkOpener(
            [links](const std::string &address) { links->push_back(address); });
    }

    void TearDown() override {
        if (!dispatcher)
            return;
        // The card is dismissed while its host still exists, and the hooks are reset after that.
        VKUpdateExperience::dismissCard();
        VKUpdateCardPanel::setLinkOpener(nullptr);
        VKUpdateExperience::resetCardForTesting();
        VKUpdateExperience::resetForTesting();
        VKUpdate::defaults().remove(VKUpdateExperience::kCardShownVersion);
        for (GtkWindow *window : windows)
            gtk_window_destroy(window);
        // Lets GTK work through the events from the closed windows before the base fixture goes.
        qmtest::gtk::pump();
        UpdateTest::TearDown();
    }

    // Opens a window that can act as the card's host and returns once it is mapped. The fixture
    // keeps the pointer for TearDown.
    GtkWindow *newHost(const char *title) {
        GtkWindow *window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_title(window, title);
        gtk_window_set_default_size(window, 720, 520);
        windows.push_back(window);
        gtk_window_present(window);
        // EXPECT and not ASSERT, because the ASSERT macros only work in functions that return
        // void.
        EXPECT_TRUE(serveUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
        qmtest::gtk::pump();
        return window;
    }

    // Drives both sources of work together: each round runs the test dispatcher until it is idle
    // and then tries the condition, while pumpUntil serves GTK. Waiting on only one of them could
    // stall a step that passes through both.
    bool serveUntil(const std::function<bool()> &done) {
        return qmtest::gtk::pumpUntil([&] {
            dispatcher->runUntilIdle();
            return done();
        });
    }

    // The preview switch of a real launch: adopt, then 0.8 s later the card.
    GtkWindow *previewCard() {
        // Stays set until this function returns, so it covers the adoption and both time steps,
        // and is then put back.
        qmtest::ScopedEnv preview("VK_UPDATE_PREVIEW_CARD", "1");
        VKUpdateExperience::adopt("Quillmar", std::nullopt, std::nullopt, nullptr, false);
        // The clock is moved by hand: at 0.7 s there must be no card yet, and the next 0.2 s carry
        // it to 0.9 s, past the delay of 0.8 s.
        dispatcher->advance(platform::seconds(0.7));
        EXPECT_EQ(VKUpdateCardPanel::window(), nullptr) << "the preview waits 0.8 s";
        dispatcher->advance(platform::seconds(0.2));
        return shownCard();
    }

    // Returns the card once it is mapped, as labels have no usable screen position before that.
    // Null when no card was put up.
    GtkWindow *shownCard() {
        GtkWindow *card = VKUpdateCardPanel::window();
        if (!card)
            return nullptr;
        EXPECT_TRUE(serveUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(card)); }));
        qmtest::gtk::pump();
        return card;
    }

    // Asks both sides: the panel must have no window and the experience must no longer count a
    // card as showing.
    bool cardGone() {
        return serveUntil([] { return !VKUpdateCardPanel::window(); }) &&
               !VKUpdateExperience::cardShowing();
    }

    // Finds the target by its visible text and clicks the middle of it with real pointer input. A
    // missing label gives false, so a changed button text fails the test at the click.
    bool click(GtkWindow *card, const char *text) {
        GtkWidget *label = qmtest::gtk::findShownLabel(GTK_WIDGET(card), text);
        double x = 0, y = 0;
        if (!label || !qmtest::gtk::screenCenter(label, &x, &y))
            return false;
        return qmtest::gtk::clickAt(x, y);
    }

    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<std::string>> opened;
    std::vector<GtkWindow *> windows;
};

} // namespace

// Runs the preview from launch to dismissal: attached to its host, modal, with the default notes,
// and gone after Later.
TEST_F(UpdateCard, PreviewSitsOverTheHostAndLaterClosesIt) {
    QM_REQUIRE_INPUT();
    GtkWindow *host = newHost("Contract.pdf");
    GtkWindow *card = previewCard();
    ASSERT_NE(card, nullptr);

    EXPECT_EQ(VKUpdateCardPanel::host(), host);
    EXPECT_EQ(gtk_window_get_transient_for(card), host);
    EXPECT_TRUE(gtk_window_get_modal(card));
    EXPECT_TRUE(g_object_get_data(G_OBJECT(card), kUpdateCardWindowKey));
    EXPECT_TRUE(qmtest::gtk::findShownLabel(GTK_WIDGET(card), "Quillmar 9.9.9 is ready"));
    EXPECT_TRUE(
        qmtest::gtk::findShownLabel(GTK_WIDGET(card), VKUpdateExperience::kCardDefaultNotes));
    EXPECT_FALSE(qmtest::gtk::findShownLabel(GTK_WIDGET(card), "See what's new"))
        << "no notes address anywhere: no link";
    EXPECT_FALSE(VKUpdate::defaults().get(VKUpdateExperience::kCardShownVersion))
        << "a preview never records";
    if (pg::canPlaceWindows()) {
        auto cardFrame = pg::frameOf(card);
        auto hostFrame = pg::frameOf(host);
        ASSERT_TRUE(cardFrame && hostFrame);
        // The centres are compared with a tolerance of 2, since halving odd sizes and whole-pixel
        // placement can shift them slightly.
        EXPECT_NEAR(cardFrame->x + cardFrame->width / 2, hostFrame->x + hostFrame->width / 2, 2)
            << "centred over its host";
        EXPECT_TRUE(serveUntil([&] { return pg::isKey(card); })) << "a sheet takes the keyboard";
    }

    ASSERT_TRUE(click(card, "Later"));
    EXPECT_TRUE(cardGone());
    // Later must neither install nor relaunch, and both would have left an entry.
    EXPECT_TRUE(events->empty());
}

TEST_F(UpdateCard, TheCheckboxSetsSilentAndLaterKeepsIt) {
    QM_REQUIRE_INPUT();
    newHost("Contract.pdf");
    // The setting has to start off, or the checks below would pass without the click doing
    // anything.
    ASSERT_FALSE(VKUpdate::silentWhenActive());
    GtkWindow *card = previewCard();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(click(card, VKUpdateExperience::kCardSilentCheckbox));
    // Checked before Later is clicked: the checkbox takes effect at once and does not wait for the
    // card to close.
    EXPECT_TRUE(serveUntil([] { return VKUpdate::silentWhenActive(); }));
    ASSERT_TRUE(click(card, "Later"));
    EXPECT_TRUE(cardGone());
    EXPECT_TRUE(VKUpdate::silentWhenActive());
}

TEST_F(UpdateCard, KeysFollowTheTable) {
    QM_REQUIRE_INPUT();
    // One key press on one kind of card, with the hook entries it must leave. An empty list means
    // the card closes and nothing is installed.
    struct Case {
        const char *what;
        bool critical;
        std::function<bool()> press;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"Return is Update Now",
         false,
         [] { return qmtest::gtk::pressKey(XK_Return); },
         {"install now"}},
        {"Escape is Later", false, [] { return qmtest::gtk::pressKey(XK_Escape); }, {}},
        {"Ctrl+W closes", false, [] { return qmtest::gtk::pressControlKey(XK_w); }, {}},
        {"Escape closes a critical card",
         true,
         [] { return qmtest::gtk::pressKey(XK_Escape); },
         {}},
        {"Return on a critical card still installs",
         true,
         [] { return qmtest::gtk::pressKey(XK_Return); },
         {"install now"}},
    };
    GtkWindow *host = newHost("Contract.pdf");
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        events->clear();
        // Each round stages its own update, so the previous round's pending one must go first.
        VKUpdate::resetPendingForTesting();
        // Versions run from 2.1 to 2.5. A new one each time means the recorded version checked at
        // the end cannot be left over from the round before.
        const std::string version = "2." + std::to_string(++n);
        VKUpdate::devStagePreview(version, std::nullopt, std::nullopt, c.critical);
        VKUpdateCardPanel::present(version, false, false);
        GtkWindow *card = shownCard();
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(VKUpdateCardPanel::host(), host);
        // A critical card offers no Later button, though the table shows that Escape still closes
        // it.
        EXPECT_EQ(qmtest::gtk::findShownLabel(GTK_WIDGET(card), "Later") != nullptr, !c.critical);
        // Key presses go to whichever window has the keyboard, so pressing before the card has it
        // would send them elsewhere.
        ASSERT_TRUE(serveUntil([&] { return pg::isKey(card); }));
        ASSERT_TRUE(c.press());
        EXPECT_TRUE(cardGone());
        EXPECT_EQ(*events, c.expected);
        EXPECT_EQ(VKUpdate::defaults().stringValue(VKUpdateExperience::kCardShownVersion), version);
    }
}

// No host window is opened here, so the card must come up without a parent, not modal and without
// taking the keyboard.
TEST_F(UpdateCard, WithoutAHostItShowsAloneAndUnfocused) {
    VKUpdateCardPanel::present("9.9.9", true, false);
    GtkWindow *card = shownCard();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(VKUpdateCardPanel::host(), nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(card), nullptr);
    EXPECT_FALSE(gtk_window_get_modal(card));
    // The input focus and the window's frame are compared through X11, so other displays skip this
    // part.
    if (qmtest::gtk::isX11Display()) {
        qmtest::gtk::pump();
        EXPECT_NE(qmtest::gtk::x11InputFocus(), qmtest::gtk::x11WindowId(card));
        auto frame = pg::frameOf(card);
        auto area = pg::primaryWorkArea();
        ASSERT_TRUE(frame && area);
        // With no host to centre on, the card is centred across the work area.
        EXPECT_NEAR(frame->x + frame->width / 2, area->x + area->width / 2, 2);
    }
    VKUpdateExperience::dismissCard();
    EXPECT_TRUE(cardGone());
}

TEST_F(UpdateCard, AWindowWithADialogUpIsNoHostAndAClosingHostTakesTheCard) {
    GtkWindow *busy = newHost("Busy.pdf");
    GtkWindow *dialog = newHost("Save changes?");
    // Being transient for the busy window is what makes the second one its dialog. Both are then
    // ruled out as hosts.
    gtk_window_set_transient_for(dialog, busy);
    qmtest::gtk::pump();

    VKUpdateCardPanel::present("9.9.9", true, false);
    ASSERT_NE(shownCard(), nullptr);
    EXPECT_EQ(VKUpdateCardPanel::host(), nullptr) << "neither the busy window nor its dialog";
    VKUpdateExperience::dismissCard();
    ASSERT_TRUE(cardGone());

    // The busy pair stays open, so this also shows that the free window is picked from among
    // several.
    GtkWindow *free = newHost("Contract.pdf");
    VKUpdateCardPanel::present("9.9.9", true, false);
    ASSERT_NE(shownCard(), nullptr);
    EXPECT_EQ(VKUpdateCardPanel::host(), free);
    gtk_window_close(free);
    EXPECT_TRUE(cardGone()) << "the card goes with its host";
    VKUpdateCardPanel::present("9.9.9", true, false);
    EXPECT_NE(shownCard(), nullptr) << "and a new card may show afterwards";
}

TEST_F(UpdateCard, TheLinkOpensThePendingNotesAddress) {
    QM_REQUIRE_INPUT();
    newHost("Contract.pdf");
    // The notes differ from the default text, so finding them on the card proves that they came
    // from the staged update.
    VKUpdate::devStagePreview("2.1", std::string("Faster search."),
                              std::string("https://quillmar.test/notes/2.1"), false);
    VKUpdateCardPanel::present("2.1", false, false);
    GtkWindow *card = shownCard();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(qmtest::gtk::findShownLabel(GTK_WIDGET(card), "Faster search."));
    ASSERT_TRUE(click(card, "See what's new"));
    EXPECT_TRUE(serveUntil([&] { return !opened->empty(); }));
    // Compares the whole list, so a click that opened the address twice would fail as well.
    EXPECT_EQ(*opened, std::vector<std::string>{"https://quillmar.test/notes/2.1"});
    EXPECT_TRUE(VKUpdateCardPanel::window()) << "the link leaves the card up";
}

// Pictures of the card in light and dark for a person to look at, kept in
// QM_TEST_SHOTS when it names a folder: each must be taken, and the two differ.
TEST_F(UpdateCard, Shots) {
    const char *out = std::getenv("QM_TEST_SHOTS");
    // An empty variable counts as unset, and the pictures then go to a scratch folder.
    const std::filesystem::path dir =
        out && *out ? std::filesystem::path(out) : qmtest::makeScratchDir("update-card-shots");
    adw_init();
    VKUpdateExperience::adopt("Quillmar", std::nullopt, std::nullopt, nullptr, false);
    newHost("Contract.pdf");
    VKUpdate::devStagePreview("2.1", std::nullopt, std::string("https://quillmar.test/n"), false);
    std::vector<std::string> pictures;
    for (bool dark : {false, true}) {
        // The scheme is forced for each round, so the pictures do not depend on how the desktop is
        // set.
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                           dark ? ADW_COLOR_SCHEME_FORCE_DARK
                                                : ADW_COLOR_SCHEME_FORCE_LIGHT);
        VKUpdateCardPanel::present("9.9.9", true, false);
        GtkWindow *card = shownCard();
        ASSERT_NE(card, nullptr);
        qmtest::gtk::pump();
        auto png = qmtest::gtk::widgetPng(GTK_WIDGET(card));
        ASSERT_TRUE(png);
        EXPECT_TRUE(platform::FileIO::writeAtomic(dir / (dark ? "card-dark.png" : "card-light.png"), *png).ok);
        pictures.push_back(*png);
        // The card is closed after each picture, so the next round builds a new one under the
        // other scheme.
        VKUpdateExperience::dismissCard();
        ASSERT_TRUE(cardGone());
    }
    // Asserted before the two entries are read by index.
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_NE(pictures[0], pictures[1]) << "the dark card looks like the light one";
    // The style manager serves the whole process, so the forced scheme is undone for the tests
    // that follow.
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
}
