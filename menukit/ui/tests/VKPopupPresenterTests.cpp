// The popup presenter on screen: placement, one popup at a time, tokens and
// every close reason.
#include "UiTestUtil.h"

#include "menukit/VKPopupPlacement.h"
#include "menukit/ui/VKDialogWindows.h"
#include "menukit/ui/VKPopupPresenter.h"

using namespace kittest;
namespace pg = platform::gtk;
using C = VKPopupClose;

namespace {

// Left, top, width and height: the parent covers x 300 to 1000, which leaves the second window of
// the click test, at x 1100, clear of it.
const pg::Rect kPopupParentFrame{300, 200, 700, 500};

// Collects close reasons in the order they arrive, across as many popups as share it. The callback
// holds a pointer to this object, so it must neither move nor go away while a popup can still
// report to it.
struct Closes {
    std::vector<C> reasons;
    VKPopupPresenter::OnClose callback() {
        return [this](C c) { reasons.push_back(c); };
    }
};

// A parent window holding one button, the anchor.
struct Parent {
    GtkWindow* window;
    GtkWidget* button;
    VKAnchor anchor;
    Parent(const pg::Rect& frame = kPopupParentFrame) {
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_decorated(window, FALSE);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        button = gtk_button_new_with_label("Anchor");
        // Without this the vertical box would stretch the button across its whole width; now it
        // stays at its requested 200. The two margins then put its top-left corner near (340, 240)
        // on screen for the default frame.
        gtk_widget_set_halign(button, GTK_ALIGN_START);
        gtk_widget_set_margin_start(button, 40);
        gtk_widget_set_margin_top(button, 40);
        gtk_widget_set_size_request(button, 200, 30);
        gtk_box_append(GTK_BOX(box), button);
        gtk_window_set_child(window, box);
        pg::setFrame(window, frame);
        pg::makeKey(window);
        // Key status arrives through the event loop, so the window has to settle before the anchor
        // is used; a popup opened earlier could see focus changes left over from the parent's own
        // start.
        pumpUntil([&] { return pg::isKey(window); });
        pump();
        anchor.setView(button);
    }
    ~Parent() {
        if (GTK_IS_WINDOW(window)) qmtest::gtk::destroy(window);
    }
};

// A drawing area paints nothing by itself, so the popup's own surface shows through it. The size
// request is what the panel's size is worked out from.
GtkWidget* content(int height = 120) {
    GtkWidget* w = gtk_drawing_area_new();
    gtk_widget_set_size_request(w, 150, height);
    return w;
}

// Opens a light popup and returns its token. The builder copies `height`, so it doesn't depend on
// this call's arguments staying alive. The 220 must match the one the placement test hands to
// VKPopupPlacement::frame.
int present(VKPopupPresenter& p, Parent& parent, Closes& closes, int height = 120) {
    return p.present(parent.anchor, VKMenuStyle::drovix(), VKColorScheme::light, 220,
                     closes.callback(), [height] { return content(height); });
}

} // namespace

