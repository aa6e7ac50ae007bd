// The kit's surfaces for host windows on the virtual display, in a test host
// window: the settings section (its own sheet and the host's choice), the
// Contact Us row, the reward line against the loopback feedback host, the two
// sheet presenters and the idea nudge card on the dispatcher's manual clock.
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackRewards.h"
#include "app/feedback/IdeaNudge.h"
#include "app/feedback/ui/FeedbackContactUsRow.h"
#include "app/feedback/ui/FeedbackSettingsSection.h"
#include "app/feedback/ui/FeedbackSheet.h"
#include "app/feedback/ui/FeedbackSheetItemPresenter.h"
#include "app/feedback/ui/FeedbackSheetPresenter.h"
#include "app/feedback/ui/IdeaNudgeCard.h"

#include "platform/Defaults.h"
#include "platform/FileIO.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/FakeHttpService.h"
#include "platform/testing/ManualDispatcher.h"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Has to equal the composer's own text, since the tests look the row up by its label.
constexpr const char *kSnapshotRowTitle = "Attach a snapshot of this screen";
// Bytes the fake provider answers with. The tests compare them whole with what the sheet holds,
// which proves that the provider's snapshot arrived and not a capture of the window.
const std::string kProvidedBytes = std::string("\xFF\xD8\xFF\xE0", 4) + "provided";

// Removes the stored nudge and rewards records by key prefix. It runs before and after each test,
// because a leftover session count or dismissal would change whether the card may appear.
void clearKitRecords() {
    auto &store = platform::Defaults::standard();
    for (const auto &key : store.keys())
        if (key.rfind("lumevaro.fbnudge.", 0) == 0 || key.rfind("lumevaro.fb.rewards.", 0) == 0)
            store.remove(key);
}

// Runs the kit's widgets in real host windows with time and network replaced: waits run on the
// manual dispatcher and rewards come from a loopback host. Kit settings are global, so SetUp puts
// them in a known state with snapshots off, and tests that need a snapshot switch it on
// themselves.
class FeedbackKitUi : public ::testing::Test {
protected:
    void SetUp() override {
        // Done once per process and before GTK is initialised, so that GTK starts out with the
        // in-memory settings.
        static bool settingsInMemory = false;
        if (!settingsInMemory) {
            qmtest::gtk::useDesktopSettingsInMemory();
            settingsInMemory = true;
        }
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        // Safe to repeat for every test: after the first time the call simply returns.
        adw_init();
        dispatcher = qmtest::ManualDispatcher::install();
        clearKitRecords();
        Feedback::appKey = std::string("quillmar");
        Feedback::snapshotAttachedByDefault = false;
        Feedback::snapshotOfferedWhenOff = false;
        Feedback::snapshotProvider.reset();
        // An ASSERT, because going on without the loopback address would send the rewards requests
        // elsewhere.
        ASSERT_TRUE(Feedback::setHostBaseForTests(host.origin()));
        host.route("GET", "/rewards", [](const qmtest::FakeRequest &) {
            return qmtest::FakeReply::json(200, serverRewards().dump());
        });
    }

    void TearDown() override {
        // Also runs when SetUp skipped for want of a display; no dispatcher means that nothing was
        // set up.
        if (!dispatcher)
            return;
        for (GtkWindow *w : windows)
            if (G_IS_OBJECT(w))
                gtk_window_destroy(w);
        windows.clear();
        // Work left over from closing the windows runs now, while the members that callbacks may
        // refer to still exist.
        qmtest::gtk::pump();
        dispatcher->runUntilIdle();
        Feedback::snapshotProvider.reset();
        Feedback::snapshotAttachedByDefault = true;
        Feedback::setHostBaseForTests("");
        Feedback::appKey = std::string();
        host.stop();
        clearKitRecords();
    }

    static nlohmann::json serverRewards() {
        // The source value marks the arrival of this reply, and the tags in the settings line show
        // whether the label would read text from the host as markup.
        return {{"base_usd", 25},
                {"max_usd", 200},
                {"source", "hub-2027-01"},
                {"copy",
                 {{"settings_line", "Bugs we confirm earn $25 <b>today</b>."},
                  {"sheet_line", "Up to $200."},
                  {"confirm_bug", "If confirmed, $25 lands at"},
                  {"confirm_idea", "If built, $25 lands at"}}}};
    }

