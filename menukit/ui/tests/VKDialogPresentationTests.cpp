// Dialogs over windows: placement, the dim window, answers, the parent
// closing, and the application-modal run.
#include "UiTestUtil.h"

#include "menukit/VKDialogPlacement.h"
#include "platform/Appearance.h"
#include "menukit/ui/VKDialog.h"
#include "menukit/ui/VKDialogHost.h"
#include "menukit/ui/VKDialogPresenter.h"
#include "menukit/ui/VKDialogWindows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace kittest;
namespace pg = platform::gtk;
using Slot = VKDialogCardModel::Slot;
using R = VKDialogResult;

namespace {

VKRect toVK(const pg::Rect& r) { return {r.x, r.y, r.width, r.height}; }

// Collects what a dialog reports. The callback points back at this object, so it must outlive
// every dialog it is given to.
struct Answers {
    std::vector<R> results;
    std::function<void(R)> callback() {
        return [this](R r) { results.push_back(std::move(r)); };
    }
};

// The parent covers x 300 to 1100 and y 200 to 700; the offsets and sample points in the tests are
// worked out from this.
const pg::Rect kParentFrame{300, 200, 800, 500};

// Keeps the whole screen where QMTEST_RENDER_DIR points, for a person to look at.
void keepScreen(const std::string &name) {
    const char *out = std::getenv("QMTEST_RENDER_DIR");
    GdkDisplay *d = gdk_display_get_default();
    GListModel *monitors = d ? gdk_display_get_monitors(d) : nullptr;
    if (!out || !monitors || g_list_model_get_n_items(monitors) == 0)
        return;
    // g_list_model_get_item hands over a reference, which is dropped once the geometry is read.
    // Only the first monitor is kept.
    auto *m = GDK_MONITOR(g_list_model_get_item(monitors, 0));
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    g_object_unref(m);
    std::string png = qmtest::gtk::screenPNG(g.x, g.y, g.width, g.height);
    if (png.empty())
        return;
    std::ofstream(std::filesystem::path(out) / name, std::ios::binary) << png;
}

} // namespace

TEST(VKDialogHost, PlacesThePanelAndDimsTheParent) {
    QM_REQUIRE_DISPLAY();
    if (!pg::canPlaceWindows()) GTEST_SKIP() << "placement needs X11";
    // The road of a display that blends (a compositor, or Wayland), taken
    // here on a virtual display that has none: only geometry is asked.
    Blending blends(true);
    GtkWindow* parent = parentWindow(kParentFrame);
    auto host = VKDialogHost::make();
    Answers a;
    host->show(VKDialogContent("Replace?", "A file with this name exists."), VKMenuStyle::drovix(),
               VKColorScheme::light, parent, a.callback());
    pump();
    ASSERT_TRUE(host->showing());
    auto panel = pg::frameOf(host->panel());
    ASSERT_TRUE(panel);
    VKRect area = VKDialogWindows::screenArea(parent);
    VKSize size{panel->width, panel->height};
    EXPECT_EQ(size.width, 544);
    // The expected place comes from the placement rule itself, fed with the panel's real size, so
    // the test checks that the window follows the rule and not one set of numbers.
    VKRect want = VKDialogPlacement::panelFrame(size, toVK(kParentFrame), area);
    EXPECT_NEAR(panel->x, want.x, 0.5) << "windows sit on whole pixels";
    EXPECT_NEAR(panel->y, want.y, 0.5);
    // The dim window has to match the parent exactly; a smaller one would leave a strip undimmed.
    EXPECT_EQ(pg::frameOf(host->dim()->window()), kParentFrame);
    EXPECT_TRUE(pumpUntil([&] { return pg::isKey(host->panel()); }));
    EXPECT_FALSE(pg::isKey(parent));

    // The dim window hands key status straight back to the dialog.
    pg::makeKey(host->dim()->window());
    pump();
    EXPECT_TRUE(pumpUntil([&] { return pg::isKey(host->panel()); }));
    EXPECT_FALSE(pg::isKey(parent));

    // Resizing the parent resizes the dim window; moving it moves the panel along.
    pg::Rect moved{340, 220, 900, 560};
    pg::setFrame(parent, moved);
    EXPECT_TRUE(pumpUntil([&] { return pg::frameOf(host->dim()->window()) == moved; }));
    auto panelAfter = pg::frameOf(host->panel());
    ASSERT_TRUE(panelAfter);
    // The parent moved by (40, 20) and also grew by 100 in width. The panel follows the move
    // alone: centring it afresh would have added another 50 across.
    EXPECT_EQ(panelAfter->x, panel->x + 40);
    EXPECT_EQ(panelAfter->y, panel->y + 20);

    host->close();
    pump();
    EXPECT_FALSE(host->showing());
    // Results reach the callback only when the dialog is answered; taking it down from code is no
    // answer.
    EXPECT_TRUE(a.results.empty()) << "close() reports nothing";
    EXPECT_TRUE(pumpUntil([&] { return pg::isKey(parent); }));
    qmtest::gtk::destroy(parent);
}