TEST(VKPopupPresenter, PlacedAgainstTheAnchorAndFadesIn) {
    QM_REQUIRE_DISPLAY();
    if (!pg::canPlaceWindows()) GTEST_SKIP() << "placement needs X11";
    Blending blends(true); // the fade is for a display that blends
    Parent parent;
    VKPopupPresenter presenter;
    Closes closes;
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
    auto anchorRect = parent.anchor.screenRect();
    // Read before the popup opens, so the expected position comes from the anchor alone.
    ASSERT_TRUE(anchorRect);
    EXPECT_EQ(present(presenter, parent, closes), 1) << "the first token is 1";
    ASSERT_TRUE(presenter.panel());
    EXPECT_LT(gtk_widget_get_opacity(GTK_WIDGET(presenter.panel())), 1)
        << "starts transparent " << pg::prefersReducedMotion();
    // The wait ends only at exactly 1, so a fade that stopped just short of full opacity would
    // fail here.
    EXPECT_TRUE(pumpUntil([&] { return gtk_widget_get_opacity(GTK_WIDGET(presenter.panel())) == 1; }));
    EXPECT_TRUE(pumpUntil([&] { return pg::isKey(presenter.panel()); })) << "the panel takes the keys";
    auto frame = pg::frameOf(presenter.panel());
    ASSERT_TRUE(frame);
    const VKRect area = VKDialogWindows::screenArea(parent.window);
    // The content asks for 150 x 120 and the panel adds 48 each way, so the placement is given 198
    // x 168. Content size and the 48 must change together with `content` and the panel's margins.
    VKRect want = VKPopupPlacement::frame(*anchorRect, area, 220, {150 + 48, 120 + 48});
    EXPECT_NEAR(frame->x, want.x, 1);
    EXPECT_NEAR(frame->y, want.y, 1);
    EXPECT_NEAR(frame->width, want.width, 1);
    EXPECT_NEAR(frame->height, want.height, 1);
    // The surface starts 18 inside the panel's frame. If the button ends at y 270, the surface
    // starts at 276 and the frame at 258.
    EXPECT_NEAR(frame->y + 18, anchorRect->maxY() + 6, 1) << "the surface lies 6 below the anchor";
    presenter.dismiss(1);
    pump();

    // With animations off the panel shows at full opacity at once.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    present(presenter, parent, closes);
    // Read with no pumping in between, so full opacity must already be set when `present` returns.
    EXPECT_EQ(gtk_widget_get_opacity(GTK_WIDGET(presenter.panel())), 1);
    presenter.dismiss(presenter.currentToken());
    // The settings object is shared by the whole process, so the value is put back for the tests
    // that follow.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
}

// Without a compositor the room around the surface would show black and a
// fade would pass through black: there the panel shows at once, whole, and
// only its surface is on the screen.
TEST(VKPopupPresenter, WithoutCompositorOnlyTheSurfaceShows) {
    QM_REQUIRE_DISPLAY();
    if (!pg::canPlaceWindows()) GTEST_SKIP() << "placement needs X11";
    if (gdk_display_is_composited(gdk_display_get_default()))
        GTEST_SKIP() << "the display has a compositor";
    constexpr uint32_t kParentColour = 0xD98C40;
    Parent parent;
    // The same three bytes as kParentColour, scaled to 0..1; the pixel checks below compare the
    // screen with that constant, so both have to change together.
    pg::setBackground(parent.window, pg::Rgba{0xD9 / 255.0, 0x8C / 255.0, 0x40 / 255.0, 1});
    VKPopupPresenter presenter;
    Closes closes;
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
    present(presenter, parent, closes);
    ASSERT_TRUE(presenter.panel());
    EXPECT_EQ(gtk_widget_get_opacity(GTK_WIDGET(presenter.panel())), 1) << "no fade through black";
    ASSERT_TRUE(pumpUntil([&] { return pg::isKey(presenter.panel()); }));
    pump();
    auto frame = pg::frameOf(presenter.panel());
    ASSERT_TRUE(frame);
    const double room = VKPopupPlacement::kRoom;
    // The surface is the panel's frame less the room on all four sides, hence twice the room off
    // the width and height.
    const VKRect surface{frame->x + room, frame->y + room, frame->width - 2 * room,
                         frame->height - 2 * room};
    // The parent may need a few turns of the loop to repaint where the panel leaves it uncovered.
    // Each pass grabs the corner afresh, and the result isn't checked here because the spots below
    // report exactly what failed.
    pumpUntil([&] {
        ScreenPixels corner(int(frame->x), int(frame->y), 4, 4);
        return nearColour(corner.at(frame->x + 2, frame->y + 2), kParentColour);
    });
    ScreenPixels screen(int(frame->x), int(frame->y), int(frame->width), int(frame->height));
    // Points in screen coordinates that lie within the panel's frame but off its visible surface.
    // The last is inside the surface's rectangle, yet so near the corner that the rounding cuts it
    // away.
    struct Spot {
        const char* what;
        double x, y;
    } roomSpots[] = {
        {"the room's top-left corner", frame->x + 2, frame->y + 2},
        {"the room left of the surface", surface.x - 4, surface.midY()},
        {"the room below the surface", surface.midX(), surface.maxY() + 4},
        {"outside the surface's rounded corner", surface.x + 1, surface.y + 1},
    };
    for (const Spot& spot : roomSpots)
        EXPECT_TRUE(nearColour(screen.at(spot.x, spot.y), kParentColour))
            << spot.what << ": 0x" << std::hex << screen.at(spot.x, spot.y).value_or(0);
    // The horizontal middle, 3 below the top edge, keeps clear of the rounded corners.
    auto inside = screen.at(surface.midX(), surface.y + 3);
    ASSERT_TRUE(inside);
    // The three channels must add up to more than 600. Black gives 0 and the parent's colour 217 +
    // 140 + 64 = 421, so neither can pass for the light surface.
    EXPECT_GT(((*inside >> 16) & 0xFF) + ((*inside >> 8) & 0xFF) + (*inside & 0xFF), 3u * 200)
        << "the light surface, not black: 0x" << std::hex << *inside;
    presenter.dismiss(presenter.currentToken());
}

