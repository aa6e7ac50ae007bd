/*
 * Builds the composer as a GtkStack with a form page and, once the model has a code, a thank-you
 * page. Input flows from signal handlers into the FeedbackComposer model, and the model's change
 * callback runs View::sync(), which writes the model's state back to the widgets. The View struct
 * only borrows its widgets and is itself attached to the root widget, which deletes it when it
 * goes. The form must be built before the first sync(), because sync() writes to its widgets
 * without checking that they exist.
 */
#include "app/feedback/ui/FeedbackView.h"

#include "app/feedback/FeedbackComposer.h"
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackRewards.h"
#include "app/feedback/ui/FeedbackKitStyle.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

// The intents' symbols, as the desktop theme's symbolic icons (one set for
// every surface of the kit).
const char *intentIcon(FeedbackIntent intent) {
    // praise breaks out to the final return, which also gives a value outside the enum an icon.
    // With no default label, a compiler can warn when a new intent is left out here.
    switch (intent) {
    case FeedbackIntent::idea:
        return FeedbackKitStyle::kIdeaIcon;
    case FeedbackIntent::bug:
        return FeedbackKitStyle::kBugIcon;
    case FeedbackIntent::praise:
        break;
    }
    return "chat-message-new-symbolic";
}
constexpr const char *kCloseIcon = "window-close-symbolic";
constexpr const char *kContactIcon = FeedbackKitStyle::kEnvelopeIcon;
constexpr const char *kRewardIcon = "starred-symbolic";
constexpr const char *kErrorIcon = "network-error-symbolic";
constexpr const char *kSealIcon = "emblem-ok-symbolic";
constexpr const char *kCopyIcon = "edit-copy-symbolic";
constexpr const char *kCopiedIcon = "object-select-symbolic";
constexpr const char *kNoteIcon = "image-missing-symbolic";
// The message editor's height; longer words scroll inside it.
constexpr int kEditorHeight = 120;

// Channels are expected between 0 and 1, as nothing clamps them. Adding 0.5 before the truncating
// cast rounds to the nearest whole number: a channel of 0.5 gives 127.5 + 0.5 = 128. The fmt
// format writes a decimal point whatever the locale, which CSS needs.
std::string rgba(const VKColor &c, double opacity) {
    return fmt::format("rgba({},{},{},{:.2f})", int(c.red * 255 + 0.5), int(c.green * 255 + 0.5),
                       int(c.blue * 255 + 0.5), opacity);
}