// Without a compositor the display cannot blend: a translucent dim window or
// the transparent room around a card shows as opaque near-black. There the
// parent stays in sight as it is, the dialog's window is the card alone (its
// rounded corners cut out), and the parent is still out of reach: a click on
// it does nothing and the dialog keeps the keyboard. Both presenters, light
// and dark.
TEST(VKDialogWithoutCompositor, ParentStaysInSightAndOutOfReach) {
    QM_REQUIRE_INPUT();
    if (!pg::canPlaceWindows()) GTEST_SKIP() << "placement needs X11";
    if (gdk_display_is_composited(gdk_display_get_default()))
        GTEST_SKIP() << "the display has a compositor";
    // The channels are packed as 0xRRGGBB, the form the screen pixels are compared in; the
    // background set below is the same colour as fractions of 255.
    constexpr uint32_t kParentColour = 0xD98C40; // an opaque orange no card uses
    GtkWindow* parent = parentWindow(kParentFrame);
    pg::setBackground(parent, pg::Rgba{0xD9 / 255.0, 0x8C / 255.0, 0x40 / 255.0, 1});
    int clicks = 0;
    GtkWidget* button = gtk_button_new_with_label("Parent");
    // The button is pushed into the parent's top-left corner, 20 pixels in, so the centred dialog
    // does not cover it and a click at its middle really aims at the parent.
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    gtk_widget_set_valign(button, GTK_ALIGN_START);
    gtk_widget_set_margin_start(button, 20);
    gtk_widget_set_margin_top(button, 20);
    g_signal_connect(button, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer n) { ++*static_cast<int*>(n); }), &clicks);
    gtk_window_set_child(parent, button);
    pump();

    // Adds the three channels, giving 0 for black up to 765 for white. A missing pixel gives -1,
    // which fails both brightness checks below.
    auto brightness = [](std::optional<uint32_t> c) {
        return c ? int((*c >> 16) & 0xFF) + int((*c >> 8) & 0xFF) + int(*c & 0xFF) : -1;
    };
    // Looks at one showing dialog from the outside, through screen pixels and real clicks, so the
    // same checks serve the hosted and the modal dialog. A failed ASSERT leaves only this lambda;
    // the caller goes on and still closes the dialog.
    auto check = [&](GtkWindow* panel, VKColorScheme scheme) {
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return pg::isKey(panel); }));
        pump();
        VKDialogCard* card = cardIn(panel);
        ASSERT_NE(card, nullptr);
        auto frame = pg::frameOf(panel);
        ASSERT_TRUE(frame);
        const VKRect inView = card->cardFrameInView();
        // A window has whole pixels while a card may not: a card 210.4 high needs a window of 211.
        EXPECT_EQ(frame->width, std::ceil(inView.width)) << "the window is the card alone";
        EXPECT_EQ(frame->height, std::ceil(inView.height));
        // The card's rectangle in screen coordinates, from the window's origin plus the card's
        // place inside it.
        const VKRect c{frame->x + inView.x, frame->y + inView.y, inView.width, inView.height};
        // The display can lag behind the windows: the parent's corner is
        // looked at until it shows the parent.
        const pg::Rect& p = kParentFrame;
        pumpUntil([&] {
            return nearColour(ScreenPixels(int(p.x), int(p.y) + 60, 40, 40).at(p.x + 10, p.y + 80),
                              kParentColour);
        });
        // One picture of the parent's whole area serves all the spots, so they are compared as
        // they stood at the same moment.
        ScreenPixels screen(int(p.x), int(p.y), int(p.width), int(p.height));
        // Four spots lie 6 pixels outside the card's edges, where an uncut window would show its
        // transparent room. The last lies one pixel in from the card's corner: inside its
        // rectangle but outside the rounding, so the parent shows there only if the corner is cut.
        struct Spot {
            const char* what;
            double x, y;
        } parentSpots[] = {
            {"the parent far from the card", p.x + 10, p.y + p.height - 10},
            {"left of the card", c.x - 6, c.midY()},
            {"right of the card", c.maxX() + 6, c.midY()},
            {"above the card", c.midX(), c.y - 6},
            {"below the card", c.midX(), c.maxY() + 6},
            {"outside the card's rounded corner", c.x + 1, c.y + 1},
        };
        for (const Spot& spot : parentSpots)
            EXPECT_TRUE(nearColour(screen.at(spot.x, spot.y), kParentColour))
                << spot.what << ": 0x" << std::hex << screen.at(spot.x, spot.y).value_or(0);
        // The card itself: its light or dark panel, never the black of an
        // unblended transparent window.
        const int inside = brightness(screen.at(c.x + c.width - 24, c.y + 20));
        // The sample is taken near the card's top right. The limits are averages per channel, 200
        // for a light card and 20 for a dark one; black sums to 0 and fails both.
        if (scheme == VKColorScheme::light)
            EXPECT_GT(inside, 3 * 200) << "a light card";
        else
            EXPECT_GT(inside, 3 * 20) << "a dark card, not black";

        // The parent is out of reach: its button takes no click, the dialog
        // keeps the keyboard.
        double bx = 0, by = 0;
        ASSERT_TRUE(qmtest::gtk::screenCenter(button, &bx, &by));
        qmtest::gtk::clickAt(bx, by);
        pump();
        // The count is compared after pumping, so that a click that did get through would have
        // been delivered by now.
        EXPECT_EQ(clicks, 0) << "the parent took a click under a dialog";
        EXPECT_TRUE(pumpUntil([&] { return pg::isKey(panel); })) << "the dialog keeps the keyboard";
    };
    for (VKColorScheme scheme : {VKColorScheme::light, VKColorScheme::dark}) {
        SCOPED_TRACE(scheme == VKColorScheme::light ? "light" : "dark");
        // The modal run below is given no scheme; it takes it from the parent's appearance, so
        // this has to be set before either dialog shows.
        pg::setAppearance(parent, scheme == VKColorScheme::dark ? pg::Appearance::dark
                                                                : pg::Appearance::light);
        {
            SCOPED_TRACE("hosted over the parent");
            auto host = VKDialogHost::make();
            Answers a;
            host->show(VKDialogContent("Open a folder to use this tool", "Choose a folder first."),
                       VKMenuStyle::drovix(), scheme, parent, a.callback());
            check(host->panel(), scheme);
            EXPECT_EQ(host->dim(), nullptr) << "no dim window where the display cannot blend";
            host->close();
            pump();
        }
        {
            SCOPED_TRACE("modal run over the parent");
            ASSERT_TRUE(pumpUntil([&] { return pg::isKey(parent); }));
            bool shown = false;
            // runModal does not return until the dialog is answered, so the checks run from this
            // hook while it shows. The Escape at the end is what lets the run finish.
            VKDialog::setShownHook([&](GtkWindow* panel) {
                shown = true;
                check(panel, scheme);
                cardIn(panel)->model().handleKey(VKDialogCardModel::Key::escape);
            });
            const VKDialogContent upToDate("Check for Updates", "You are up to date.");
            EXPECT_EQ(VKDialog::runModal(upToDate, VKMenuStyle::drovix(), parent), R::canceled());
            // The hook refers to locals of this block by reference and must be cleared before they
            // go.
            VKDialog::setShownHook(nullptr);
            EXPECT_TRUE(shown);
        }
        EXPECT_TRUE(pumpUntil([&] { return pg::isKey(parent); })) << "the parent is key again";
        // Out of reach only while a dialog shows.
        double bx = 0, by = 0;
        ASSERT_TRUE(qmtest::gtk::screenCenter(button, &bx, &by));
        // The count is taken just before the click, so the check asks for exactly one more.
        const int before = clicks;
        qmtest::gtk::clickAt(bx, by);
        EXPECT_TRUE(pumpUntil([&] { return clicks == before + 1; }))
            << "the parent takes clicks again";
        // The next round expects a count of 0 while its dialogs show, so the click just made is
        // taken off again.
        clicks = 0;
    }
    qmtest::gtk::destroy(parent);
}