    // A host window: an overlay over a column holding `content`.
    GtkWindow *hostWindow(GtkWidget *content, bool show = true) {
        GtkWindow *window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_title(window, "Host");
        gtk_window_set_default_size(window, 560, 460);
        // The member follows the newest host window, so a test with two hosts has to attach to the
        // first before it creates the second.
        overlay = GTK_OVERLAY(gtk_overlay_new());
        // The window's own fill, so that a picture of the overlay shows it.
        gtk_widget_add_css_class(GTK_WIDGET(overlay), "background");
        GtkWidget *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_margin_top(column, 24);
        gtk_widget_set_margin_bottom(column, 24);
        gtk_widget_set_margin_start(column, 24);
        gtk_widget_set_margin_end(column, 24);
        if (content)
            gtk_box_append(GTK_BOX(column), content);
        gtk_overlay_set_child(overlay, column);
        gtk_window_set_child(window, GTK_WIDGET(overlay));
        windows.push_back(window);
        if (show) {
            gtk_window_present(window);
            // The kit reacts to its host appearing, so the window is handed out only once it is
            // mapped. EXPECT is used because the function returns a value.
            EXPECT_TRUE(serveUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
        }
        return window;
    }

    bool serveUntil(const std::function<bool()> &done, double seconds = 5) {
        // Alternates between GTK's events and the dispatcher's ready work until the condition
        // holds. Manual time stands still meanwhile, so a long wait here cannot set off the card's
        // timers.
        return qmtest::gtk::pumpUntil(
            [&] {
                dispatcher->runUntilIdle();
                return done();
            },
            seconds);
    }

    // Closes a sheet as its window's close button does and waits until it went.
    void closeSheet(GtkWindow *sheet) {
        // Closing goes through the window's close request and its handlers, which destroying it
        // would bypass. The two calls after it let both queues finish, so that callers can test
        // the result at once.
        gtk_window_close(sheet);
        qmtest::gtk::pump();
        dispatcher->runUntilIdle();
    }

    // The snapshot provider answers when the test says so.
    void holdProviderAnswers() {
        Feedback::snapshotAttachedByDefault = true;
        // Replies are kept in the order of the questions, so index 0 belongs to the oldest run.
        // Nothing is answered until a test calls one of them.
        Feedback::snapshotProvider = [this](Feedback::SnapshotReply reply) {
            pendingReplies.push_back(std::move(reply));
        };
    }

    void shoot(GtkWidget *widget, const std::string &name) {
        const char *out = std::getenv("QM_TEST_SHOTS");
        for (const char *theme : {"light", "dark"}) {
            qmtest::gtk::setDesktopColorScheme(std::string("prefer-") + theme);
            bool dark = std::string(theme) == "dark";
            // The colour scheme reaches libadwaita through its style manager, so the picture waits
            // for the manager to report the change and then half a second more for the redraw.
            serveUntil([&] { return adw_style_manager_get_dark(adw_style_manager_get_default()) ==
                                    dark; });
            qmtest::gtk::pumpUntil([] { return false; }, 0.5);
            // The picture is made even when no output directory is set, so every run checks that
            // the widget can be drawn in both schemes.
            auto png = qmtest::gtk::widgetPng(widget);
            ASSERT_TRUE(png.has_value()) << name << " " << theme;
            if (out && *out)
                platform::FileIO::writeAtomic(std::filesystem::path(out) /
                                                  (name + "-" + theme + ".png"),
                                              *png);
        }
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        qmtest::gtk::pumpUntil([] { return false; }, 0.3);
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    qmtest::FakeHttpService host;
    std::vector<GtkWindow *> windows;
    // Borrowed: the host window owns the overlay, and the pointer is good only as long as that
    // window.
    GtkOverlay *overlay = nullptr;
    std::vector<Feedback::SnapshotReply> pendingReplies;
};

GtkWidget *labelIn(GtkWindow *window, const std::string &text) {
    return qmtest::gtk::findShownLabel(GTK_WIDGET(window), text);
}

} // namespace

TEST_F(FeedbackKitUi, AHostsChoiceGetsTheIntentAndNothingOpensOrIsCaptured) {
    std::vector<FeedbackIntent> chosen;
    int asked = 0;
    // Snapshots are switched on with a provider that counts, so that a count of zero at the end
    // says something about the host's choice and not about the setting.
    Feedback::snapshotAttachedByDefault = true;
    Feedback::snapshotProvider = [&](Feedback::SnapshotReply reply) {
        ++asked;
        reply(std::nullopt);
    };
    GtkWidget *widget =
        FeedbackSettingsSection::create([&](FeedbackIntent intent) { chosen.push_back(intent); });
    hostWindow(widget);
    auto *section = FeedbackSettingsSection::of(widget);
    ASSERT_NE(section, nullptr);
    // Counting the toplevels also catches a window that the section does not report through
    // sheet().
    const guint before = g_list_model_get_n_items(gtk_window_get_toplevels());

    gtk_widget_activate(GTK_WIDGET(section->row(FeedbackIntent::bug)));
    gtk_widget_activate(GTK_WIDGET(section->row(FeedbackIntent::praise)));
    // Both queues are emptied before the checks, because a sheet or a snapshot might otherwise
    // still be on its way.
    qmtest::gtk::pump();
    dispatcher->runUntilIdle();
    EXPECT_EQ(chosen, (std::vector<FeedbackIntent>{FeedbackIntent::bug, FeedbackIntent::praise}));
    EXPECT_EQ(section->sheet(), nullptr);
    EXPECT_EQ(g_list_model_get_n_items(gtk_window_get_toplevels()), before);
    EXPECT_EQ(asked, 0) << "the host presents, and takes its own snapshot";
}

TEST_F(FeedbackKitUi, WithSnapshotsOffARowOpensItsComposerAtOnceWithoutASnapshot) {
    GtkWidget *widget = FeedbackSettingsSection::create();
    GtkWindow *window = hostWindow(widget);
    auto *section = FeedbackSettingsSection::of(widget);
    EXPECT_TRUE(qmtest::gtk::findShownLabel(widget, "Feedback"));
    for (const char *title : {"Report a bug", "Share an idea", "Contact Us"})
        EXPECT_TRUE(qmtest::gtk::findShownLabel(widget, title)) << title;

    // No events are handled between this and the next check, so the sheet has to be created within
    // the activation itself.
    gtk_widget_activate(GTK_WIDGET(section->row(FeedbackIntent::idea)));
    GtkWindow *sheet = section->sheet();
    ASSERT_NE(sheet, nullptr) << "open before anything else runs";
    EXPECT_EQ(FeedbackSheet::intentOf(sheet), FeedbackIntent::idea);
    EXPECT_EQ(FeedbackSheet::screenshotOf(sheet), std::nullopt);
    EXPECT_EQ(gtk_window_get_transient_for(sheet), window);
    EXPECT_TRUE(gtk_window_get_modal(sheet));
    ASSERT_TRUE(serveUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(sheet)); }));
    qmtest::gtk::pump();
    // Checked only after the sheet is mapped and its events are handled; before that the row would
    // be missing in any case.
    EXPECT_EQ(labelIn(sheet, kSnapshotRowTitle), nullptr);
    // Where the display does not let a program place windows, positions cannot be compared and the
    // check is left out.
    if (platform::gtk::canPlaceWindows()) {
        auto outer = platform::gtk::frameOf(window);
        auto own = platform::gtk::frameOf(sheet);
        ASSERT_TRUE(outer && own);
        EXPECT_NEAR(own->x + own->width / 2, outer->x + outer->width / 2, 2) << "centred";
    }

    closeSheet(sheet);
    // The section must forget a closed sheet, or its pointer would refer to a destroyed window.
    EXPECT_EQ(section->sheet(), nullptr);
}