// Sizes and strokes of the composer; the accent and its ink come from the
// kit's configuration, the surfaces from the theme so that light and dark
// both read.
std::string stylesheet() {
    // Read on each call, so a composer opened after the accent was reconfigured gets the new
    // colour; the ink is derived from that same accent.
    const VKColor accent = Feedback::accentColor.get();
    const VKColor ink = Feedback::accentInk(accent);
    // This is a fmt format string: doubled braces come out as CSS braces, single ones name the
    // arguments at the end, so a new rule needs its braces doubled. The cards lose their inner
    // corners to read as one strip, with only the outer ends rounded. The primary button repeats
    // its colours for the disabled state, so that only the opacity changes. The seal starts
    // transparent at 0.4 of its size, and the qm-fb-shown class is what brings it to full size.
    return fmt::format(R"(
.qm-fb {{ background-color: @window_bg_color; }}
.qm-fb .qm-fb-title {{ font-size: 15pt; font-weight: 600; }}
.qm-fb .qm-fb-subhead {{ font-size: 10.5pt; }}
.qm-fb .qm-fb-footnote {{ font-size: 9.5pt; }}
.qm-fb .qm-fb-caption {{ font-size: 9pt; }}
.qm-fb .qm-fb-secondary {{ opacity: 0.62; }}
.qm-fb .qm-fb-field {{ background-color: @view_bg_color; border-radius: 14px;
  box-shadow: inset 0 0 0 1px alpha(currentColor, 0.06); }}
.qm-fb .qm-fb-editor {{ min-height: 120px; }}
.qm-fb .qm-fb-editor:focus-within {{ box-shadow: inset 0 0 0 1.5px {accent55}; }}
.qm-fb .qm-fb-editor textview, .qm-fb .qm-fb-editor textview text,
.qm-fb .qm-fb-editor scrolledwindow {{ background: transparent; }}
.qm-fb .qm-fb-editor textview {{ font-size: 11pt; caret-color: {accent}; }}
.qm-fb .qm-fb-placeholder {{ font-size: 11pt; }}
.qm-fb .qm-fb-cards > button.qm-fb-card {{ background-color: @view_bg_color; background-image: none;
  border-radius: 14px; padding: 12px 4px; box-shadow: inset 0 0 0 1px alpha(currentColor, 0.06);
  transition: box-shadow 300ms ease-out, background-color 300ms ease-out; }}
.qm-fb .qm-fb-cards > button.qm-fb-card:not(:first-child) {{ border-top-left-radius: 0; border-bottom-left-radius: 0; }}
.qm-fb .qm-fb-cards > button.qm-fb-card:not(:last-child) {{ border-top-right-radius: 0; border-bottom-right-radius: 0; }}
.qm-fb .qm-fb-cards > button.qm-fb-card:hover {{ background-color: mix(@view_bg_color, currentColor, 0.04); }}
.qm-fb .qm-fb-cards > button.qm-fb-card:checked {{ box-shadow: inset 0 0 0 1.5px {accent70}; }}
.qm-fb .qm-fb-card .qm-fb-badge {{ min-width: 40px; min-height: 40px; border-radius: 20px;
  background-color: {accent12}; color: {accent}; transition: background-color 300ms ease-out, color 300ms ease-out; }}
.qm-fb .qm-fb-card:checked .qm-fb-badge {{ background-color: {accent}; color: {ink}; }}
.qm-fb .qm-fb-card label {{ font-size: 9.5pt; opacity: 0.62; font-weight: 400; }}
.qm-fb .qm-fb-card:checked label {{ opacity: 1; font-weight: 600; }}
.qm-fb .qm-fb-contact entry, .qm-fb .qm-fb-contact text {{ background: transparent; box-shadow: none;
  outline: none; min-height: 0; padding: 0; font-size: 11pt; caret-color: {accent}; }}
.qm-fb .qm-fb-snapshot {{ background-color: @view_bg_color; border-radius: 14px; padding: 12px; }}
.qm-fb .qm-fb-thumb {{ border-radius: 9px; }}
.qm-fb .qm-fb-snapshot-title {{ font-size: 10.5pt; font-weight: 500; }}
.qm-fb switch:checked {{ background-color: {accent}; }}
.qm-fb .qm-fb-accent {{ color: {accent}; }}
.qm-fb .qm-fb-reward linkbutton, .qm-fb .qm-fb-reward button.link {{ padding: 0; min-height: 0; }}
.qm-fb .qm-fb-reward button.link label {{ color: {accent}; font-size: 9.5pt; }}
.qm-fb .qm-fb-error {{ background-color: rgba(255,149,0,0.12); border-radius: 12px; }}
.qm-fb .qm-fb-error image {{ color: rgb(255,149,0); }}
.qm-fb .qm-fb-footer {{ background-color: alpha(@window_bg_color, 0.85); }}
.qm-fb .qm-fb-footer-rule {{ opacity: 0.5; }}
.qm-fb button.qm-fb-primary, .qm-fb button.qm-fb-primary:disabled {{ background-color: {accent};
  background-image: none; color: {ink}; border-radius: 10px; min-height: 40px; box-shadow: none; }}
.qm-fb button.qm-fb-primary:hover {{ background-image: image(alpha(white, 0.08)); }}
.qm-fb button.qm-fb-primary:disabled {{ opacity: 0.45; }}
.qm-fb button.qm-fb-primary label {{ font-size: 11pt; font-weight: 600; color: {ink}; }}
.qm-fb button.qm-fb-primary spinner {{ color: {ink}; }}
.qm-fb button.qm-fb-close {{ min-width: 28px; min-height: 28px; padding: 0; border-radius: 14px; }}
.qm-fb button.qm-fb-close image {{ opacity: 0.62; }}
.qm-fb .qm-fb-seal {{ min-width: 96px; min-height: 96px; border-radius: 48px; background-color: {accent12};
  color: {accent}; opacity: 0; transform: scale(0.4);
  transition: opacity 450ms cubic-bezier(0.3, 1.4, 0.6, 1), transform 450ms cubic-bezier(0.3, 1.4, 0.6, 1); }}
.qm-fb .qm-fb-seal.qm-fb-shown {{ opacity: 1; transform: none; }}
.qm-fb .qm-fb-thanks {{ font-size: 17pt; font-weight: 700; }}
.qm-fb button.qm-fb-code {{ border-radius: 999px; padding: 10px 18px; background-color: @view_bg_color;
  box-shadow: inset 0 0 0 1px alpha(currentColor, 0.08); }}
.qm-fb button.qm-fb-code .qm-fb-code-text {{ font-family: monospace; font-size: 15pt; font-weight: 700; }}
.qm-fb button.qm-fb-code image {{ opacity: 0.62; }}
.qm-fb button.qm-fb-code image.qm-fb-copied {{ opacity: 1; color: {accent}; }}
)",
                       fmt::arg("accent", rgba(accent, 1)), fmt::arg("accent12", rgba(accent, 0.12)),
                       fmt::arg("accent55", rgba(accent, 0.55)),
                       fmt::arg("accent70", rgba(accent, 0.70)), fmt::arg("ink", rgba(ink, 1)));
}

// One provider for the display, reloaded with each composer so that it
// carries the accent configured now.
void loadStylesheet() {
    static GtkCssProvider *provider = nullptr;
    // Without a display this returns before the provider is made, so a later call with a display
    // can still create and register it.
    GdkDisplay *display = gdk_display_get_default();
    if (!display)
        return;
    // Registered once and kept for the life of the process. Loading new data replaces the old
    // rules instead of stacking them, and since the provider serves the whole display, composers
    // already open are restyled too.
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(provider, stylesheet().c_str(), -1);
}

// Plain text only: nothing a label shows is read as markup.
GtkWidget *label(const std::string &text, std::initializer_list<const char *> classes,
                 bool wrap = true, float xalign = 0) {
    GtkWidget *l = gtk_label_new(nullptr);
    gtk_label_set_use_markup(GTK_LABEL(l), FALSE);
    gtk_label_set_text(GTK_LABEL(l), text.c_str());
    gtk_label_set_xalign(GTK_LABEL(l), xalign);
    if (wrap) {
        gtk_label_set_wrap(GTK_LABEL(l), TRUE);
        gtk_label_set_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
        // The width of one character keeps the natural width small, so a long sentence does not
        // widen the sheet; the horizontal expansion then gives the label the room there is, and it
        // wraps within that.
        gtk_label_set_max_width_chars(GTK_LABEL(l), 1);
        gtk_widget_set_hexpand(l, TRUE);
    }
    for (const char *c : classes)
        gtk_widget_add_css_class(l, c);
    return l;
}