// A dialog with a parent sits centred over it (a little above the middle),
// and is transient for it, which is what keeps it there under a window
// manager or a compositor: they place other new windows by their own rule,
// often at the screen's top-left corner. A modal run given no parent takes the
// key window as its parent; with no key window it sits over the screen.
TEST(VKDialogPlacementOnScreen, DialogWithAParentSitsCentredOverIt) {
    QM_REQUIRE_DISPLAY();
    if (!pg::canPlaceWindows())
        GTEST_SKIP() << "placement needs X11";
    GtkWindow *parent = parentWindow(kParentFrame);
    gtk_window_set_child(parent, gtk_label_new("The parent window, 800 \u00D7 500 at (300, 200)"));
    // Compares a panel with the window it should sit over. A null `over` stands for a dialog with
    // no window: the base stays empty, the centre is that of the screen area, and the panel must
    // be transient for nothing.
    auto check = [&](GtkWindow *panel, GtkWindow *over) {
        ASSERT_NE(panel, nullptr);
        auto frame = pg::frameOf(panel);
        ASSERT_TRUE(frame);
        VKRect area = VKDialogWindows::screenArea(over);
        std::optional<VKRect> base;
        if (over)
            base = toVK(kParentFrame);
        VKRect want =
            VKDialogPlacement::panelFrame(VKSize{frame->width, frame->height}, base, area);
        // Checked apart from the placement rule, so that an error in the rule's horizontal
        // centring would not agree with itself. Half a pixel is allowed because windows sit on
        // whole pixels.
        EXPECT_NEAR(frame->x + frame->width / 2, (base ? *base : area).midX(), 0.5)
            << "centred across";
        EXPECT_NEAR(frame->x, want.x, 0.5);
        EXPECT_NEAR(frame->y, want.y, 0.5);
        EXPECT_EQ(gtk_window_get_transient_for(panel), over);
    };
    // `given` is the parent passed to the run and `over` the window the dialog is expected to end
    // up on; they differ when the key window stands in.
    auto runOnce = [&](const VKDialogContent &content, GtkWindow *given, GtkWindow *over,
                       const char *shot = nullptr) {
        bool shown = false;
        VKDialog::setShownHook([&](GtkWindow *panel) {
            shown = true;
            check(panel, over);
            if (shot) {
                // Only a kept picture needs the panel key and drawn; the geometry has been checked
                // before.
                pumpUntil([&] { return pg::isKey(panel); });
                pump();
                keepScreen(shot);
            }
            cardIn(panel)->model().handleKey(VKDialogCardModel::Key::escape);
        });
        EXPECT_EQ(VKDialog::runModal(content, VKMenuStyle::drovix(), given), R::canceled());
        VKDialog::setShownHook(nullptr);
        // Without this the run could end with no hook call, and none of the checks inside would
        // have been made.
        EXPECT_TRUE(shown);
    };
    const std::string dontAsk = " and Don\u2019t Ask Again";
    const VKDialogContent rotate("Rotate page 1 in \u201CLease.pdf\u201D?", "", "Rotate", "Cancel",
                                 false, true, std::nullopt, "Rotate" + dontAsk);
    const VKDialogContent trash("Move \u201CLease.pdf\u201D to the Trash?", "", "Move to Trash",
                                "Cancel", true);
    const VKDialogContent redacted(
        "Save \u201CLease (redacted).pdf\u201D?", "Your original file is untouched.",
        "Save Redacted Copy", "Cancel", false, true, std::nullopt, "Save Redacted Copy" + dontAsk);
    {
        SCOPED_TRACE("modal run over its parent");
        runOnce(rotate, parent, parent, "screen-rotate-over-parent.png");
    }
    {
        SCOPED_TRACE("modal run without a parent, a window key");
        // With no parent given the run looks for the key window, so the parent must have key
        // status back from the previous dialog first.
        ASSERT_TRUE(pumpUntil([&] { return pg::isKey(parent); }));
        runOnce(redacted, nullptr, parent, "screen-redacted-copy-no-parent-given.png");
    }
    {
        SCOPED_TRACE("hosted over a window");
        auto host = VKDialogHost::make();
        Answers a;
        host->show(trash, VKMenuStyle::drovix(), VKColorScheme::light, parent, a.callback());
        pump();
        // A hosted dialog does not block, so it can be checked directly, without the hook.
        check(host->panel(), parent);
        host->close();
        pump();
    }
    {
        SCOPED_TRACE("modal run without a parent, no window key");
        // Hiding the only window leaves none key, so the dialog has nothing to sit over and falls
        // back to the screen.
        gtk_widget_set_visible(GTK_WIDGET(parent), FALSE);
        pump();
        runOnce(trash, nullptr, nullptr);
    }
    qmtest::gtk::destroy(parent);
}

