/*
 * Builds the update card as an Adwaita window and turns its buttons, keys and checkbox into calls
 * on VKUpdateExperience. present asks the rules for content, builds the window, registers takeDown
 * as the way to close it, then looks for a host window and either attaches the card to it or shows
 * it alone. User actions do not destroy the window here: they go to the rules, and the window goes
 * when the registered closer runs. The window owns its Card; current only points at the one
 * showing and tells callbacks whether their card still counts.
 */
#include "app/update/ui/VKUpdateCardPanel.h"

#include "app/update/VKUpdateCard.h"
#include "app/update/VKUpdateInk.h"
#include "app/update/VKUpdatePrimaryButtonStyle.h"
#include "app/update/ui/GtkUpdateDesktop.h"
#include "app/update/ui/VKUpdateCss.h"

#include "menukit/VKDialogPlacement.h"
#include "menukit/ui/VKDialogWindows.h"
#include "platform/gtk/GioDefaultApps.h"
#include "platform/gtk/Windows.h"

#include <adwaita.h>
#include <gdk/x11/gdkx.h>

#include <cmath>
#include <memory>
#include <optional>
#include <utility>

namespace pg = platform::gtk;

namespace VKUpdateCardPanel {

namespace {

inline constexpr int kCardWidth = 380;
inline constexpr int kPadSide = 32;
inline constexpr int kPadTop = 28;
inline constexpr int kPadBottom = 24;
inline constexpr int kIconSize = 64;

// The %...% marks are placeholders that loadCss fills with colours. The dark rules apply through
// the window class that applyAppearance adds and removes, so a theme change needs no new style
// sheet.
const char *const kCardCss = R"(
window.vk-update-card { border-radius: 12px; }
.vk-update-card-title { font-size: 20px; font-weight: 600; }
.vk-update-card-notes { font-size: 12.5px; color: %INK_LIGHT%; }
window.vk-update-dark .vk-update-card-notes { color: %INK_DARK%; }
.vk-update-card-link { font-size: 12px; padding: 0 4px; min-height: 0; }
.vk-update-card-silent label { font-size: 11.5px; color: %INK_LIGHT%; }
window.vk-update-dark .vk-update-card-silent label { color: %INK_DARK%; }
.vk-update-card-buttons button { padding: 7px 18px; border-radius: 9999px; }
.vk-update-card-buttons button.vk-update-primary { color: white; font-size: 13px;
  font-weight: 600; background-image: none; background-color: %FILL%; box-shadow: none; }
.vk-update-card-buttons button.vk-update-primary:active { background-color: %FILL_PRESSED%; }
)";

// The shown card's state; owned by its window.
struct Card {
    VKUpdateCardContent content;
    // The window owns this struct, not the other way round: the Card is deleted with the window's
    // object data.
    GtkWindow *window = nullptr;
    // Borrowed, with no reference held; null when the card was shown without a host.
    GtkWindow *host = nullptr;
    GtkWidget *updateNow = nullptr;
    std::unique_ptr<pg::WindowWatch> hostWatch;
    // Handler id on the shared style manager; 0 means nothing is connected.
    gulong darkHandler = 0;
};

// Not an owner. It is cleared before the window is destroyed, so a callback that finds another
// value here knows its card is already on the way out.
Card *current = nullptr;

// A function-local static, so the opener is constructed at first use. An empty function means the
// default route in openLink.
std::function<void(const std::string &)> &linkOpener() {
    static std::function<void(const std::string &)> opener;
    return opener;
}

void openLink(const std::string &address) {
    if (linkOpener()) {
        linkOpener()(address);
        return;
    }
    if (auto apps = pg::makeGioDefaultApps())
        apps->open(address, [](std::optional<std::string>) {});
}

// A window that is not realized has no surface yet and counts as not minimised.
bool isMinimized(GtkWindow *window) {
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface && GDK_IS_TOPLEVEL(surface) &&
           (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
}

// A visible toplevel that is a dialog of `window` (transient for it).
bool hasDialogUp(GtkWindow *window) {
    bool found = false;
    GListModel *list = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(list); i < n && !found; ++i) {
        // g_list_model_get_item hands over a reference, so each item is released below, after the
        // last use of it in the loop.
        auto *other = GTK_WINDOW(g_list_model_get_item(list, i));
        found = other != window && gtk_widget_get_visible(GTK_WIDGET(other)) &&
                gtk_window_get_transient_for(other) == window;
        g_object_unref(other);
    }
    return found;
}

// Dialogs fail because they are transient for something, and a window with a visible dialog fails
// too. With a single document window and its open dialog neither qualifies, so the card is shown
// without a host. The card's own window is already marked when this runs and cannot be chosen.
bool canHost(GtkWindow *window) {
    GtkWidget *widget = GTK_WIDGET(window);
    return !g_object_get_data(G_OBJECT(window), kUpdateCardWindowKey) &&
           !g_object_get_data(G_OBJECT(window), "qm-panel") &&
           !gtk_window_get_transient_for(window) && gtk_widget_get_visible(widget) &&
           gtk_widget_get_mapped(widget) && gtk_window_get_decorated(window) &&
           !isMinimized(window) && !hasDialogUp(window);
}

// The window in front when it can host, else the first one in the
// application's list that can.
GtkWindow *findHost() {
    GtkWindow *first = nullptr;
    GtkWindow *active = nullptr;
    GListModel *list = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(list); i < n; ++i) {
        auto *window = GTK_WINDOW(g_list_model_get_item(list, i));
        if (canHost(window)) {
            if (!first)
                first = window;
            if (!active && gtk_window_is_active(window))
                active = window;
        }
        g_object_unref(window); // the toolkit keeps its toplevels
    }
    return active ? active : first;
}