TEST_F(FeedbackKitUi, WithSnapshotsOnTheComposerOpensAfterTheKeyWindowsSnapshot) {
    GtkWidget *widget = FeedbackSettingsSection::create();
    GtkWindow *window = hostWindow(widget);
    // With no picture from the provider the kit captures the key window, so the host has to be
    // active before the row is used.
    platform::gtk::makeKey(window);
    ASSERT_TRUE(serveUntil([&] { return gtk_window_is_active(window); }));
    qmtest::gtk::pump();
    holdProviderAnswers();
    auto *section = FeedbackSettingsSection::of(widget);

    gtk_widget_activate(GTK_WIDGET(section->row(FeedbackIntent::bug)));
    dispatcher->runUntilIdle();
    ASSERT_EQ(pendingReplies.size(), 1u);
    EXPECT_EQ(section->sheet(), nullptr) << "not before the snapshot";

    qmtest::gtk::pump(); // the window lays itself out again after the click
    // An empty answer does not cancel the run; it makes the kit take its own picture, and that
    // step is queued. The sheet is therefore still missing on the next line and appears after the
    // queue has run.
    pendingReplies[0](std::nullopt); // the provider has nothing
    EXPECT_EQ(section->sheet(), nullptr) << "the capture waits for the main queue";
    dispatcher->runUntilIdle();
    GtkWindow *sheet = section->sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(FeedbackSheet::intentOf(sheet), FeedbackIntent::bug);
    auto shot = FeedbackSheet::screenshotOf(sheet);
    ASSERT_TRUE(shot.has_value()) << "the key window's picture";
    // A JPEG file starts with these two bytes. The rest depends on how the window was drawn and is
    // not compared.
    EXPECT_EQ(shot->substr(0, 2), "\xFF\xD8") << "JPEG";
    ASSERT_TRUE(serveUntil([&] { return labelIn(sheet, kSnapshotRowTitle) != nullptr; }))
        << "the composer shows its snapshot row";
}