TEST(VKDialogHost, AnswerArrivesOnceAfterTheWindowsAreGone) {
    QM_REQUIRE_INPUT();
    GtkWindow* parent = parentWindow(kParentFrame);
    auto host = VKDialogHost::make();
    std::vector<R> results;
    bool goneFirst = false;
    host->show(VKDialogContent("Rename", "", "Rename", "Cancel", false, false,
                               VKDialogContent::Field{"Name", "a.pdf"}),
               VKMenuStyle::drovix(), VKColorScheme::light, parent, [&](R r) {
                   // Read inside the callback, since the order is the point: by the time the
                   // answer arrives, the panel and the dim window must already be gone, so an
                   // owner can open something new from here.
                   goneFirst = !host->showing() && host->dim() == nullptr;
                   results.push_back(std::move(r));
               });
    ASSERT_TRUE(pumpUntil([&] { return pg::isKey(host->panel()); }));
    qmtest::gtk::typeText("b");
    qmtest::gtk::pressKey(GDK_KEY_Return);
    // The dialog is gone after the Return; this key must not bring a second result.
    qmtest::gtk::pressKey(GDK_KEY_Escape);
    ASSERT_EQ(results.size(), 1u);
    // The typed letter lands behind the initial text, so "a.pdf" becomes "a.pdfb".
    EXPECT_EQ(results[0], R::confirmed("a.pdfb"));
    EXPECT_TRUE(goneFirst);
    EXPECT_TRUE(pumpUntil([&] { return pg::isKey(parent); })) << "the parent is key again";
    qmtest::gtk::destroy(parent);
}