GtkWidget *box(GtkOrientation orientation, int spacing, std::initializer_list<const char *> classes = {}) {
    GtkWidget *b = gtk_box_new(orientation, spacing);
    for (const char *c : classes)
        gtk_widget_add_css_class(b, c);
    return b;
}

// The order is start, top, end, bottom, so margins(header, 20, 18, 20, 12) leaves 18 above and 12
// below. Start and end follow the text direction and swap sides in a right-to-left layout.
void margins(GtkWidget *w, int start, int top, int end, int bottom) {
    gtk_widget_set_margin_start(w, start);
    gtk_widget_set_margin_top(w, top);
    gtk_widget_set_margin_end(w, end);
    gtk_widget_set_margin_bottom(w, bottom);
}

GtkWidget *icon(const char *name, int pixels) {
    GtkWidget *image = gtk_image_new_from_icon_name(name);
    gtk_image_set_pixel_size(GTK_IMAGE(image), pixels);
    return image;
}

// The property list is variadic and ends at the -1; without it GTK would go on reading arguments
// that are not there.
void setAccessibleLabel(GtkWidget *widget, const std::string &text) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   text.c_str(), -1);
}

// An empty box that expands both ways. buildThanks() puts one above and one below its middle
// block, so the two share the spare height and the block sits centred between them.
GtkWidget *spacer() {
    GtkWidget *s = box(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(s, TRUE);
    gtk_widget_set_vexpand(s, TRUE);
    return s;
}


// Keeps the action alive as long as the object whose signal runs it.
void connectAction(gpointer instance, const char *signal, std::function<void()> action) {
    // The handler takes just the instance and the data, so this fits signals without further
    // arguments, such as clicked, toggled, changed and map; with an extra parameter, that
    // parameter would be read as the data. The unary plus turns the lambda into a plain function
    // pointer that G_CALLBACK can cast. The heap copy of the action is deleted by the closure's
    // destroy notify.
    g_signal_connect_data(
        instance, signal, G_CALLBACK(+[](gpointer, gpointer data) {
            (*static_cast<std::function<void()> *>(data))();
        }),
        new std::function<void()>(std::move(action)),
        [](gpointer data, GClosure *) { delete static_cast<std::function<void()> *>(data); },
        GConnectFlags(0));
}

// The picture cut to its middle square and scaled for a 40-point
// thumbnail at twice the density; null when the bytes are no picture.
GdkTexture *thumbnail(const std::string &bytes) {
    // g_bytes_new copies the data and the stream holds its own reference to it. The decoder has
    // read everything it needs by the time it returns, so both can be released before the result
    // is checked.
    GBytes *data = g_bytes_new(bytes.data(), bytes.size());
    GInputStream *stream = g_memory_input_stream_new_from_bytes(data);
    GdkPixbuf *picture = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    g_bytes_unref(data);
    if (!picture)
        return nullptr;
    const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
    const int side = std::min(width, height);
    // A 1920 by 1080 picture gives a side of 1080 and starts at x = (1920 - 1080) / 2 = 420, y =
    // 0, which drops 420 columns on either side. The sub-pixbuf shares the pixels of the picture,
    // whereas the scaled one below has its own.
    GdkPixbuf *square = gdk_pixbuf_new_subpixbuf(picture, (width - side) / 2, (height - side) / 2, side, side);
    GdkPixbuf *scaled = gdk_pixbuf_scale_simple(square, 80, 80, GDK_INTERP_BILINEAR);
    // Scaling can answer null when memory runs short, and the result is then null as for
    // unreadable bytes. Otherwise the caller owns the texture and has to unref it.
    GdkTexture *texture = scaled ? gdk_texture_new_for_pixbuf(scaled) : nullptr;
    if (scaled)
        g_object_unref(scaled);
    g_object_unref(square);
    g_object_unref(picture);
    return texture;
}

// The same for a "notify::" signal, whose handler also takes the property.
void connectNotify(gpointer instance, const char *signal, std::function<void()> action) {
    // A notify handler receives the GParamSpec between the instance and the data. Connected
    // through connectAction(), the GParamSpec would be taken for the stored action and called.
    g_signal_connect_data(
        instance, signal, G_CALLBACK(+[](gpointer, GParamSpec *, gpointer data) {
            (*static_cast<std::function<void()> *>(data))();
        }),
        new std::function<void()>(std::move(action)),
        [](gpointer data, GClosure *) { delete static_cast<std::function<void()> *>(data); },
        GConnectFlags(0));
}

// The view's widgets and the model they show.
struct View {
    std::shared_ptr<FeedbackComposer> model;
    // Optional: when empty, close() turns to the window that holds the view.
    std::function<void()> onClose;
    // This and the widget pointers below are borrowed. The tree under root owns the widgets, so
    // nothing here is unreffed when the View is deleted.
    GtkWidget *root = nullptr;
    GtkWidget *title = nullptr;
    // Indexed by int(intent), so the intents have to number from 0 to 2; a further intent needs a
    // larger array.
    GtkWidget *cards[3] = {};
    GtkWidget *placeholder = nullptr;
    GtkWidget *textView = nullptr;
    // Stays null when the composer has no snapshot, because buildSnapshot() is then not called;
    // check it before using it outside that method.
    GtkWidget *attach = nullptr;
    GtkWidget *contact = nullptr;
    GtkWidget *reward = nullptr;
    GtkWidget *error = nullptr;
    GtkWidget *errorLabel = nullptr;
    GtkWidget *scroller = nullptr;
    GtkWidget *send = nullptr;
    GtkWidget *spinner = nullptr;
    GtkWidget *sendLabel = nullptr;
    GtkWidget *hint = nullptr;
    GtkWidget *thanks = nullptr; // built when the code arrives
    // Null until buildThanks() runs, as is codeIcon, which is why sync() tests codeIcon before it
    // changes the picture.
    GtkWidget *seal = nullptr;
    GtkWidget *codeIcon = nullptr;
    // True while sync() runs, so that the cards it switches do not report back to the model as if
    // the person had clicked them.
    bool syncing = false;

    void close() {
        // A given onClose takes over completely, and the window is then left to it.
        if (onClose)
            return onClose();
        // gtk_window_close acts like the window's own close button, so close-request handlers
        // still run. A view that is not in a window yet has a null root, and nothing happens.
        if (GtkRoot *top = gtk_widget_get_root(root); top && GTK_IS_WINDOW(top))
            gtk_window_close(GTK_WINDOW(top));
    }
    GtkWidget *closeButton();
    GtkWidget *buildForm();
    GtkWidget *buildCards();
    GtkWidget *buildEditor();
    GtkWidget *buildSnapshot();
    GtkWidget *buildContact();
    GtkWidget *buildReward();
    GtkWidget *buildThanks();
    void sync();
};

// The form and the thank-you page each call this for a button of their own, since a widget can
// have only one parent. Both buttons end in close().
GtkWidget *View::closeButton() {
    GtkWidget *b = gtk_button_new_from_icon_name(kCloseIcon);
    gtk_widget_add_css_class(b, "flat");
    gtk_widget_add_css_class(b, "qm-fb-close");
    gtk_widget_set_valign(b, GTK_ALIGN_START);
    gtk_widget_set_focus_on_click(b, FALSE);
    setAccessibleLabel(b, "Close");
    gtk_widget_set_tooltip_text(b, "Close");
    connectAction(b, "clicked", [this] { close(); });
    return b;
}

GtkWidget *View::buildCards() {
    GtkWidget *row = box(GTK_ORIENTATION_HORIZONTAL, 0, {"linked", "qm-fb-cards"});
    gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
    GtkWidget *first = nullptr;
    // The cards stand in the order allFeedbackIntents() gives, while the cards array is filled by
    // the intent's number, so the two orders need not agree.
    for (FeedbackIntent intent : allFeedbackIntents()) {
        const auto &t = texts(intent);
        GtkWidget *card = gtk_toggle_button_new();
        gtk_widget_add_css_class(card, "qm-fb-card");
        // A click leaves the keyboard focus where it was, so someone writing in the editor can
        // switch the intent and go on typing. The keyboard can still reach the card.
        gtk_widget_set_focus_on_click(card, FALSE);
        // Toggle buttons in one group act like radio buttons: turning one on turns the others off.
        // The first card has nothing to join, and each later one joins the group through it.
        if (first)
            gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(card), GTK_TOGGLE_BUTTON(first));
        else
            first = card;
        GtkWidget *content = box(GTK_ORIENTATION_VERTICAL, 7);
        GtkWidget *badge = box(GTK_ORIENTATION_HORIZONTAL, 0, {"qm-fb-badge"});
        gtk_widget_set_halign(badge, GTK_ALIGN_CENTER);
        GtkWidget *image = icon(intentIcon(intent), 18);
        // The stylesheet gives the badge a minimum of 40 pixels. The expanding image fills that
        // width, and the 18 pixel icon is drawn in its middle; without the expansion it would sit
        // at the start edge.
        gtk_widget_set_hexpand(image, TRUE);
        gtk_box_append(GTK_BOX(badge), image);
        gtk_box_append(GTK_BOX(content), badge);
        gtk_box_append(GTK_BOX(content), label(std::string(t.shortLabel), {}, false, 0.5));
        gtk_button_set_child(GTK_BUTTON(card), content);
        // The card shows the short label, while assistive technology reads the full one.
        setAccessibleLabel(card, std::string(t.label));
        gtk_box_append(GTK_BOX(row), card);
        cards[int(intent)] = card;
        // toggled fires for the card that goes off as well as for the one that goes on, so only an
        // active card reports. On a click from idea to bug, the idea card is ignored and the bug
        // card calls setIntent(bug). The syncing test keeps changes made by sync() out of the
        // model.
        connectAction(card, "toggled", [this, card, intent] {
            if (!syncing && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(card)))
                model->setIntent(intent);
        });
    }
    return row;
}