TEST_F(FeedbackKitUi, ContactUsOpensTheComposerForPraiseInTheSectionAndOnItsOwn) {
    GtkWidget *widget = FeedbackSettingsSection::create();
    // The row is also placed in a list outside the section, to show that it works without one and
    // keeps its own sheet.
    GtkWidget *list = gtk_list_box_new();
    gtk_widget_add_css_class(list, "boxed-list");
    GtkWidget *row = FeedbackContactUsRow::create();
    gtk_list_box_append(GTK_LIST_BOX(list), row);
    GtkWidget *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    gtk_box_append(GTK_BOX(column), widget);
    gtk_box_append(GTK_BOX(column), list);
    hostWindow(column);

    auto *section = FeedbackSettingsSection::of(widget);
    gtk_widget_activate(GTK_WIDGET(section->row(FeedbackIntent::praise)));
    ASSERT_NE(section->sheet(), nullptr);
    EXPECT_EQ(FeedbackSheet::intentOf(section->sheet()), FeedbackIntent::praise);
    // Closed before the second row is tried, so that only one modal sheet is over the host at a
    // time.
    closeSheet(section->sheet());

    auto *contact = FeedbackContactUsRow::of(row);
    ASSERT_NE(contact, nullptr);
    gtk_widget_activate(row); // through its list, as a click or Enter
    ASSERT_NE(contact->sheet(), nullptr);
    EXPECT_EQ(FeedbackSheet::intentOf(contact->sheet()), FeedbackIntent::praise);
    EXPECT_EQ(FeedbackSheet::screenshotOf(contact->sheet()), std::nullopt);
    closeSheet(contact->sheet());
    EXPECT_EQ(contact->sheet(), nullptr);
}

TEST_F(FeedbackKitUi, TheRewardLineShowsTheBuiltInCopyThenTheHostsAfterARefresh) {
    GtkWidget *widget = FeedbackSettingsSection::create();
    GtkWindow *window = hostWindow(widget);
    auto *section = FeedbackSettingsSection::of(widget);
    GtkLabel *line = GTK_LABEL(section->rewardLine());
    EXPECT_EQ(std::string(gtk_label_get_text(line)),
              Feedback::Rewards::builtin().copy.settings_line);

    // Shown once: one refresh, which the line does not wait for.
    ASSERT_TRUE(serveUntil([&] { return host.requestsTo("/rewards").size() == 1; }));
    // Waits until the new rewards are stored and not merely requested. Only then does the
    // unchanged label show that the text stays put while the section is on screen.
    ASSERT_TRUE(serveUntil([&] { return Feedback::rewards().source == "hub-2027-01"; }));
    EXPECT_EQ(std::string(gtk_label_get_text(line)),
              Feedback::Rewards::builtin().copy.settings_line);

    // Hiding and presenting again gives the section a new appearance, which is when it reads the
    // stored copy. The events are handled in between so that the hiding takes effect first.
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    qmtest::gtk::pump();
    gtk_window_present(window);
    ASSERT_TRUE(serveUntil([&] { return gtk_widget_get_mapped(widget); }));
    EXPECT_EQ(std::string(gtk_label_get_text(line)), "Bugs we confirm earn $25 <b>today</b>.")
        << "the host's words, as plain text";
    EXPECT_FALSE(gtk_label_get_use_markup(line));
    // Two requests for two appearances: the new text did not cause a further refresh.
    EXPECT_TRUE(serveUntil([&] { return host.requestsTo("/rewards").size() == 2; }))
        << "each appearance refreshes once";

    shoot(GTK_WIDGET(overlay), "feedback-settings-section");
}