void loadCss(const VKColor &accent) {
    // Both button fills come from the accent the rules supplied with the content. The closing
    // percent sign keeps "%FILL%" from matching inside "%FILL_PRESSED%".
    const VKUpdatePrimaryButtonStyle style{accent};
    std::string css = kCardCss;
    VKUpdateCss::substitute(css, "%INK_LIGHT%", VKUpdateCss::rgba(VKUpdateInk::secondary(false)));
    VKUpdateCss::substitute(css, "%INK_DARK%", VKUpdateCss::rgba(VKUpdateInk::secondary(true)));
    VKUpdateCss::substitute(css, "%FILL%", VKUpdateCss::rgba(style.paintedFill(false)));
    VKUpdateCss::substitute(css, "%FILL_PRESSED%", VKUpdateCss::rgba(style.paintedFill(true)));
    VKUpdateCss::load("card", css);
}

// Works out the card's frame from its content, the host's frame and the screen area. It runs once
// before the card is shown and again from the host watch, so it measures afresh and keeps no
// earlier position.
void place(Card &card) {
    GtkWidget *child = gtk_window_get_child(card.window);
    int minW = 0, natW = 0, minH = 0, natH = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &minW, &natW, nullptr, nullptr);
    // The labels wrap, so the height depends on the width and has to be measured for the natural
    // width found just above.
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, natW, &minH, &natH, nullptr, nullptr);
    const VKRect area = VKDialogWindows::screenArea(card.host);
    const VKSize size = VKDialogPlacement::panelSize(VKSize{double(natW), double(natH)}, area);
    // Stays empty without a host, or when the host's frame cannot be read; panelFrame then gets no
    // parent to place the card over.
    std::optional<VKRect> parent;
    if (card.host)
        if (auto f = pg::frameOf(card.host))
            parent = VKRect{f->x, f->y, f->width, f->height};
    const VKRect frame = VKDialogPlacement::panelFrame(size, parent, area);
    // The height is rounded up, so 301.2 becomes 302 and the content does not lose its last
    // fraction of a pixel.
    pg::setFrame(card.window, pg::Rect{frame.x, frame.y, frame.width, std::ceil(frame.height)});
}