GtkWidget *View::buildEditor() {
    GtkWidget *overlay = gtk_overlay_new();
    gtk_widget_add_css_class(overlay, "qm-fb-field");
    gtk_widget_add_css_class(overlay, "qm-fb-editor");
    textView = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(textView), GTK_WRAP_WORD_CHAR);
    // Tab moves the focus on to the next control instead of writing a tab into the message, so the
    // form can be walked through from the keyboard.
    gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(textView), FALSE);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(textView), 12);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(textView), 12);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(textView), 8);
    gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(textView), 8);
    // The editor keeps one height and scrolls its own lines: grown with the
    // words, or with the focus, it would push the Email field from under the
    // pointer of someone about to click it.
    GtkWidget *lines = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(lines), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    // Minimum and maximum are the same 120, and .qm-fb-editor in the stylesheet repeats the figure
    // as its min-height, so a new height has to be set in both places.
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(lines), kEditorHeight);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(lines), kEditorHeight);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(lines), TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(lines), textView);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), lines);
    placeholder = label("", {"qm-fb-placeholder", "qm-fb-secondary"});
    gtk_widget_set_valign(placeholder, GTK_ALIGN_START);
    // Where the editor's first line starts, so the words replace the prompt
    // in place.
    margins(placeholder, 12, 8, 12, 8);
    // The prompt lies over the text view. As it is no target for the pointer, a click on its words
    // reaches the editor below and places the cursor there.
    gtk_widget_set_can_target(placeholder, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), placeholder);
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(textView));
    // The whole text is read again on each edit and handed to the model. sync() does not write to
    // the buffer, so this needs no syncing test, and the cursor is not moved by a refresh.
    connectAction(buffer, "changed", [this, buffer] {
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        char *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        model->setMessage(text ? text : "");
        // gtk_text_buffer_get_text returns a newly allocated string, which is released here once
        // setMessage() has returned.
        g_free(text);
    });
    return overlay;
}