TEST(VKPopupPresenter, ReplacedFirstThenTheNewPanelWithTheNextToken) {
    QM_REQUIRE_DISPLAY();
    Parent parent;
    VKPopupPresenter presenter;
    Closes first, second;
    // Set by the second popup's builder: true only if the first owner had by then heard `replaced`
    // and nothing else. That pins the order: report the old popup's end, then build the new
    // content.
    bool panelGoneWhenHeard = false;
    int t1 = present(presenter, parent, first);
    int t2 = presenter.present(parent.anchor, VKMenuStyle::drovix(), VKColorScheme::dark, 220,
                               second.callback(), [&] {
                                   // Built after the first owner heard its reason.
                                   panelGoneWhenHeard = first.reasons == std::vector<C>{C::replaced};
                                   return content();
                               });
    EXPECT_EQ(t2, t1 + 1);
    EXPECT_TRUE(panelGoneWhenHeard);
    ASSERT_TRUE(presenter.panel());
    // The first owner's late dismissal carries a stale token: the new popup stays.
    presenter.dismiss(t1);
    EXPECT_TRUE(presenter.panel());
    EXPECT_TRUE(second.reasons.empty());
    presenter.dismiss(t2);
    EXPECT_FALSE(presenter.panel());
    EXPECT_EQ(second.reasons, std::vector<C>{C::dismissed});
    presenter.dismiss(t2);
    EXPECT_EQ(second.reasons.size(), 1u) << "a second dismissal does nothing";
    // Still just `replaced`: neither the stale dismissal nor the end of the second popup reached
    // the first owner.
    EXPECT_EQ(first.reasons.size(), 1u);
}

TEST(VKPopupPresenter, DismissalMakesTheParentKeyAgain) {
    QM_REQUIRE_DISPLAY();
    Parent parent;
    VKPopupPresenter presenter;
    Closes closes;
    int token = present(presenter, parent, closes);
    // The panel must really hold the keys first; otherwise the last check could pass on a parent
    // that had never lost them.
    ASSERT_TRUE(pumpUntil([&] { return pg::isKey(presenter.panel()); }));
    EXPECT_FALSE(pg::isKey(parent.window));
    presenter.dismiss(token);
    // Checked without pumping: the owner hears the reason inside `dismiss`, while the return of
    // focus below needs the event loop.
    EXPECT_EQ(closes.reasons, std::vector<C>{C::dismissed});
    EXPECT_TRUE(pumpUntil([&] { return pg::isKey(parent.window); }));
}