void applyAppearance(Card &card) {
    if (adw_style_manager_get_dark(adw_style_manager_get_default()))
        gtk_widget_add_css_class(GTK_WIDGET(card.window), "vk-update-dark");
    else
        gtk_widget_remove_css_class(GTK_WIDGET(card.window), "vk-update-dark");
}

// Takes the card's window away; the rules have already forgotten it. The
// host gets the keyboard back unless it is going away itself.
void takeDown(Card *card, bool giveKeyBack = true) {
    if (current != card)
        return;
    // Cleared before the window is destroyed: onDestroy runs inside gtk_window_destroy and would
    // otherwise take this for an outside destruction and call cardGone.
    current = nullptr;
    // Copied now, because the card is freed before the host is used again below.
    GtkWindow *host = card->host;
    card->hostWatch.reset();
    // The host is released from the modal card first, so it can take input again by the time it is
    // given the keyboard.
    gtk_window_set_modal(card->window, FALSE);
    gtk_window_set_transient_for(card->window, nullptr);
    gtk_window_destroy(card->window); // frees the card
    if (giveKeyBack && host && !gtk_widget_in_destruction(GTK_WIDGET(host)))
        pg::makeKey(host);
}

// Runs for each way the window can end. The style manager outlives the window, so its handler must
// be disconnected here or a later theme change would reach a freed Card.
void onDestroy(GtkWidget *, gpointer data) {
    auto *card = static_cast<Card *>(data);
    if (card->darkHandler)
        g_signal_handler_disconnect(adw_style_manager_get_default(), card->darkHandler);
    card->darkHandler = 0;
    card->hostWatch.reset();
    if (current == card) {
        // Destroyed from outside (the application is going away).
        current = nullptr;
        VKUpdateExperience::cardGone();
    }
}

// TRUE stops GTK's default handler, which would destroy the window at once. The request goes to
// the rules as "Later" instead.
gboolean onCloseRequest(GtkWindow *, gpointer) {
    VKUpdateExperience::cardLater();
    return TRUE;
}

// Runs in the capture phase, before the focused widget sees the key, so Return means "Update Now"
// even with the focus on "Later" or the checkbox. Only Control is looked at among the modifiers:
// Shift+Return still counts as Return, while Ctrl+Return is passed on.
gboolean onKey(GtkEventControllerKey *, guint keyval, guint, GdkModifierType state, gpointer data) {
    auto *card = static_cast<Card *>(data);
    const bool control = state & GDK_CONTROL_MASK;
    if (!control &&
        (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter)) {
        VKUpdateExperience::cardUpdateNow(card->content);
        return TRUE;
    }
    // Escape is "Later"; a critical card has none, and Escape only closes
    // it: the same call, since Later does nothing but close.
    if (!control && keyval == GDK_KEY_Escape) {
        VKUpdateExperience::cardLater();
        return TRUE;
    }
    // Shift or Caps Lock changes the key value to the capital letter, so both are accepted.
    if (control && (keyval == GDK_KEY_w || keyval == GDK_KEY_W)) {
        VKUpdateExperience::dismissCard();
        return TRUE;
    }
    return FALSE;
}

// The callable is moved to the heap and belongs to the signal closure, whose destroy notify
// deletes it when the handler goes, at the latest with the button. Whatever it captures must live
// as long as the button.
template <class F> void onClicked(GtkWidget *button, F f) {
    auto *fn = new std::function<void()>(std::move(f));
    g_signal_connect_data(
        button, "clicked", G_CALLBACK(+[](GtkButton *, gpointer data) {
            (*static_cast<std::function<void()> *>(data))();
        }),
        fn, [](gpointer data, GClosure *) { delete static_cast<std::function<void()> *>(data); },
        GConnectFlags(0));
}