TEST_F(FeedbackKitUi, TheBoolPresenterOpensAfterTheSnapshotAndResetsTheHostOnClose) {
    holdProviderAnswers();
    GtkWindow *window = hostWindow(nullptr);
    FeedbackSheetPresenter presenter(GTK_WIDGET(window));
    std::vector<bool> told;
    // Collects the changes that the presenter reports by itself. The host's own calls to
    // setPresented must not show up here.
    presenter.onPresentedChanged = [&](bool value) { told.push_back(value); };

    presenter.setPresented(true);
    dispatcher->runUntilIdle();
    // The request is accepted but the sheet waits: the provider has been asked and has not
    // answered.
    EXPECT_FALSE(presenter.shown());
    ASSERT_EQ(pendingReplies.size(), 1u);
    pendingReplies[0](kProvidedBytes);
    dispatcher->runUntilIdle();
    ASSERT_TRUE(presenter.shown());
    GtkWindow *sheet = presenter.sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(FeedbackSheet::intentOf(sheet), FeedbackIntent::idea) << "idea unless given";
    EXPECT_EQ(FeedbackSheet::screenshotOf(sheet), kProvidedBytes);
    EXPECT_EQ(presenter.snapshot(), kProvidedBytes);

    closeSheet(sheet);
    EXPECT_FALSE(presenter.presented());
    EXPECT_FALSE(presenter.shown());
    // Exactly one entry: closing the sheet reports false, and the opening that the host asked for
    // was not reported.
    EXPECT_EQ(told, std::vector<bool>{false});

    // The host takes the sheet away itself: no report back.
    presenter.setPresented(true);
    pendingReplies.back()(std::nullopt);
    dispatcher->runUntilIdle();
    // The provider had nothing this time, and the sheet opens all the same.
    ASSERT_NE(presenter.sheet(), nullptr);
    presenter.setPresented(false);
    qmtest::gtk::pump();
    EXPECT_EQ(presenter.sheet(), nullptr);
    EXPECT_EQ(told, std::vector<bool>{false});
}

TEST_F(FeedbackKitUi, AValueSetBeforeTheHostIsShownOpensTheSheetWhenItAppears) {
    // The window exists but is not presented, so the value is set while there is nothing to lay a
    // sheet over.
    GtkWindow *window = hostWindow(nullptr, false);
    FeedbackSheetPresenter presenter(GTK_WIDGET(window), FeedbackIntent::praise);
    presenter.setPresented(true);
    EXPECT_FALSE(presenter.shown());
    gtk_window_present(window);
    // The pending value is taken up when the host appears, without a second call to setPresented.
    ASSERT_TRUE(serveUntil([&] { return presenter.shown(); }));
    EXPECT_EQ(FeedbackSheet::intentOf(presenter.sheet()), FeedbackIntent::praise);
}

TEST_F(FeedbackKitUi, TheItemPresenterKeepsOnlyTheNewestRunAndClearsTheItemOnClose) {
    holdProviderAnswers();
    GtkWindow *window = hostWindow(nullptr);
    FeedbackSheetItemPresenter presenter(GTK_WIDGET(window));
    std::vector<std::optional<FeedbackIntent>> told;
    presenter.onItemChanged = [&](std::optional<FeedbackIntent> v) { told.push_back(v); };

    presenter.setItem(FeedbackIntent::bug);
    presenter.setItem(FeedbackIntent::praise);
    dispatcher->runUntilIdle();
    // Replacing the item does not withdraw the first question, so two answers are outstanding and
    // the presenter has to tell them apart.
    ASSERT_EQ(pendingReplies.size(), 2u);
    // The older run answers first, the order in which a presenter without that distinction would
    // open a sheet for the wrong item.
    pendingReplies[0]("stale");
    dispatcher->runUntilIdle();
    EXPECT_EQ(presenter.sheet(), nullptr) << "an overtaken run opens nothing";
    EXPECT_EQ(presenter.snapshot(), std::nullopt) << "and stores nothing";

    pendingReplies[1](kProvidedBytes);
    dispatcher->runUntilIdle();
    ASSERT_NE(presenter.sheet(), nullptr);
    EXPECT_EQ(presenter.shown(), FeedbackIntent::praise);
    EXPECT_EQ(FeedbackSheet::intentOf(presenter.sheet()), FeedbackIntent::praise);
    EXPECT_EQ(FeedbackSheet::screenshotOf(presenter.sheet()), kProvidedBytes);

    closeSheet(presenter.sheet());
    EXPECT_EQ(presenter.item(), std::nullopt);
    EXPECT_EQ(presenter.shown(), std::nullopt);
    // Only the closing is reported. The change from bug to praise came from the host and adds no
    // entry.
    EXPECT_EQ(told, (std::vector<std::optional<FeedbackIntent>>{std::nullopt}));
}