TEST(VKDialogHost, ClosingTheParentCancelsOnce) {
    QM_REQUIRE_DISPLAY();
    for (bool viaCloseRequest : {true, false}) {
        SCOPED_TRACE(viaCloseRequest ? "close request" : "destroyed");
        GtkWindow* parent = parentWindow(kParentFrame);
        auto host = VKDialogHost::make();
        Answers a;
        host->show(VKDialogContent("Leave?"), VKMenuStyle::drovix(), VKColorScheme::light, parent,
                   a.callback());
        pump();
        // gtk_window_close asks through the close request, which a handler may see first;
        // gtk_window_destroy takes the window away without asking. The dialog has to notice both.
        if (viaCloseRequest)
            gtk_window_close(parent);
        else
            gtk_window_destroy(parent);
        pump();
        ASSERT_EQ(a.results.size(), 1u);
        EXPECT_EQ(a.results[0], R::canceled());
        EXPECT_FALSE(host->showing());
        // The host has already let go of its dialog, so closing it again must be harmless and
        // silent.
        host->close();
        EXPECT_EQ(a.results.size(), 1u);
    }
}

TEST(VKDialogHost, ShowingAgainDropsTheFirstDialogUnreported) {
    QM_REQUIRE_INPUT();
    GtkWindow* parent = parentWindow(kParentFrame);
    auto host = VKDialogHost::make();
    Answers first, second;
    host->show(VKDialogContent("One"), VKMenuStyle::drovix(), VKColorScheme::light, parent,
               first.callback());
    // Shown with no close() in between. The dark scheme tells this dialog from the first one,
    // which was light.
    host->show(VKDialogContent("Two"), VKMenuStyle::drovix(), VKColorScheme::dark, parent,
               second.callback());
    ASSERT_TRUE(pumpUntil([&] { return pg::isKey(host->panel()); }));
    EXPECT_EQ(cardIn(host->panel())->environment().colorScheme, VKColorScheme::dark);
    qmtest::gtk::pressKey(GDK_KEY_Escape);
    // The replaced dialog's callback stays unused, even after the second one has been answered.
    EXPECT_TRUE(first.results.empty());
    ASSERT_EQ(second.results.size(), 1u);
    EXPECT_EQ(second.results[0], R::canceled());
    qmtest::gtk::destroy(parent);
}