TEST(VKPopupPresenter, ClicksOutsideAndOnTheOwnField) {
    QM_REQUIRE_INPUT();
    Parent parent;
    VKPopupPresenter presenter;
    Closes closes;

    // A click on the control that opened it: ownField.
    present(presenter, parent, closes);
    ASSERT_TRUE(pumpUntil([&] { return pg::isKey(presenter.panel()); }));
    double x, y;
    // The middle of the 200 x 30 button, converted to the screen coordinates that `clickAt` takes.
    ASSERT_TRUE(qmtest::gtk::rootPoint(parent.button, 100, 15, &x, &y));
    qmtest::gtk::clickAt(x, y);
    pg::makeKey(parent.window); // the window manager's part: focus follows the click
    ASSERT_TRUE(pumpUntil([&] { return !closes.reasons.empty(); }));
    EXPECT_EQ(closes.reasons, std::vector<C>{C::ownField});
    EXPECT_FALSE(presenter.panel()) << "idle when the owner hears the reason";

    // A click in another window: outside; that window keeps key status.
    pg::makeKey(parent.window);
    pump();
    GtkWindow* other = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(other, FALSE);
    // Covers x 1100 to 1300 and y 200 to 400, so the click at (1200, 300) lands in its middle and
    // well away from parent and popup.
    pg::setFrame(other, pg::Rect{1100, 200, 200, 200});
    gtk_window_present(other);
    pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(other)); });
    present(presenter, parent, closes);
    ASSERT_TRUE(pumpUntil([&] { return pg::isKey(presenter.panel()); }));
    qmtest::gtk::clickAt(1200, 300);
    pg::makeKey(other); // the window manager's part: focus follows the click
    // The list still holds `ownField` from the first half, so the second reason brings it to two.
    ASSERT_TRUE(pumpUntil([&] { return closes.reasons.size() == 2; }));
    EXPECT_EQ(closes.reasons.back(), C::outside);
    // Gives a late focus change the chance to arrive before the check that none came.
    pump();
    EXPECT_FALSE(pg::isKey(parent.window)) << "the parent is not made key";
    qmtest::gtk::destroy(other);
}

TEST(VKPopupPresenter, ClosingTheParentEndsThePopup) {
    QM_REQUIRE_DISPLAY();
    Parent parent;
    VKPopupPresenter presenter;
    Closes closes;
    present(presenter, parent, closes);
    ASSERT_TRUE(presenter.panel());
    // Asks the window to close as its close button would; the popup must report `parentClosed`
    // rather than `dismissed` or `outside`.
    gtk_window_close(parent.window);
    pump();
    EXPECT_EQ(closes.reasons, std::vector<C>{C::parentClosed});
    EXPECT_FALSE(presenter.panel());
}

TEST(VKPopupPresenter, AnchorWithoutWindowAnswersAtOnce) {
    QM_REQUIRE_DISPLAY();
    VKPopupPresenter presenter;
    Closes closes;
    VKAnchor unplaced;
    // Sinking the floating reference makes this test the button's one owner, with no window around
    // it.
    GtkWidget* loose = g_object_ref_sink(gtk_button_new());
    unplaced.setView(loose);
    bool built = false;
    int t = presenter.present(unplaced, VKMenuStyle::drovix(), VKColorScheme::light, 220,
                              closes.callback(), [&] {
                                  built = true;
                                  return content();
                              });
    EXPECT_EQ(t, 1) << "a token is used up all the same";
    // No pumping comes before this, so the reason is delivered before `present` returns, and the
    // caller hears it before it knows the token.
    EXPECT_EQ(closes.reasons, std::vector<C>{C::dismissed});
    EXPECT_FALSE(built);
    EXPECT_FALSE(presenter.panel());
    // Drops the last strong reference; an anchor that held its own would still return the button
    // below.
    g_object_unref(loose);
    EXPECT_FALSE(unplaced.view()) << "the anchor holds its view weakly";
}