TEST_F(FeedbackKitUi, TheSectionsChoiceDrivesTheItemPresenter) {
    Feedback::snapshotAttachedByDefault = false;
    GtkWidget *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWindow *window = hostWindow(column);
    // Created before the section because the section's callback refers to it, which is also why
    // the widget is added to the column afterwards.
    FeedbackSheetItemPresenter presenter(GTK_WIDGET(window));
    GtkWidget *widget = FeedbackSettingsSection::create(
        [&](FeedbackIntent intent) { presenter.setItem(intent); });
    gtk_box_append(GTK_BOX(column), widget);
    qmtest::gtk::pump();

    gtk_widget_activate(GTK_WIDGET(FeedbackSettingsSection::of(widget)->row(FeedbackIntent::bug)));
    // With snapshots off the whole path, from the row through the callback to the presenter,
    // finishes within the activation.
    ASSERT_NE(presenter.sheet(), nullptr);
    EXPECT_EQ(FeedbackSheet::intentOf(presenter.sheet()), FeedbackIntent::bug);
    EXPECT_EQ(FeedbackSettingsSection::of(widget)->sheet(), nullptr) << "one sheet, the host's";
}

namespace {

// A record that passes every check once the host's session is counted.
void eligibleOnNextSession(platform::WallTime now) {
    // Times are stored as seconds since 1970. The record has two sessions, was first seen 345,600
    // s ago and last used 25,200 s ago; the host's next appearance raises the count to 3.
    const double t = platform::secondsSince1970(now);
    IdeaNudge::set(IdeaNudge::kSessions, 2);
    IdeaNudge::set(IdeaNudge::kFirstSeen, t - 4 * 86'400);
    IdeaNudge::set(IdeaNudge::kLastSession, t - 7 * 3600);
}

} // namespace

TEST_F(FeedbackKitUi, TheNudgeShowsAfterEightSecondsRecordsTheShowAndLeavesAfterTwentyFive) {
    // Must come before the card is attached: the host is already on screen, so attaching counts
    // the session at once.
    eligibleOnNextSession(dispatcher->clock().wallNow());
    hostWindow(gtk_label_new("Host content"));
    IdeaNudgeCard &card = feedbackIdeaNudge(overlay);
    EXPECT_EQ(&IdeaNudgeCard::attach(overlay), &card) << "attached once";
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kSessions), 3) << "the host's appearance counts";

    // 7.9 s is just before the end of the wait and the next step reaches 8.1 s. Nothing may be
    // recorded in the first part, since a record stands for a card that was really shown.
    dispatcher->advance(platform::seconds(7.9));
    EXPECT_FALSE(card.visible());
    EXPECT_TRUE(IdeaNudge::shownAt().empty());
    dispatcher->advance(platform::seconds(0.2));
    ASSERT_TRUE(card.visible());
    ASSERT_EQ(IdeaNudge::shownAt().size(), 1u);
    // The wait ends at 8.0 s while the clock already reads 8.1 s, so the stored time may lie 0.1 s
    // behind; the tolerance allows for that.
    EXPECT_NEAR(IdeaNudge::shownAt()[0],
                platform::secondsSince1970(dispatcher->clock().wallNow()), 0.15)
        << "recorded when shown";
    ASSERT_TRUE(serveUntil([&] { return gtk_widget_get_mapped(card.card()); }));
    EXPECT_TRUE(qmtest::gtk::findShownLabel(card.card(), "Got an idea? It pays."));
    EXPECT_TRUE(qmtest::gtk::findShownLabel(card.card(),
                                            Feedback::rewards().copy.settings_line));
    shoot(GTK_WIDGET(overlay), "idea-nudge-card");

    // The clock was at 8.1 s, so this reaches 32.9 s, just short of 8 + 25 = 33, and the next step
    // reaches 33.2 s.
    dispatcher->advance(platform::seconds(24.8));
    EXPECT_TRUE(card.visible());
    dispatcher->advance(platform::seconds(0.3));
    EXPECT_FALSE(card.visible());
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kDismissals), 0) << "a time-out is no dismissal";
}