TEST(VKDialogPresenter, FlagShowsAndHidesAndAnswersClearIt) {
    QM_REQUIRE_INPUT();
    // Built by hand rather than with parentWindow(), which would put it on screen at once; the
    // first step needs an anchor that is not showing yet.
    GtkWindow* parent = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(parent, FALSE);
    GtkWidget* button = gtk_button_new_with_label("Anchor");
    gtk_window_set_child(parent, button);
    std::vector<std::pair<bool, R>> seen; // isPresented at the time of the answer, the answer
    // The answer callback needs the presenter it is passed to, which does not exist yet at that
    // point. The pointer is filled in right after construction, before any dialog can answer.
    VKDialogPresenter* presenterPtr = nullptr;
    VKDialogPresenter presenter(button, VKDialogContent("Discard changes?", "", "Discard",
                                                       "Cancel", true),
                                [&](R r) { seen.emplace_back(presenterPtr->isPresented(), r); });
    presenterPtr = &presenter;
    // Set before the anchor is on screen: shows once it is.
    presenter.setPresented(true);
    // The flag is set but there is no window to show over, so the request has to wait.
    EXPECT_FALSE(presenter.host().showing());
    pg::setFrame(parent, kParentFrame);
    pg::makeKey(parent);
    ASSERT_TRUE(pumpUntil([&] { return presenter.host().showing(); }));
    ASSERT_TRUE(pumpUntil([&] { return pg::isKey(presenter.host().panel()); }));

    // Clearing the flag takes the dialog down the way code does, not the way a person does, so no
    // answer follows.
    presenter.setPresented(false);
    pump();
    EXPECT_FALSE(presenter.host().showing());
    EXPECT_TRUE(seen.empty()) << "clearing the flag reports nothing";

    // Changed while nothing shows, so the next dialog must be built from the new content and not
    // from the first one.
    presenter.setContent(VKDialogContent("Changed"));
    presenter.setPresented(true);
    ASSERT_TRUE(pumpUntil([&] { return pg::isKey(presenter.host().panel()); }));
    EXPECT_EQ(cardIn(presenter.host().panel())->model().content().title, "Changed");
    qmtest::gtk::pressKey(GDK_KEY_Return);
    ASSERT_EQ(seen.size(), 1u);
    // An owner that sets the flag again from within its callback relies on this order; clearing it
    // afterwards would undo that.
    EXPECT_FALSE(seen[0].first) << "the flag is cleared before the answer arrives";
    EXPECT_EQ(seen[0].second, R::confirmed(std::nullopt));
    EXPECT_FALSE(presenter.isPresented());
    qmtest::gtk::destroy(parent);
}

TEST(VKDialogRunModal, ReturnsEachResultUnchanged) {
    QM_REQUIRE_INPUT();
    GtkWindow* parent = parentWindow(kParentFrame);
    const VKDialogContent::Field field{"Name", "n"};
    // `act` runs while the dialog shows and answers it with a real click or key; `want` is what
    // runModal has to return for it.
    struct Case {
        const char* name;
        VKDialogContent content;
        std::function<void(VKDialogCard*)> act;
        R want;
    } cases[] = {
        {"confirm with text", VKDialogContent("A", "", "OK", "Cancel", false, false, field),
         [](VKDialogCard* c) { clickButton(c, Slot::confirm); }, R::confirmed("n")},
        {"alternate with text",
         VKDialogContent("A", "", "OK", "Cancel", false, false, field, "Other"),
         [](VKDialogCard* c) { clickButton(c, Slot::alternate); }, R::alternate("n")},
        {"alternate without text",
         VKDialogContent("A", "", "OK", "Cancel", true, false, std::nullopt, "Other"),
         [](VKDialogCard* c) { clickButton(c, Slot::alternate); }, R::alternate(std::nullopt)},
        {"confirm without text", VKDialogContent("A"),
         [](VKDialogCard*) { qmtest::gtk::pressKey(GDK_KEY_Return); }, R::confirmed(std::nullopt)},
        {"canceled", VKDialogContent("A", "", "OK", "Cancel", false, false, field),
         [](VKDialogCard* c) { clickButton(c, Slot::cancel); }, R::canceled()},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        GtkWindow* shown = nullptr;
        VKDialog::setShownHook([&](GtkWindow* panel) {
            shown = panel;
            // The clicks and keys in `act` are real input, so they wait until the panel is key and
            // drawn.
            pumpUntil([&] { return pg::isKey(panel); });
            pump();
            c.act(cardIn(panel));
        });
        R got = VKDialog::runModal(c.content, VKMenuStyle::drovix(), parent);
        EXPECT_EQ(got, c.want);
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(pumpUntil([&] { return pg::isKey(parent); })) << "the parent is key again";
        // Only the parent is left: the panel and the dim window are gone.
        GListModel* tops = gtk_window_get_toplevels();
        // Only visible windows count, as a closed one may stay in the list for a while. Each item
        // comes with a reference that is dropped after the look.
        int visible = 0;
        for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
            auto* w = GTK_WIDGET(g_list_model_get_item(tops, i));
            if (gtk_widget_get_visible(w)) ++visible;
            g_object_unref(w);
        }
        EXPECT_EQ(visible, 1);
    }
    VKDialog::setShownHook(nullptr);
    qmtest::gtk::destroy(parent);
}