// The model must hold a snapshot, because the optional is dereferenced without a test; buildForm()
// checks that before calling.
GtkWidget *View::buildSnapshot() {
    GtkWidget *row = box(GTK_ORIENTATION_HORIZONTAL, 12, {"qm-fb-snapshot"});
    gtk_widget_set_valign(row, GTK_ALIGN_CENTER);
    // Bytes that do not decode cost only the thumbnail: the row, its words and the switch are
    // still built.
    if (GdkTexture *texture = thumbnail(*model->screenshot())) {
        GtkWidget *thumb = gtk_image_new_from_paintable(GDK_PAINTABLE(texture));
        gtk_image_set_pixel_size(GTK_IMAGE(thumb), 40);
        // The rounded corners from the stylesheet clip the picture only when the overflow is
        // hidden; otherwise its square corners would show.
        gtk_widget_set_overflow(thumb, GTK_OVERFLOW_HIDDEN);
        gtk_widget_add_css_class(thumb, "qm-fb-thumb");
        gtk_widget_set_valign(thumb, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(row), thumb);
        // The image keeps its own reference to the texture, so the one received from thumbnail()
        // is given up here.
        g_object_unref(texture);
    }
    GtkWidget *textBlock = box(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(textBlock, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(textBlock), label("Attach a snapshot of this screen", {"qm-fb-snapshot-title"}));
    gtk_box_append(GTK_BOX(textBlock),
                   label("Helps us see exactly what you saw.", {"qm-fb-caption", "qm-fb-secondary"}));
    gtk_box_append(GTK_BOX(row), textBlock);
    attach = gtk_switch_new();
    gtk_widget_set_valign(attach, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(attach, 8);
    setAccessibleLabel(attach, "Attach snapshot");
    // Set before the handler is connected, so showing the model's starting value does not call the
    // model back.
    gtk_switch_set_active(GTK_SWITCH(attach), model->attachScreenshot());
    connectNotify(attach, "notify::active", [this] {
        model->setAttachScreenshot(gtk_switch_get_active(GTK_SWITCH(attach)));
    });
    gtk_box_append(GTK_BOX(row), attach);
    return row;
}

GtkWidget *View::buildContact() {
    GtkWidget *row = box(GTK_ORIENTATION_HORIZONTAL, 10, {"qm-fb-field", "qm-fb-contact"});
    margins(row, 0, 0, 0, 0);
    GtkWidget *image = icon(kContactIcon, 16);
    gtk_widget_add_css_class(image, "qm-fb-secondary");
    gtk_widget_set_margin_start(image, 14);
    gtk_box_append(GTK_BOX(row), image);
    contact = gtk_entry_new();
    // The row draws the rounded field around both icon and entry, so the entry gives up its own
    // frame; its margins keep the text clear of the row's edge.
    gtk_entry_set_has_frame(GTK_ENTRY(contact), FALSE);
    // Only a hint to input methods, for instance for the layout of an on-screen keyboard. It does
    // not check that an address was typed.
    gtk_entry_set_input_purpose(GTK_ENTRY(contact), GTK_INPUT_PURPOSE_EMAIL);
    gtk_entry_set_input_hints(GTK_ENTRY(contact), GTK_INPUT_HINT_NO_SPELLCHECK);
    // The model's contact is filled in before changed is connected, so it is not reported back as
    // an edit. After this, sync() changes only the entry's placeholder and leaves the text alone.
    gtk_editable_set_text(GTK_EDITABLE(contact), model->contact().c_str());
    gtk_widget_set_hexpand(contact, TRUE);
    margins(contact, 0, 13, 14, 13);
    connectAction(contact, "changed", [this] {
        model->setContact(gtk_editable_get_text(GTK_EDITABLE(contact)));
    });
    gtk_box_append(GTK_BOX(row), contact);
    return row;
}

// Built for every form, whether or not the line is due; sync() shows or hides the whole row from
// rewardLineShown().
GtkWidget *View::buildReward() {
    GtkWidget *row = box(GTK_ORIENTATION_HORIZONTAL, 8, {"qm-fb-reward"});
    margins(row, 4, 0, 4, 0);
    GtkWidget *image = icon(kRewardIcon, 14);
    gtk_widget_add_css_class(image, "qm-fb-accent");
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_widget_set_margin_top(image, 1);
    gtk_box_append(GTK_BOX(row), image);
    GtkWidget *textBlock = box(GTK_ORIENTATION_VERTICAL, 3);
    gtk_widget_set_hexpand(textBlock, TRUE);
    const std::string sheetLine = Feedback::rewards().copy.sheet_line;
    gtk_box_append(GTK_BOX(textBlock), label(sheetLine, {"qm-fb-footnote", "qm-fb-secondary"}));
    gtk_box_append(GTK_BOX(textBlock), label(FeedbackComposer::kRewardCreditLine,
                                             {"qm-fb-footnote", "qm-fb-secondary"}));
    // Read as one element: the amounts and what they are.
    setAccessibleLabel(row, sheetLine + " " + FeedbackComposer::kRewardCreditLine);
    // Without an address the row has no link. A GtkLinkButton opens its address by itself when
    // clicked, so no handler is connected.
    if (auto address = FeedbackComposer::howItWorksAddress()) {
        GtkWidget *link = gtk_link_button_new_with_label(address->c_str(), "How it works");
        gtk_widget_set_halign(link, GTK_ALIGN_START);
        gtk_box_append(GTK_BOX(textBlock), link);
    }
    gtk_box_append(GTK_BOX(row), textBlock);
    return row;
}

// Besides returning the page, this fills the pointers sync() relies on, among them the cards,
// placeholder, contact, reward, error and send. It runs once for each View.
GtkWidget *View::buildForm() {
    GtkWidget *form = box(GTK_ORIENTATION_VERTICAL, 0);

    GtkWidget *header = box(GTK_ORIENTATION_HORIZONTAL, 12);
    margins(header, 20, 18, 20, 12);
    GtkWidget *titles = box(GTK_ORIENTATION_VERTICAL, 3);
    gtk_widget_set_hexpand(titles, TRUE);
    title = label(model->title(), {"qm-fb-title"});
    gtk_box_append(GTK_BOX(titles), title);
    gtk_box_append(GTK_BOX(titles),
                   label(FeedbackComposer::kSubtitle, {"qm-fb-subhead", "qm-fb-secondary"}));
    gtk_box_append(GTK_BOX(header), titles);
    gtk_box_append(GTK_BOX(header), closeButton());
    gtk_box_append(GTK_BOX(form), header);

    GtkWidget *content = box(GTK_ORIENTATION_VERTICAL, 14);
    margins(content, 20, 4, 20, 12);
    gtk_box_append(GTK_BOX(content), buildCards());
    gtk_box_append(GTK_BOX(content), buildEditor());
    // Decided once, when the form is built, so a composer without a snapshot has neither the row
    // nor its switch.
    if (model->screenshot())
        gtk_box_append(GTK_BOX(content), buildSnapshot());
    gtk_box_append(GTK_BOX(content), buildContact());
    reward = buildReward();
    gtk_box_append(GTK_BOX(content), reward);
    // Widgets start out visible in GTK 4, so this empty row counts as shown until the first sync()
    // hides it. create() runs that sync before it returns the view.
    error = box(GTK_ORIENTATION_HORIZONTAL, 8, {"qm-fb-error"});
    GtkWidget *errorIcon = icon(kErrorIcon, 16);
    margins(errorIcon, 12, 12, 0, 12);
    gtk_box_append(GTK_BOX(error), errorIcon);
    errorLabel = label("", {"qm-fb-footnote"});
    margins(errorLabel, 0, 12, 12, 12);
    gtk_label_set_selectable(GTK_LABEL(errorLabel), FALSE);
    gtk_box_append(GTK_BOX(error), errorLabel);
    gtk_box_append(GTK_BOX(content), error);
    // Only the content scrolls. The footer is added to the form after the scroller, so the Send
    // button stays in view on a short window, and the scroller takes up the spare height.
    scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), content);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_box_append(GTK_BOX(form), scroller);

    GtkWidget *footer = box(GTK_ORIENTATION_VERTICAL, 0, {"qm-fb-footer"});
    GtkWidget *rule = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_add_css_class(rule, "qm-fb-footer-rule");
    gtk_box_append(GTK_BOX(footer), rule);
    GtkWidget *sendBlock = box(GTK_ORIENTATION_VERTICAL, 6);
    margins(sendBlock, 20, 12, 20, 12);
    send = gtk_button_new();
    gtk_widget_add_css_class(send, "qm-fb-primary");
    gtk_widget_set_hexpand(send, TRUE);
    GtkWidget *sendContent = box(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(sendContent, GTK_ALIGN_CENTER);
    margins(sendContent, 0, 4, 0, 4);
    // Sits before the label within a centred box. sync() hides it when nothing is being sent, and
    // the label is then centred alone.
    spinner = gtk_spinner_new();
    gtk_box_append(GTK_BOX(sendContent), spinner);
    sendLabel = label("Send", {}, false, 0.5);
    gtk_box_append(GTK_BOX(sendContent), sendLabel);
    gtk_button_set_child(GTK_BUTTON(send), sendContent);
    // The click only starts the send. Its progress, an error or the code come back through the
    // model's change callback and sync().
    connectAction(send, "clicked", [this] { model->send(); });
    gtk_box_append(GTK_BOX(sendBlock), send);
    hint = label("", {"qm-fb-footnote", "qm-fb-secondary"}, true, 0.5);
    gtk_label_set_justify(GTK_LABEL(hint), GTK_JUSTIFY_CENTER);
    gtk_box_append(GTK_BOX(sendBlock), hint);
    gtk_box_append(GTK_BOX(footer), sendBlock);
    gtk_box_append(GTK_BOX(form), footer);
    return form;
}

// Called from sync() once a code is there. The texts are taken from the model at that moment, and
// later syncs update nothing on this page but the copy icon.
GtkWidget *View::buildThanks() {
    const std::string code = model->code().value_or("");
    GtkWidget *page = box(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget *top = box(GTK_ORIENTATION_HORIZONTAL, 0);
    margins(top, 20, 18, 20, 0);
    // An empty box that takes the spare width and so pushes the close button to the end of the
    // row.
    GtkWidget *fill = box(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(fill, TRUE);
    gtk_box_append(GTK_BOX(top), fill);
    gtk_box_append(GTK_BOX(top), closeButton());
    gtk_box_append(GTK_BOX(page), top);
    gtk_box_append(GTK_BOX(page), spacer());

    GtkWidget *middle = box(GTK_ORIENTATION_VERTICAL, 18);
    seal = box(GTK_ORIENTATION_HORIZONTAL, 0, {"qm-fb-seal"});
    gtk_widget_set_halign(seal, GTK_ALIGN_CENTER);
    GtkWidget *sealIcon = icon(kSealIcon, 46);
    gtk_widget_set_hexpand(sealIcon, TRUE);
    gtk_box_append(GTK_BOX(seal), sealIcon);
    gtk_box_append(GTK_BOX(middle), seal);
    GtkWidget *heading = box(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_append(GTK_BOX(heading), label("Thank you!", {"qm-fb-thanks"}, false, 0.5));
    gtk_box_append(GTK_BOX(heading),
                   label(model->thankYouLine(), {"qm-fb-subhead", "qm-fb-secondary"}, false, 0.5));
    gtk_box_append(GTK_BOX(middle), heading);
    GtkWidget *codeButton = gtk_button_new();
    gtk_widget_add_css_class(codeButton, "flat");
    gtk_widget_add_css_class(codeButton, "qm-fb-code");
    gtk_widget_set_halign(codeButton, GTK_ALIGN_CENTER);
    GtkWidget *codeRow = box(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget *codeText = label(code, {"qm-fb-code-text"}, false);
    gtk_widget_set_name(codeText, "qm-fb-code");
    gtk_box_append(GTK_BOX(codeRow), codeText);
    codeIcon = icon(kCopyIcon, 14);
    gtk_box_append(GTK_BOX(codeRow), codeIcon);
    gtk_button_set_child(GTK_BUTTON(codeButton), codeRow);
    setAccessibleLabel(codeButton, "Copy reference code " + code);
    gtk_widget_set_tooltip_text(codeButton, "Copy");
    // The code is captured by value, because the local string is gone by the time anyone clicks.
    // The model is told of the copy, and sync() chooses the icon from copiedCode().
    connectAction(codeButton, "clicked", [this, codeButton, code] {
        gdk_clipboard_set_text(gtk_widget_get_clipboard(codeButton), code.c_str());
        model->codeCopied();
    });
    gtk_box_append(GTK_BOX(middle), codeButton);
    GtkWidget *next = label(model->whatHappensNext(), {"qm-fb-footnote", "qm-fb-secondary"}, true, 0.5);
    gtk_label_set_justify(GTK_LABEL(next), GTK_JUSTIFY_CENTER);
    margins(next, 28, 0, 28, 0);
    gtk_box_append(GTK_BOX(middle), next);
    // The note is optional, and without one the page ends with the line on what happens next.
    if (const auto &note = model->screenshotNote()) {
        GtkWidget *noteRow = box(GTK_ORIENTATION_HORIZONTAL, 6, {"qm-fb-secondary"});
        gtk_widget_set_halign(noteRow, GTK_ALIGN_CENTER);
        margins(noteRow, 28, 0, 28, 0);
        gtk_box_append(GTK_BOX(noteRow), icon(kNoteIcon, 14));
        GtkWidget *noteText = label(*note, {"qm-fb-footnote"}, true, 0.5);
        // label() makes wrapped text expand with a width of one character. Both are undone here,
        // so the text asks for up to 60 characters and the centred row keeps the icon right beside
        // it.
        gtk_widget_set_hexpand(noteText, FALSE);
        gtk_label_set_max_width_chars(GTK_LABEL(noteText), 60);
        gtk_label_set_justify(GTK_LABEL(noteText), GTK_JUSTIFY_CENTER);
        gtk_box_append(GTK_BOX(noteRow), noteText);
        setAccessibleLabel(noteRow, *note);
        gtk_box_append(GTK_BOX(middle), noteRow);
    }
    gtk_box_append(GTK_BOX(page), middle);
    gtk_box_append(GTK_BOX(page), spacer());

    GtkWidget *done = gtk_button_new();
    gtk_widget_add_css_class(done, "qm-fb-primary");
    GtkWidget *doneLabel = label("Done", {}, false, 0.5);
    margins(doneLabel, 0, 4, 0, 4);
    gtk_button_set_child(GTK_BUTTON(done), doneLabel);
    margins(done, 20, 0, 20, 16);
    connectAction(done, "clicked", [this] { close(); });
    gtk_box_append(GTK_BOX(page), done);

    // The seal grows in once the page is on screen (no motion when the
    // desktop turned animations off: the transition then ends at once).
    connectAction(page, "map", [this] {
        // Setting the class inside the map handler could show the seal at full size with no
        // earlier state to animate from, so it waits for an idle turn. The source holds a
        // reference to the seal and drops it when it ends, so a composer closed in between does
        // not leave it with a dead widget. If the page is mapped again, the class is already there
        // and nothing moves.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer w) {
                gtk_widget_add_css_class(GTK_WIDGET(w), "qm-fb-shown");
                return G_SOURCE_REMOVE;
            },
            g_object_ref(seal), g_object_unref);
    });
    return page;
}

void View::sync() {
    // Nothing returns between here and the reset at the end. An early return added in the middle
    // would leave the flag on, and clicks on the cards would no longer reach the model.
    syncing = true;
    const FeedbackIntent intent = model->intent();
    for (FeedbackIntent each : allFeedbackIntents()) {
        GtkWidget *card = cards[int(each)];
        // Going from idea to bug, the loop turns the idea card off and the bug card on, and both
        // fire toggled; the syncing flag is what stops the second from calling setIntent() during
        // a refresh. After a click the cards already match, and this changes nothing.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(card), each == intent);
        // The checked look is only visual, so the selection is also given as an accessible state;
        // this list ends at -1 as well.
        gtk_accessible_update_state(GTK_ACCESSIBLE(card), GTK_ACCESSIBLE_STATE_SELECTED,
                                    each == intent, -1);
    }
    // The temporary std::string provides the terminated text GTK expects. It lives until the call
    // returns, and the label keeps its own copy.
    gtk_label_set_text(GTK_LABEL(placeholder), std::string(texts(intent).prompt).c_str());
    gtk_widget_set_visible(placeholder, model->placeholderShown());
    gtk_entry_set_placeholder_text(
        GTK_ENTRY(contact), std::string(FeedbackComposer::texts(intent).contactPlaceholder).c_str());
    gtk_widget_set_visible(reward, model->rewardLineShown());
    // Has to be read before the next line changes the visibility. It is true only when the row
    // goes from hidden to shown, so a refresh with the error still up does not scroll the form
    // again.
    const bool errorAppears = model->errorText().has_value() && !gtk_widget_get_visible(error);
    gtk_widget_set_visible(error, model->errorText().has_value());
    gtk_label_set_text(GTK_LABEL(errorLabel), model->errorText().value_or("").c_str());
    // The error line is the last of the form: brought into view once laid
    // out, so a reason is never left under the footer.
    if (errorAppears && scroller)
        g_idle_add_once(
            [](gpointer data) {
                // The furthest scroll position is upper minus page size: content 700 high in a
                // view 500 high gives 200, which shows the last line.
                GtkAdjustment *adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(data));
                gtk_adjustment_set_value(adj, gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj));
                // Gives back the reference taken when the idle was queued, which kept the scroller
                // alive in case the composer closed first.
                g_object_unref(data);
            },
            g_object_ref(scroller));
    gtk_widget_set_sensitive(send, model->sendEnabled());
    gtk_widget_set_visible(spinner, model->sending());
    // The spinner is stopped as well as hidden, so it does not keep animating unseen once the send
    // is over.
    if (model->sending())
        gtk_spinner_start(GTK_SPINNER(spinner));
    else
        gtk_spinner_stop(GTK_SPINNER(spinner));
    gtk_label_set_text(GTK_LABEL(sendLabel), model->sending() ? "Sending…" : "Send");
    gtk_widget_set_visible(hint, model->hintShown());
    gtk_label_set_text(GTK_LABEL(hint), std::string(FeedbackComposer::texts(intent).sendHint).c_str());
    // The hint has its own spoken wording from the model, apart from the text shown on screen.
    setAccessibleLabel(hint, model->hintAccessibleLabel());
    // The thanks pointer makes this happen once, however often the model changes afterwards. The
    // page has to be in the stack before it can be named as the visible child. The form stays in
    // the stack too, so the writes above still have their widgets.
    if (model->code() && !thanks) {
        thanks = buildThanks();
        gtk_stack_add_named(GTK_STACK(root), thanks, "thanks");
        gtk_stack_set_visible_child_name(GTK_STACK(root), "thanks");
    }
    // Runs already in the sync that builds the page. The icon follows copiedCode() both ways: if
    // the model takes the copied state back, the copy icon returns and the accent class goes.
    if (codeIcon) {
        gtk_image_set_from_icon_name(GTK_IMAGE(codeIcon), model->copiedCode() ? kCopiedIcon : kCopyIcon);
        if (model->copiedCode())
            gtk_widget_add_css_class(codeIcon, "qm-fb-copied");
        else
            gtk_widget_remove_css_class(codeIcon, "qm-fb-copied");
    }
    syncing = false;
}

} // namespace