TEST_F(FeedbackKitUi, NotNowRecordsADismissalAndShareOpensTheIdeaSheet) {
    eligibleOnNextSession(dispatcher->clock().wallNow());
    GtkWindow *window = hostWindow(gtk_label_new("Host content"));
    IdeaNudgeCard &card = feedbackIdeaNudge(overlay);
    dispatcher->advance(platform::seconds(8.1));
    ASSERT_TRUE(card.visible());
    GtkWidget *close = GTK_WIDGET(card.closeButton());
    EXPECT_STREQ(gtk_widget_get_tooltip_text(close), "Not now");

    // Emitting the signal runs its handlers before it returns, so the result can be checked
    // without handling events.
    g_signal_emit_by_name(close, "clicked");
    EXPECT_FALSE(card.visible());
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kDismissals), 1);
    // Exact equality works because the manual clock has not moved since the click.
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kLastDismissAt),
              platform::secondsSince1970(dispatcher->clock().wallNow()));

    // Shown again later (a dismissal holds it back 14 days; clear that).
    IdeaNudge::set(IdeaNudge::kLastDismissAt, 0);
    // The earlier show is cleared as well, so that only the session data set at the start decides
    // whether the card may return.
    IdeaNudge::setShownAt({});
    // A new appearance of the host starts a new wait of eight seconds; without it the card would
    // stay away after the dismissal.
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    qmtest::gtk::pump();
    gtk_window_present(window);
    ASSERT_TRUE(serveUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    dispatcher->advance(platform::seconds(8.1));
    ASSERT_TRUE(card.visible());
    g_signal_emit_by_name(card.shareButton(), "clicked");
    EXPECT_FALSE(card.visible());
    ASSERT_NE(card.sheet(), nullptr);
    EXPECT_EQ(FeedbackSheet::intentOf(card.sheet()), FeedbackIntent::idea);
    // The sheet opened from the card carries no snapshot, unlike the composer reached from the
    // screenshot banner.
    EXPECT_EQ(FeedbackSheet::screenshotOf(card.sheet()), std::nullopt);
    EXPECT_EQ(gtk_window_get_transient_for(card.sheet()), window);
    EXPECT_EQ(IdeaNudge::get(IdeaNudge::kDismissals), 1) << "sharing records nothing";
}

TEST_F(FeedbackKitUi, AnIneligibleRecordOrAHiddenHostShowsNothing) {
    hostWindow(gtk_label_new("Host content")); // a first session: not eligible
    IdeaNudgeCard &card = feedbackIdeaNudge(overlay);
    // 40 s is beyond the wait and the display time together, 8 + 25 = 33, so the empty record is
    // what shows that no card came and went in between.
    dispatcher->advance(platform::seconds(40));
    EXPECT_FALSE(card.visible());
    EXPECT_TRUE(IdeaNudge::shownAt().empty());

    // Written after the first host has finished its wait. That host stays on screen, and its card
    // must not start again just because the record has become eligible.
    eligibleOnNextSession(dispatcher->clock().wallNow());
    GtkWindow *window = hostWindow(gtk_label_new("Second host"));
    IdeaNudgeCard &second = feedbackIdeaNudge(overlay);
    // Hidden before the clock moves, so the wait has begun but cannot have ended. The 10 s that
    // follow would be enough to show the card if hiding did not stop it.
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    qmtest::gtk::pump();
    dispatcher->advance(platform::seconds(10));
    EXPECT_FALSE(second.visible());
    EXPECT_TRUE(IdeaNudge::shownAt().empty()) << "no show recorded for a host off screen";
}