TEST(VKDialogRunModal, ClosingTheParentEndsWithCanceled) {
    QM_REQUIRE_DISPLAY();
    GtkWindow* parent = parentWindow(kParentFrame);
    // The close below destroys the window; this extra reference keeps the pointer valid until the
    // test lets go of it.
    g_object_ref(parent);
    VKDialog::setShownHook([&](GtkWindow*) {
        // Queued instead of called here, so the parent closes from the main loop once the hook has
        // returned, while the dialog is waiting for its answer.
        g_idle_add(+[](gpointer p) {
            gtk_window_close(GTK_WINDOW(p));
            return G_SOURCE_REMOVE;
        }, parent);
    });
    R got = VKDialog::runModal(VKDialogContent("Single", "", "OK", std::nullopt), VKMenuStyle::drovix(), parent);
    VKDialog::setShownHook(nullptr);
    // A box with a single button turns Escape into a confirmation. A parent that goes away is no
    // consent, so the result is canceled here too.
    EXPECT_EQ(got, R::canceled()) << "even a box whose Escape would confirm";
    g_object_unref(parent);
    pump();
}

TEST(VKDialogRunModal, AnUnansweredBoxClosesWhenItsTimeIsUpAndAnAnswerComesFirst) {
    QM_REQUIRE_DISPLAY();
    VKDialogContent question("Install now?", "", "Install and Relaunch", std::string("Later"));
    question.closesAfter = 0.2;
    GtkWindow* shownPanel = nullptr;
    // The hook only notes the panel and answers nothing, so the run can end through its time limit
    // alone.
    VKDialog::setShownHook([&](GtkWindow* panel) { shownPanel = panel; });
    EXPECT_EQ(VKDialog::runModal(question, VKMenuStyle::drovix(), nullptr), R::canceled())
        << "nobody answered: the box went as cancelled";
    ASSERT_NE(shownPanel, nullptr);
    pump();
    GList* toplevels = gtk_window_list_toplevels();
    // The panel may be freed by now, so its address is only compared with the list and never
    // followed.
    EXPECT_EQ(g_list_find(toplevels, shownPanel), nullptr) << "and it is off the screen";
    g_list_free(toplevels);

    // An answer before the time is up stands, and the expiry does not reach a later box.
    question.closesAfter = 0.3;
    // Answers at once, well inside the 0.3 seconds, so the expiry is still ahead when this run
    // ends.
    VKDialog::setShownHook([&](GtkWindow* panel) {
        cardIn(panel)->model().handleKey(VKDialogCardModel::Key::returnKey);
    });
    EXPECT_EQ(VKDialog::runModal(question, VKMenuStyle::drovix(), nullptr).kind, R::Kind::confirmed);
    VKDialogContent plain("Single", "", "OK", std::nullopt);
    bool answered = false;
    VKDialog::setShownHook([&](GtkWindow* panel) {
        // Waits 600 ms, twice the earlier box's 0.3 seconds. An expiry left over from that box
        // would strike at about 300 ms and turn this run into a canceled one.
        g_timeout_add(600, +[](gpointer card) {
            static_cast<VKDialogCard*>(card)->model().handleKey(VKDialogCardModel::Key::returnKey);
            return G_SOURCE_REMOVE;
        }, cardIn(panel));
    });
    answered = VKDialog::runModal(plain, VKMenuStyle::drovix(), nullptr).kind == R::Kind::confirmed;
    VKDialog::setShownHook(nullptr);
    EXPECT_TRUE(answered) << "a box without a time waits for its answer";
    pump();
}