GtkWidget *label(const std::string &text, const char *cssClass) {
    GtkWidget *l = gtk_label_new(text.c_str());
    gtk_label_set_wrap(GTK_LABEL(l), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_justify(GTK_LABEL(l), GTK_JUSTIFY_CENTER);
    // A natural width of one character keeps long text from widening the card; the label instead
    // fills the width the column gives it and grows in height.
    gtk_label_set_max_width_chars(GTK_LABEL(l), 1); // wrap to the card's width
    gtk_widget_set_hexpand(l, TRUE);
    gtk_widget_add_css_class(l, cssClass);
    return l;
}

GtkWidget *buildContent(Card &card) {
    const VKUpdateCardContent &c = card.content;
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    // The column is 380 - 2 * 32 = 316 wide; the side margins bring the whole back to 380.
    gtk_widget_set_size_request(box, kCardWidth - 2 * kPadSide, -1);
    gtk_widget_set_margin_start(box, kPadSide);
    gtk_widget_set_margin_end(box, kPadSide);
    gtk_widget_set_margin_top(box, kPadTop);
    gtk_widget_set_margin_bottom(box, kPadBottom);

    if (const char *icon = gtk_window_get_default_icon_name()) {
        GtkWidget *image = gtk_image_new_from_icon_name(icon);
        gtk_image_set_pixel_size(GTK_IMAGE(image), kIconSize);
        gtk_widget_set_halign(image, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(box), image);
    }
    gtk_box_append(GTK_BOX(box), label(c.title, "vk-update-card-title"));
    gtk_box_append(GTK_BOX(box), label(c.notes, "vk-update-card-notes"));

    if (c.notesLink) {
        GtkWidget *link = gtk_link_button_new_with_label(c.notesLink->c_str(),
                                                         VKUpdateExperience::kCardSeeWhatsNew);
        gtk_widget_add_css_class(link, "vk-update-card-link");
        gtk_widget_set_halign(link, GTK_ALIGN_CENTER);
        g_signal_connect(link, "activate-link", G_CALLBACK(+[](GtkLinkButton *button, gpointer) {
                             openLink(gtk_link_button_get_uri(button));
                             // TRUE marks the link as handled, so GtkLinkButton does not also open
                             // the address itself.
                             return gboolean(TRUE);
                         }),
                         nullptr);
        gtk_box_append(GTK_BOX(box), link);
    }

    GtkWidget *silent = gtk_check_button_new_with_label(VKUpdateExperience::kCardSilentCheckbox);
    // Set before "toggled" is connected, so the starting value is not reported to the rules as a
    // user's change.
    gtk_check_button_set_active(GTK_CHECK_BUTTON(silent), c.silentFromNowOn);
    gtk_widget_add_css_class(silent, "vk-update-card-silent");
    gtk_widget_set_halign(silent, GTK_ALIGN_CENTER);
    // The text is the check button's own child, reached by position. The type check leaves the
    // button as it is if that child is not a label.
    if (GtkWidget *text = gtk_widget_get_last_child(silent); text && GTK_IS_LABEL(text)) {
        gtk_label_set_wrap(GTK_LABEL(text), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(text), 44);
    }
    g_signal_connect(silent, "toggled", G_CALLBACK(+[](GtkCheckButton *button, gpointer) {
                         VKUpdateExperience::cardSilentChanged(gtk_check_button_get_active(button));
                     }),
                     nullptr);
    gtk_box_append(GTK_BOX(box), silent);

    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_add_css_class(row, "vk-update-card-buttons");
    gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(row, 2);
    if (c.showsLater) {
        GtkWidget *later = gtk_button_new_with_label(VKUpdateExperience::kCardLater);
        onClicked(later, [] { VKUpdateExperience::cardLater(); });
        gtk_box_append(GTK_BOX(row), later);
    }
    card.updateNow = gtk_button_new_with_label(VKUpdateExperience::kCardUpdateNow);
    gtk_widget_add_css_class(card.updateNow, "vk-update-primary");
    // The button lives inside the window that owns the Card, so this pointer is valid for as long
    // as a click can arrive. The content is read at the click, not copied here.
    Card *self = &card;
    onClicked(card.updateNow, [self] { VKUpdateExperience::cardUpdateNow(self->content); });
    gtk_box_append(GTK_BOX(row), card.updateNow);
    gtk_box_append(GTK_BOX(box), row);
    return box;
}

// Shows the window without asking the window manager to focus it.
void showWithoutFocus(GtkWindow *window) {
    // Realizing creates the surface without mapping it. The user time has to be set in between,
    // since the window manager reads it when the window is mapped; on other display backends the
    // window is simply shown.
    gtk_widget_realize(GTK_WIDGET(window));
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface && GDK_IS_X11_SURFACE(surface))
        gdk_x11_surface_set_user_time(surface, 0); // "do not focus on map"
    gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
}

} // namespace