namespace FeedbackView {

// The returned stack is new and not yet in any window; the caller places it in one.
GtkWidget *create(FeedbackIntent intent, std::optional<std::string> screenshot,
                  std::function<void()> onClose) {
    loadStylesheet();
    // Owned by nobody until it is attached to the root below, whose destroy notify then deletes
    // it.
    auto *view = new View;
    view->model = FeedbackComposer::make(intent, std::move(screenshot));
    view->onClose = std::move(onClose);
    view->root = gtk_stack_new();
    gtk_widget_add_css_class(view->root, "qm-fb");
    gtk_stack_set_transition_type(GTK_STACK(view->root), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
    gtk_stack_set_transition_duration(GTK_STACK(view->root), 250);
    // A minimum, not a fixed size: the view can grow beyond 460 by 560 with its window.
    gtk_widget_set_size_request(view->root, 460, 560);
    gtk_stack_add_named(GTK_STACK(view->root), view->buildForm(), "form");
    // Gives the form its first state directly, since the change callback is only connected on the
    // next line.
    view->sync();
    view->model->setOnChange([view] { view->sync(); });
    // The model may outlive the widget while a send is in flight; it then
    // tells nobody.
    g_object_set_data_full(G_OBJECT(view->root), "qm-feedback-view", view, [](gpointer data) {
        auto *v = static_cast<View *>(data);
        // The callback holds a plain pointer to the View, so it is removed before the delete; left
        // in place, a send that finished later would run sync() on freed memory.
        v->model->setOnChange({});
        delete v;
    });
    return view->root;
}

} // namespace FeedbackView