TEST(VKDialogRunModal, SchemeFollowsTheParentOrTheApplication) {
    QM_REQUIRE_DISPLAY();
    // The application's appearance, as the desktop's style manager reports it.
    struct Look : platform::Appearance {
        bool dark = false;
        bool isDark() const override { return dark; }
    };
    auto look = std::make_shared<Look>();
    platform::setAppearance(look);
    GtkWindow* parent = parentWindow(kParentFrame);
    // The parent's own appearance wins over the application's, as the first two rows show by
    // setting them against each other. With none on the parent, the application's decides, whether
    // a parent is given or not.
    struct Case {
        std::optional<pg::Appearance> parentLook;
        bool appDark;
        bool withParent;
        VKColorScheme want;
    } cases[] = {
        {pg::Appearance::dark, false, true, VKColorScheme::dark},
        {pg::Appearance::light, true, true, VKColorScheme::light},
        {std::nullopt, true, true, VKColorScheme::dark},
        {std::nullopt, true, false, VKColorScheme::dark},
        {std::nullopt, false, false, VKColorScheme::light},
    };
    for (const Case& c : cases) {
        // An empty value takes the parent's own appearance off again, so a row does not inherit
        // the previous one's.
        pg::setAppearance(parent, c.parentLook);
        look->dark = c.appDark;
        std::optional<VKColorScheme> seen;
        std::optional<pg::Rect> panelFrame;
        VKDialog::setShownHook([&](GtkWindow* panel) {
            // Read before the Escape below, while the card still exists.
            seen = cardIn(panel)->environment().colorScheme;
            panelFrame = pg::frameOf(panel);
            cardIn(panel)->model().handleKey(VKDialogCardModel::Key::escape);
        });
        pumpUntil([&] { return pg::isKey(parent); }); // the key window stands in for no parent
        R got = VKDialog::runModal(VKDialogContent("Look"), VKMenuStyle::drovix(),
                                   c.withParent ? parent : nullptr);
        EXPECT_EQ(got, R::canceled());
        EXPECT_EQ(seen, c.want);
        // A panel 544 wide would have to start at 300 + 400 - 272 = 428.
        if (!c.withParent && pg::canPlaceWindows() && panelFrame) {
            // Over the key window (the parent window here): centred across it.
            EXPECT_DOUBLE_EQ(panelFrame->x, kParentFrame.x + kParentFrame.width / 2 -
                                                std::round(panelFrame->width / 2));
        }
    }
    VKDialog::setShownHook(nullptr);
    // The appearance is shared by the whole process; left in place it would colour the tests that
    // follow.
    platform::setAppearance(nullptr);
    qmtest::gtk::destroy(parent);
}

TEST(VKDialogRunModal, OtherWindowsTakeNoInputWhileItRuns) {
    QM_REQUIRE_INPUT();
    GtkWindow* parent = parentWindow(kParentFrame);
    GtkWindow* other = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(other, FALSE);
    GtkWidget* button = gtk_button_new_with_label("Elsewhere");
    gtk_window_set_child(other, button);
    // Starts at x 1200, to the right of the parent's edge at 1100, so neither the parent nor a
    // dialog centred over it covers the button.
    pg::setFrame(other, {1200, 20, 300, 120});
    gtk_window_present(other);
    pumpUntil([&] { return gtk_widget_get_mapped(button); });
    int clicks = 0;
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer n) { ++*static_cast<int*>(n); }),
                     &clicks);
    double bx = 0, by = 0;
    pump();
    // The button fills its 300 by 120 window, so (150, 60) is its middle. The screen point is
    // worked out once and used for all three clicks.
    ASSERT_TRUE(qmtest::gtk::rootPoint(button, 150, 60, &bx, &by));
    qmtest::gtk::clickAt(bx, by);
    // Proves that the point hits the button; without it, a click that missed would look like a
    // blocked one later.
    ASSERT_EQ(clicks, 1) << "the button takes clicks before the dialog runs";

    VKDialog::setShownHook([&](GtkWindow* panel) {
        pumpUntil([&] { return pg::isKey(panel); });
        // The same click as before, now during the run; the count has to stay at 1.
        qmtest::gtk::clickAt(bx, by);
        EXPECT_EQ(clicks, 1) << "blocked while the dialog runs";
        qmtest::gtk::pressKey(GDK_KEY_Escape);
    });
    EXPECT_EQ(VKDialog::runModal(VKDialogContent("Wait"), VKMenuStyle::drovix(), parent), R::canceled());
    VKDialog::setShownHook(nullptr);
    // The count goes from 1 to 2: this click counts, and the blocked one was dropped and not
    // delivered late.
    qmtest::gtk::clickAt(bx, by);
    EXPECT_EQ(clicks, 2) << "and takes clicks again afterwards";
    qmtest::gtk::destroy(other);
    qmtest::gtk::destroy(parent);
}