void present(const std::string &version, bool devPreview, bool relaunchOnly) {
    // Without a display nothing can show, and nothing is recorded as shown.
    if (!gdk_display_get_default())
        return;
    std::optional<VKUpdateCardContent> content =
        VKUpdateExperience::requestCard(version, devPreview, relaunchOnly);
    if (!content)
        return;
    // Needed before the first Adwaita widget or use of the style manager; repeated calls do
    // nothing.
    adw_init();
    loadCss(content->accent);

    auto *card = new Card;
    card->content = std::move(*content);
    card->window = GTK_WINDOW(adw_window_new());
    // From here the window owns the Card and deletes it when the window object is finalised. That
    // comes after "destroy", so onDestroy can still use it.
    g_object_set_data_full(G_OBJECT(card->window), "vk-update-card-state", card,
                           [](gpointer data) { delete static_cast<Card *>(data); });
    GtkUpdateDesktop::markCardWindow(card->window);
    gtk_window_set_title(card->window, card->content.title.c_str());
    gtk_window_set_resizable(card->window, FALSE);
    gtk_widget_add_css_class(GTK_WIDGET(card->window), "vk-update-card");
    adw_window_set_content(ADW_WINDOW(card->window), buildContent(*card));
    gtk_window_set_default_widget(card->window, card->updateNow);

    GtkEventController *keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onKey), card);
    gtk_widget_add_controller(GTK_WIDGET(card->window), keys);
    g_signal_connect(card->window, "close-request", G_CALLBACK(onCloseRequest), nullptr);
    g_signal_connect(card->window, "destroy", G_CALLBACK(onDestroy), card);
    pg::setCloseCommand(card->window, [] { VKUpdateExperience::dismissCard(); });

    card->darkHandler = g_signal_connect(adw_style_manager_get_default(), "notify::dark",
                                         G_CALLBACK(+[](GObject *, GParamSpec *, gpointer data) {
                                             applyAppearance(*static_cast<Card *>(data));
                                         }),
                                         card);
    // The signal reports only later changes, so the present theme is applied once by hand.
    applyAppearance(*card);

    // Set before the closer is handed over, because takeDown ignores a card that is not the
    // current one.
    current = card;
    VKUpdateExperience::cardOnScreen([card] { takeDown(card); });

    // Looked up only now that the card's window is marked and still hidden, so it is neither a
    // candidate nor taken for a dialog of one.
    card->host = findHost();
    if (card->host) {
        gtk_window_set_transient_for(card->window, card->host);
        gtk_window_set_modal(card->window, TRUE);
        card->hostWatch = std::make_unique<pg::WindowWatch>(
            card->host,
            [card] {
                // The host goes: the card goes with it, as a sheet does.
                if (current != card)
                    return;
                // takeDown does not inform the rules, so they are told first.
                VKUpdateExperience::cardGone();
                takeDown(card, false);
            },
            [card] {
                if (current == card)
                    place(*card);
            });
        place(*card);
        pg::makeKey(card->window);
    } else {
        place(*card);
        showWithoutFocus(card->window);
    }
}

GtkWindow *window() {
    return current ? current->window : nullptr;
}

// Also null while a card shows without a host; window() tells the two cases apart.
GtkWindow *host() {
    return current ? current->host : nullptr;
}

// Takes effect at the next click, even on a card already showing, since openLink looks the opener
// up each time.
void setLinkOpener(std::function<void(const std::string &)> opener) {
    linkOpener() = std::move(opener);
}

} // namespace VKUpdateCardPanel
