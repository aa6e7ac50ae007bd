/*
 * Collects the signers of a document in a form, hands it to a model for sending and then shows a
 * confirmation, in a window kept to one at a time. Signal handlers write the user's input into the
 * model, and the model's change callback runs refresh(), which copies its state back into the
 * widgets; the updating flag keeps those copies from being taken for typing. Once the phase is
 * sent, the confirmation replaces the form. currentState() owns the view state while GTK owns the
 * widgets, so handlers hold weak pointers and destroying the window releases the state.
 */
#include "app/signing/ui/SendForSignatureWindow.h"

#include "app/signing/ui/SendSealPainter.h"
#include "app/support/Stats.h"
#include "platform/gtk/GioDefaultApps.h"
#include "platform/gtk/Windows.h"
#include "platform/url/UrlComponents.h"

#include <adwaita.h>
#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace {

constexpr const char *kWindowTitle = "Send for Signature";
constexpr const char *kKicker = "SEND WITH VELLROSE";
constexpr const char *kIntro =
    "Each person gets an email to review the whole document and sign. Their "
    "signatures are sealed to it, and the signed copy comes back to your "
    "agreements here.";
constexpr const char *kOrderLabel =
    "Sign in this order (each person is emailed after the one before signs)";
// Starts with a space because sentSentence() appends it directly to a finished sentence.
constexpr const char *kClosingSentence =
    " You can follow each signature live, and the sealed copy joins "
    "your agreements the moment the last person signs.";

// Content width, paddings and gaps (in pixels, the platform's points).
constexpr int kContentWidth = 560;
constexpr int kFormPadding = 28;
constexpr int kFormGap = 18;
constexpr int kSectionGap = 6;
constexpr int kSignerGap = 8;
constexpr int kSentPadding = 32;
constexpr int kSentGap = 16;
constexpr int kButtonGap = 12;
constexpr int kTapSize = 44;
// A fixed width keeps the name fields of all lines starting at the same place, whether the number
// has one digit or two.
constexpr int kNumberWidth = 18;
constexpr int kSealSize = 52;

// Gold fills and the text on them, the accent (gold in the dark, a deep
// bronze in the light), secondary text and the system red.
const char *const kSendCss = R"(
window.qm-send { }
.qm-send .qm-send-kicker { font-size: 11px; font-weight: 600; letter-spacing: 2px; color: rgb(125, 91, 39); }
.qm-send.qm-send-dark .qm-send-kicker { color: rgb(200, 168, 114); }
.qm-send .qm-send-heading { font-family: serif; font-size: 22px; font-weight: 600; }
.qm-send .qm-send-headline { font-size: 13px; font-weight: 700; }
.qm-send .qm-send-callout { font-size: 12px; }
.qm-send .qm-send-caption { font-size: 10px; }
.qm-send .qm-send-secondary { color: rgba(0, 0, 0, 0.55); }
.qm-send.qm-send-dark .qm-send-secondary { color: rgba(255, 255, 255, 0.55); }
.qm-send .qm-send-failure { color: rgb(215, 40, 30); }
.qm-send.qm-send-dark .qm-send-failure { color: rgb(255, 105, 97); }
.qm-send .qm-send-number { font-size: 12px; font-feature-settings: "tnum"; }
.qm-send entry.qm-send-field { min-height: 34px; font-size: 13px; caret-color: rgb(125, 91, 39); }
.qm-send.qm-send-dark entry.qm-send-field { caret-color: rgb(200, 168, 114); }
.qm-send entry.qm-send-field:focus-within { outline-color: rgba(125, 91, 39, 0.6); }
.qm-send.qm-send-dark entry.qm-send-field:focus-within { outline-color: rgba(200, 168, 114, 0.6); }
.qm-send .qm-send-note { background-color: alpha(currentColor, 0.1); border-radius: 6px; padding: 6px 9px; }
.qm-send .qm-send-note textview, .qm-send .qm-send-note text { background: transparent; font-size: 13px; }
.qm-send switch:checked { background-color: rgb(125, 91, 39); }
.qm-send.qm-send-dark switch:checked { background-color: rgb(200, 168, 114); }
.qm-send button.qm-send-tall { min-height: 44px; padding-top: 0; padding-bottom: 0; font-size: 13px; }
.qm-send button.qm-send-add { min-height: 44px; padding: 0 6px; color: rgb(125, 91, 39); }
.qm-send.qm-send-dark button.qm-send-add { color: rgb(200, 168, 114); }
.qm-send button.qm-send-remove { min-width: 44px; min-height: 44px; padding: 0; }
.qm-send button.qm-send-gold, .qm-send button.qm-send-gold:disabled {
  background: rgb(200, 168, 114); color: rgb(31, 26, 18); border-radius: 10px; border: none;
  box-shadow: none; min-height: 44px; padding: 0 18px; font-size: 13px; font-weight: 600; filter: none;
}
.qm-send button.qm-send-gold:hover { background: rgb(210, 180, 128); }
.qm-send button.qm-send-gold:active { background: rgb(186, 154, 100); }
.qm-send button.qm-send-gold label, .qm-send button.qm-send-gold spinner,
.qm-send button.qm-send-gold:disabled label, .qm-send button.qm-send-gold:disabled spinner {
  color: rgb(31, 26, 18); filter: none; opacity: 1;
}
)";

// The provider is added to the display, not to one window, so a single load serves each later
// window. Without a display the call returns before the flag is set, and a later call tries again.
void loadSendCssOnce() {
    static bool loaded = false;
    GdkDisplay *display = gdk_display_get_default();
    if (loaded || !display)
        return;
    loaded = true;
    GtkCssProvider *provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kSendCss, -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The display keeps its own reference to the provider, so the one from gtk_css_provider_new()
    // is given up here.
    g_object_unref(provider);
}

// A callback kept with the object whose signal calls it; the signal's
// handler has the shape (instance, data).
void connectSendAction(gpointer instance, const char *signal, std::function<void()> action) {
    // The action is moved to the heap and belongs to the signal connection: GLib runs the destroy
    // function when the handler is disconnected or the instance is finalized. Use this for signals
    // without extra arguments only; with "notify::..." the second argument would be a GParamSpec,
    // which the handler would read as the action.
    g_signal_connect_data(
        instance, signal, G_CALLBACK(+[](gpointer, gpointer data) {
            auto &f = *static_cast<std::function<void()> *>(data);
            if (f)
                f();
        }),
        new std::function<void()>(std::move(action)),
        [](gpointer data, GClosure *) { delete static_cast<std::function<void()> *>(data); },
        GConnectFlags(0));
}

// Text starts at the left edge; callers that need it centred or right-aligned set xalign again
// afterwards. Pass wrap as false for short labels that should ask for their full single-line
// width.
GtkWidget *sendLabel(const std::string &text, std::initializer_list<const char *> classes,
                     bool wrap = true) {
    GtkWidget *label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    if (wrap) {
        gtk_label_set_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
        // Wrapping labels take the width they are given rather than asking
        // for one line's worth: the content keeps its fixed width.
        gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
        gtk_widget_set_hexpand(label, TRUE);
    }
    for (const char *name : classes)
        gtk_widget_add_css_class(label, name);
    return label;
}

GtkWidget *vstack(int spacing) {
    return gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
}
GtkWidget *hstack(int spacing) {
    return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing);
}

void setAccessibleLabel(GtkWidget *widget, const std::string &label) {
    // The property list is variadic and ends at -1; leaving that out would make GTK read past the
    // arguments.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   label.c_str(), -1);
}

GtkWidget *textField(const char *placeholder) {
    GtkWidget *entry = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), placeholder);
    // A small requested width lets the name and email fields share a line without widening the
    // window; hexpand then divides the remaining space between them.
    gtk_editable_set_width_chars(GTK_EDITABLE(entry), 4);
    gtk_widget_set_hexpand(entry, TRUE);
    gtk_widget_add_css_class(entry, "qm-send-field");
    return entry;
}

// Skips text that already matches. Replacing an entry's text moves its cursor, so a refresh caused
// by a keystroke would otherwise disturb the user in the middle of a word.
void setEntryText(GtkWidget *entry, const std::string &text) {
    if (text != gtk_editable_get_text(GTK_EDITABLE(entry)))
        gtk_editable_set_text(GTK_EDITABLE(entry), text.c_str());
}

// A label and a symbolic icon side by side, for buttons and the failure line.
GtkWidget *iconAndLabel(const char *icon, GtkWidget *label, int spacing, GtkAlign iconAlign) {
    GtkWidget *box = hstack(spacing);
    GtkWidget *image = gtk_image_new_from_icon_name(icon);
    // Icon and label share one alignment: START keeps the warning icon beside the first line when
    // a failure message wraps, CENTER suits the single-line button.
    gtk_widget_set_valign(image, iconAlign);
    gtk_widget_set_valign(label, iconAlign);
    gtk_box_append(GTK_BOX(box), image);
    gtk_box_append(GTK_BOX(box), label);
    return box;
}

// The gold button (Send, Track): its label with an optional spinner before it.
struct GoldButton {
    // These pointers are borrowed; the widget tree that the button is put into owns them.
    GtkWidget *button = nullptr;
    GtkWidget *spinner = nullptr;
    GtkWidget *label = nullptr;
};

GoldButton goldButton(const char *text) {
    GoldButton gold;
    gold.button = gtk_button_new();
    gtk_widget_add_css_class(gold.button, "qm-send-gold");
    GtkWidget *content = hstack(8);
    gtk_widget_set_halign(content, GTK_ALIGN_CENTER);
    gold.spinner = gtk_spinner_new();
    // Hidden, the spinner takes no room, so the label sits centred until refresh() shows the
    // spinner during a send.
    gtk_widget_set_visible(gold.spinner, FALSE);
    gold.label = gtk_label_new(text);
    gtk_box_append(GTK_BOX(content), gold.spinner);
    gtk_box_append(GTK_BOX(content), gold.label);
    gtk_button_set_child(GTK_BUTTON(gold.button), content);
    gtk_widget_set_valign(gold.button, GTK_ALIGN_CENTER);
    return gold;
}

// Only 1 takes the singular: 1 gives "1 signer", 3 gives "3 signers", and 0 would give "0
// signers".
std::string signerCountText(int count) {
    return count == 1 ? std::string("1 signer") : fmt::format("{} signers", count);
}

// The confirmation's sentence for `count` signers.
std::string sentSentence(int count, bool inOrder) {
    std::string first;
    // Tested before inOrder because order means nothing for one person: a count of 1 gives the
    // same sentence with the switch on or off. With 3 signers, the switch picks between the "first
    // signer" text and "all 3 signers".
    if (count == 1)
        first = "Vellrose emailed them.";
    else if (inOrder)
        first = "Vellrose emailed the first signer; each next person gets theirs after the one "
                "before signs.";
    else
        first = fmt::format("Vellrose emailed all {} signers.", count);
    return first + kClosingSentence;
}

struct SendBrowserHooks {
    // Optional replacement for the system browser; when empty, track() uses the Gio default
    // applications.
    std::function<std::shared_ptr<platform::DefaultApps>()> browser;
    // Handed to each model that present() creates, even when empty.
    SendForSignatureModel::Sender sender;
};

SendBrowserHooks &sendHooks() {
    static SendBrowserHooks hooks;
    return hooks;
}

// One line of the signer list, bound to its row by id.
struct SignerLine {
    // Handlers find their line through this id rather than by position, because positions shift
    // when rows are added or removed.
    std::string id;
    GtkWidget *box = nullptr;
    GtkWidget *number = nullptr;
    GtkWidget *name = nullptr;
    GtkWidget *email = nullptr;
    GtkWidget *remove = nullptr;
};

} // namespace

// The open window: its model and the widgets that show it.
struct SendWindowState : std::enable_shared_from_this<SendWindowState> {
    // Borrowed: GTK holds the toplevel until gtk_window_destroy(), and the "destroy" handler set
    // up in build() then lets go of this state.
    GtkWindow *window = nullptr;
    std::shared_ptr<SendForSignatureModel> model;
    bool updating = false; // the view is writing into its own fields
    // Goes from false to true once and never back. From then on the form pointers below are null.
    bool showingSent = false;
    // Zero means not connected, as GLib does not hand out zero as a handler id.
    gulong darkHandler = 0;

    GtkWidget *titleField = nullptr;
    GtkWidget *rowsBox = nullptr;
    std::vector<SignerLine> lines;
    GtkWidget *orderSwitch = nullptr;
    GtkWidget *noteView = nullptr;
    GtkWidget *failureLine = nullptr;
    GtkWidget *failureLabel = nullptr;
    GtkWidget *blockerLabel = nullptr;
    GoldButton send;

    ~SendWindowState() {
        // The style manager is shared by the whole application and outlives this window, so the
        // handler has to be removed by hand. Disconnecting also frees the weak pointer allocated
        // for it.
        if (darkHandler)
            g_signal_handler_disconnect(adw_style_manager_get_default(), darkHandler);
    }

    // Shared by the button's sensitivity and the Return key so that both follow one rule. A failed
    // phase does not block, which lets the user send again once no blocker remains.
    bool sendEnabled() const {
        return !model->blocker() &&
               model->phase().kind != SendForSignatureModel::Phase::Kind::sending;
    }

    void build();
    GtkWidget *buildForm();
    GtkWidget *buildSent();
    SignerLine makeLine(const std::string &id);
    void refresh();
    void refreshLines();
    void showSent();
    void track();
    void applyAppearance();
};

namespace {

// Holds the lasting strong reference to the open window's state; resetting it is what ends the
// state and, with it, the state's hold on the model.
std::shared_ptr<SendWindowState> &currentState() {
    static std::shared_ptr<SendWindowState> state;
    return state;
}

} // namespace

// Creates the form and connects its signals, but leaves the signer lines, the failure text and the
// blocker text empty. refresh() fills those, so build() must call it after this method.
GtkWidget *SendWindowState::buildForm() {
    std::weak_ptr<SendWindowState> weak = weak_from_this();
    GtkWidget *form = vstack(kFormGap);
    gtk_widget_set_margin_start(form, kFormPadding);
    gtk_widget_set_margin_end(form, kFormPadding);
    gtk_widget_set_margin_top(form, kFormPadding);
    gtk_widget_set_margin_bottom(form, kFormPadding);
    // Margins are added outside the size request, so 560 - 2 * 28 = 504 here makes the form 560
    // wide in total.
    gtk_widget_set_size_request(form, kContentWidth - 2 * kFormPadding, -1);

    // Header.
    GtkWidget *header = vstack(kSectionGap);
    gtk_box_append(GTK_BOX(header), sendLabel(kKicker, {"qm-send-kicker"}, false));
    gtk_box_append(
        GTK_BOX(header),
        sendLabel("Send \u201c" + model->fileName() + "\u201d for signature", {"qm-send-heading"}));
    gtk_box_append(GTK_BOX(header), sendLabel(kIntro, {"qm-send-callout", "qm-send-secondary"}));
    gtk_box_append(GTK_BOX(form), header);

    // Title.
    GtkWidget *titleSection = vstack(kSectionGap);
    gtk_box_append(GTK_BOX(titleSection), sendLabel("Title", {"qm-send-headline"}, false));
    titleField = textField("What the signers see");
    setAccessibleLabel(titleField, "Document title");
    // Set before the handler is connected, so filling in the initial title is not reported to the
    // model as an edit.
    gtk_editable_set_text(GTK_EDITABLE(titleField), model->title().c_str());
    connectSendAction(titleField, "changed", [weak] {
        auto self = weak.lock();
        if (self && !self->updating)
            self->model->setTitle(gtk_editable_get_text(GTK_EDITABLE(self->titleField)));
    });
    gtk_box_append(GTK_BOX(titleSection), titleField);
    gtk_box_append(GTK_BOX(form), titleSection);

    // Signers.
    GtkWidget *signers = vstack(kSignerGap);
    gtk_box_append(GTK_BOX(signers), sendLabel("Who signs", {"qm-send-headline"}, false));
    rowsBox = vstack(kSignerGap);
    gtk_box_append(GTK_BOX(signers), rowsBox);

    GtkWidget *add = gtk_button_new();
    gtk_button_set_child(GTK_BUTTON(add),
                         iconAndLabel("list-add-symbolic", gtk_label_new("Add another signer"), 6,
                                      GTK_ALIGN_CENTER));
    gtk_widget_add_css_class(add, "flat");
    gtk_widget_add_css_class(add, "qm-send-add");
    gtk_widget_set_halign(add, GTK_ALIGN_START);
    // Only the model is changed here. The new line's widgets are made by refreshLines() when the
    // model's change callback leads to a refresh.
    connectSendAction(add, "clicked", [weak] {
        if (auto self = weak.lock())
            self->model->addRow();
    });
    gtk_box_append(GTK_BOX(signers), add);

    GtkWidget *order = hstack(12);
    gtk_widget_set_size_request(order, -1, kTapSize);
    GtkWidget *orderLabel = sendLabel(kOrderLabel, {});
    gtk_widget_set_valign(orderLabel, GTK_ALIGN_CENTER);
    orderSwitch = gtk_switch_new();
    gtk_widget_set_valign(orderSwitch, GTK_ALIGN_CENTER);
    gtk_accessible_update_relation(GTK_ACCESSIBLE(orderSwitch), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                   orderLabel, nullptr, -1);
    // Connected directly because a notify handler receives a GParamSpec between the instance and
    // the data, a shape connectSendAction() does not have. The heap-allocated weak pointer is
    // freed together with the connection.
    g_signal_connect_data(
        orderSwitch, "notify::active",
        G_CALLBACK(+[](GObject *object, GParamSpec *, gpointer data) {
            auto self = static_cast<std::weak_ptr<SendWindowState> *>(data)->lock();
            if (self && !self->updating)
                self->model->setInOrder(gtk_switch_get_active(GTK_SWITCH(object)));
        }),
        new std::weak_ptr<SendWindowState>(weak),
        [](gpointer data, GClosure *) {
            delete static_cast<std::weak_ptr<SendWindowState> *>(data);
        },
        GConnectFlags(0));
    gtk_box_append(GTK_BOX(order), orderLabel);
    gtk_box_append(GTK_BOX(order), orderSwitch);
    gtk_box_append(GTK_BOX(signers), order);
    gtk_box_append(GTK_BOX(form), signers);

    // Note: two lines high, growing to four, then scrolling.
    GtkWidget *noteSection = vstack(kSectionGap);
    GtkWidget *noteLabel = sendLabel("Note to signers", {"qm-send-headline"}, false);
    gtk_box_append(GTK_BOX(noteSection), noteLabel);
    noteView = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(noteView), GTK_WRAP_WORD_CHAR);
    // Tab moves on to the next control instead of inserting a tab character into the note.
    gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(noteView), FALSE);
    gtk_accessible_update_relation(GTK_ACCESSIBLE(noteView), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                   noteLabel, nullptr, -1);
    GtkWidget *notePlaceholder =
        sendLabel("Optional: a line that appears in their email", {"qm-send-secondary"}, false);
    // The placeholder lies on top of the text view; without this it would catch clicks meant to
    // put the cursor in the note.
    gtk_widget_set_can_target(notePlaceholder, FALSE);
    gtk_widget_set_halign(notePlaceholder, GTK_ALIGN_START);
    gtk_widget_set_valign(notePlaceholder, GTK_ALIGN_START);
    GtkWidget *noteScroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(noteScroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    // Lets the scroller follow the text's own height between the two limits below, 2 * 17 = 34 and
    // 4 * 17 = 68 pixels. Without it the note would stay at its minimum height and scroll from the
    // third line.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(noteScroller), TRUE);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(noteScroller), 2 * 17);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(noteScroller), 4 * 17);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(noteScroller), noteView);
    GtkWidget *noteOverlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(noteOverlay), noteScroller);
    gtk_overlay_add_overlay(GTK_OVERLAY(noteOverlay), notePlaceholder);
    gtk_widget_add_css_class(noteOverlay, "qm-send-note");
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(noteView));
    // The note travels one way, from view to model; refresh() does not write it back. The
    // placeholder is updated even while updating is set, since its visibility depends on the
    // buffer alone.
    connectSendAction(buffer, "changed", [weak, notePlaceholder] {
        auto self = weak.lock();
        if (!self)
            return;
        GtkTextBuffer *text = gtk_text_view_get_buffer(GTK_TEXT_VIEW(self->noteView));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(text, &start, &end);
        char *typed = gtk_text_buffer_get_text(text, &start, &end, FALSE);
        std::string message = typed ? typed : "";
        // GTK returns a newly allocated string, so it is copied into message first and then freed.
        g_free(typed);
        gtk_widget_set_visible(notePlaceholder, message.empty());
        if (!self->updating)
            self->model->setMessage(message);
    });
    gtk_box_append(GTK_BOX(noteSection), noteOverlay);
    gtk_box_append(GTK_BOX(form), noteSection);

    // The failure line (only after a failed send) and the blocker line.
    failureLabel = sendLabel("", {"qm-send-callout"});
    failureLine = iconAndLabel("dialog-warning-symbolic", failureLabel, 6, GTK_ALIGN_START);
    gtk_widget_add_css_class(failureLine, "qm-send-failure");
    gtk_box_append(GTK_BOX(form), failureLine);
    blockerLabel = sendLabel("", {"qm-send-callout", "qm-send-secondary"});
    // xalign moves the text block to the right edge, while the justification below right-aligns
    // the lines within it when the text wraps.
    gtk_label_set_xalign(GTK_LABEL(blockerLabel), 1);
    gtk_label_set_justify(GTK_LABEL(blockerLabel), GTK_JUSTIFY_RIGHT);
    gtk_box_append(GTK_BOX(form), blockerLabel);

    // Buttons.
    GtkWidget *buttons = hstack(kButtonGap);
    GtkWidget *cancel = gtk_button_new_with_label("Cancel");
    gtk_widget_add_css_class(cancel, "qm-send-tall");
    gtk_widget_set_valign(cancel, GTK_ALIGN_CENTER);
    connectSendAction(cancel, "clicked", [] { SendForSignatureWindow::close(); });
    GtkWidget *spacer = hstack(0);
    gtk_widget_set_hexpand(spacer, TRUE);
    send = goldButton("Send for Signature");
    // No sendEnabled() check is needed on this path: refresh() makes the button insensitive when
    // sending is not possible, and an insensitive button emits no click. The Return key has no
    // such barrier and checks for itself.
    connectSendAction(send.button, "clicked", [weak] {
        if (auto self = weak.lock())
            self->model->send();
    });
    gtk_box_append(GTK_BOX(buttons), cancel);
    gtk_box_append(GTK_BOX(buttons), spacer);
    gtk_box_append(GTK_BOX(buttons), send.button);
    gtk_box_append(GTK_BOX(form), buttons);

    // Footer.
    gtk_box_append(
        GTK_BOX(form),
        sendLabel(
            "Sent from your Vellrose account through this computer\u2019s connection, \u201c" +
                model->deviceName() + "\u201d.",
            {"qm-send-caption", "qm-send-secondary"}));
    return form;
}

// Returns a line that is not yet in rowsBox or in lines; refreshLines() appends it and fills in
// its number, texts and accessible names.
SignerLine SendWindowState::makeLine(const std::string &id) {
    std::weak_ptr<SendWindowState> weak = weak_from_this();
    SignerLine line;
    line.id = id;
    line.box = hstack(kSignerGap);
    line.number = sendLabel("", {"qm-send-number", "qm-send-secondary"}, false);
    gtk_widget_set_size_request(line.number, kNumberWidth, -1);
    gtk_label_set_xalign(GTK_LABEL(line.number), 0.5);
    line.name = textField("Name");
    line.email = textField("Email");
    line.remove = gtk_button_new_from_icon_name("list-remove-symbolic");
    gtk_widget_add_css_class(line.remove, "flat");
    gtk_widget_add_css_class(line.remove, "qm-send-remove");
    gtk_widget_add_css_class(line.remove, "qm-send-secondary");
    gtk_widget_set_size_request(line.remove, kTapSize, kTapSize);
    gtk_widget_set_tooltip_text(line.remove, "Remove this signer");
    for (GtkWidget *widget : {line.number, line.name, line.email, line.remove}) {
        gtk_widget_set_valign(widget, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(line.box), widget);
    }
    // The id is captured by value and looked up in lines on each edit, so no widget pointer is
    // kept in the handler. If the line has gone from the list, nothing is written.
    connectSendAction(line.name, "changed", [weak, id] {
        auto self = weak.lock();
        if (!self || self->updating)
            return;
        for (const SignerLine &l : self->lines)
            if (l.id == id)
                self->model->setRowName(id, gtk_editable_get_text(GTK_EDITABLE(l.name)));
    });
    connectSendAction(line.email, "changed", [weak, id] {
        auto self = weak.lock();
        if (!self || self->updating)
            return;
        for (const SignerLine &l : self->lines)
            if (l.id == id)
                self->model->setRowEmail(id, gtk_editable_get_text(GTK_EDITABLE(l.email)));
    });
    // Removing the row can make refreshLines() drop this very button while its click is still
    // being handled. GLib holds references to the instance and the closure during the emission, so
    // the handler can finish.
    connectSendAction(line.remove, "clicked", [weak, id] {
        if (auto self = weak.lock())
            self->model->removeRow(id);
    });
    return line;
}

// Brings the lines into step with the model's rows, matching by id. A row that stays keeps its
// widgets, so the field being typed in is not rebuilt. Must run with updating set, because the
// texts written here emit "changed" and would otherwise alter the model while its rows are being
// read.
void SendWindowState::refreshLines() {
    const auto &rows = model->rows();
    // Lines whose row went.
    for (auto it = lines.begin(); it != lines.end();) {
        const bool kept = std::any_of(rows.begin(), rows.end(),
                                      [&](const auto &row) { return row.id == it->id; });
        if (kept) {
            ++it;
        } else {
            // Taken out of the box before the erase, since the widget pointer is stored in the
            // element being erased.
            gtk_box_remove(GTK_BOX(rowsBox), it->box);
            it = lines.erase(it);
        }
    }
    std::vector<SignerLine> ordered;
    GtkWidget *previous = nullptr;
    // Walks the rows in model order, reusing or creating a line for each. With rows A, B, C and B
    // removed, the pass above leaves lines A and C, and here C's number goes from 3 to 2.
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto &row = rows[i];
        auto found = std::find_if(lines.begin(), lines.end(),
                                  [&](const SignerLine &l) { return l.id == row.id; });
        SignerLine line;
        if (found != lines.end()) {
            line = *found;
        } else {
            line = makeLine(row.id);
            gtk_box_append(GTK_BOX(rowsBox), line.box);
        }
        // A null previous puts the first line at the top of the box; each later one goes directly
        // after the line before it.
        gtk_box_reorder_child_after(GTK_BOX(rowsBox), line.box, previous);
        previous = line.box;

        const std::string n = std::to_string(i + 1);
        gtk_label_set_text(GTK_LABEL(line.number), n.c_str());
        // The number is kept current even while hidden, so switching the order on only has to
        // reveal it.
        gtk_widget_set_visible(line.number, model->inOrder());
        setEntryText(line.name, row.name);
        setEntryText(line.email, row.email);
        setAccessibleLabel(line.name, "Signer " + n + " name");
        setAccessibleLabel(line.email, "Signer " + n + " email");
        setAccessibleLabel(line.remove, "Remove signer " + n);
        // The last remaining row cannot be removed: with one row the button is insensitive and
        // faded, with two or more it works. It stays visible so the fields keep their width.
        const bool removable = rows.size() >= 2;
        gtk_widget_set_sensitive(line.remove, removable);
        gtk_widget_set_opacity(line.remove, removable ? 1.0 : 0.35);
        ordered.push_back(line);
    }
    lines = std::move(ordered);
}

// Copies the model's state into the widgets. build() calls it once for the first fill, and the
// model's change callback calls it after that.
void SendWindowState::refresh() {
    using Kind = SendForSignatureModel::Phase::Kind;
    // Has to come first: showSent() clears the form pointers, so nothing below may run once the
    // confirmation is up.
    if (model->phase().kind == Kind::sent) {
        showSent();
        return;
    }
    // GTK emits "changed" and "notify::active" for changes made by code as well as by the user.
    // While this is set, the handlers leave the model alone, which breaks the loop from model to
    // view and back.
    updating = true;
    setEntryText(titleField, model->title());
    refreshLines();
    if (gtk_switch_get_active(GTK_SWITCH(orderSwitch)) != model->inOrder())
        gtk_switch_set_active(GTK_SWITCH(orderSwitch), model->inOrder());
    // Cleared here because what follows touches only labels, the spinner and the button, none of
    // which write to the model.
    updating = false;

    const auto &phase = model->phase();
    gtk_widget_set_visible(failureLine, phase.kind == Kind::failed);
    if (phase.kind == Kind::failed)
        gtk_label_set_text(GTK_LABEL(failureLabel), phase.failure.c_str());
    const auto blocker = model->blocker();
    gtk_widget_set_visible(blockerLabel, blocker.has_value());
    if (blocker)
        gtk_label_set_text(GTK_LABEL(blockerLabel), blocker->c_str());

    const bool sending = phase.kind == Kind::sending;
    gtk_widget_set_visible(send.spinner, sending);
    gtk_spinner_set_spinning(GTK_SPINNER(send.spinner), sending);
    gtk_label_set_text(GTK_LABEL(send.label), sending ? "Sending\u2026" : "Send for Signature");
    gtk_widget_set_sensitive(send.button, sendEnabled());
    // Fades for a blocker but not for a send in progress: then the button is insensitive yet stays
    // at full strength, with its spinner turning.
    gtk_widget_set_opacity(send.button, blocker ? 0.5 : 1.0);
}

// Reads the signer count from the sent phase, so it is only meaningful once the model has reached
// that phase.
GtkWidget *SendWindowState::buildSent() {
    const auto &phase = model->phase();
    GtkWidget *sent = vstack(kSentGap);
    gtk_widget_set_margin_start(sent, kSentPadding);
    gtk_widget_set_margin_end(sent, kSentPadding);
    gtk_widget_set_margin_top(sent, kSentPadding);
    gtk_widget_set_margin_bottom(sent, kSentPadding);
    // 560 - 2 * 32 = 496, which with the margins gives the same total width of 560 as the form.
    gtk_widget_set_size_request(sent, kContentWidth - 2 * kSentPadding, -1);

    GtkWidget *seal = gtk_drawing_area_new();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(seal), kSealSize);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(seal), kSealSize);
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(seal),
        [](GtkDrawingArea *, cairo_t *cr, int width, int height, gpointer) {
            SendSealPainter::paint(cr, width, height);
        },
        nullptr, nullptr);
    gtk_widget_set_halign(seal, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(sent), seal);

    GtkWidget *heading =
        sendLabel("On its way to " + signerCountText(phase.signerCount), {"qm-send-heading"});
    // Overrides the left alignment that sendLabel() sets.
    gtk_label_set_xalign(GTK_LABEL(heading), 0.5);
    gtk_label_set_justify(GTK_LABEL(heading), GTK_JUSTIFY_CENTER);
    gtk_box_append(GTK_BOX(sent), heading);

    GtkWidget *sentence = sendLabel(sentSentence(phase.signerCount, model->inOrder()),
                                    {"qm-send-callout", "qm-send-secondary"});
    gtk_label_set_xalign(GTK_LABEL(sentence), 0.5);
    gtk_label_set_justify(GTK_LABEL(sentence), GTK_JUSTIFY_CENTER);
    gtk_box_append(GTK_BOX(sent), sentence);

    GtkWidget *buttons = hstack(kButtonGap);
    gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
    GtkWidget *done = gtk_button_new_with_label("Done");
    gtk_widget_add_css_class(done, "qm-send-tall");
    gtk_widget_set_valign(done, GTK_ALIGN_CENTER);
    connectSendAction(done, "clicked", [] { SendForSignatureWindow::close(); });
    GoldButton trackButton = goldButton("Track in Vellrose");
    std::weak_ptr<SendWindowState> weak = weak_from_this();
    connectSendAction(trackButton.button, "clicked", [weak] {
        if (auto self = weak.lock())
            self->track();
    });
    gtk_box_append(GTK_BOX(buttons), done);
    gtk_box_append(GTK_BOX(buttons), trackButton.button);
    gtk_box_append(GTK_BOX(sent), buttons);
    return sent;
}

void SendWindowState::showSent() {
    // The model may report further changes while it stays in the sent phase; without this check
    // each one would rebuild the confirmation.
    if (showingSent)
        return;
    showingSent = true;
    // The form's widgets go with it; nothing refers to them any more.
    lines.clear();
    // Cleared before gtk_window_set_child() lets go of the form, so that no member still points at
    // a widget being destroyed.
    titleField = rowsBox = orderSwitch = noteView = failureLine = failureLabel = blockerLabel =
        nullptr;
    send = {};
    gtk_window_set_child(window, buildSent());
    // The confirmation is shorter than the form: the window follows it.
    gtk_window_set_default_size(window, -1, -1);
    gtk_widget_queue_resize(GTK_WIDGET(window));
}

// Opens the envelope's tracking address, reached from the button or from Return on the
// confirmation. It does nothing unless the phase is sent and canTrack() accepts the address.
void SendWindowState::track() {
    const auto &phase = model->phase();
    if (phase.kind != SendForSignatureModel::Phase::Kind::sent)
        return;
    const std::string &address = phase.envelope.trackURL;
    if (!SendForSignatureWindow::canTrack(address))
        return;
    auto &hooks = sendHooks();
    std::shared_ptr<platform::DefaultApps> browser =
        hooks.browser ? hooks.browser() : platform::gtk::makeGioDefaultApps();
    // A browser hook may return null, and then nothing opens. The result of opening is ignored:
    // the callback is empty.
    if (browser)
        browser->open(address, [](std::optional<std::string>) {});
}

// The dark rules in the style sheet select on both classes on the same element, so this class has
// to sit on the window next to "qm-send".
void SendWindowState::applyAppearance() {
    if (adw_style_manager_get_dark(adw_style_manager_get_default()))
        gtk_widget_add_css_class(GTK_WIDGET(window), "qm-send-dark");
    else
        gtk_widget_remove_css_class(GTK_WIDGET(window), "qm-send-dark");
}

// Needs the model to be set and the state to be owned by a shared_ptr, because weak_from_this()
// gives an empty pointer otherwise. The form is built before the change callback is registered and
// refresh() is called, as refresh() writes into the form's widgets.
void SendWindowState::build() {
    // Must precede the first use of the style manager below. Repeated calls have no effect, so
    // each new window can make it.
    adw_init();
    loadSendCssOnce();
    window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, kWindowTitle);
    gtk_window_set_resizable(window, FALSE);
    // Titled and closable only.
    GtkWidget *bar = gtk_header_bar_new();
    // The colon divides the left side of the bar from the right: nothing on the left, the close
    // button alone on the right.
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), ":close");
    gtk_window_set_titlebar(window, bar);
    gtk_widget_add_css_class(GTK_WIDGET(window), "qm-send");

    std::weak_ptr<SendWindowState> weak = weak_from_this();
    darkHandler = g_signal_connect_data(
        adw_style_manager_get_default(), "notify::dark",
        G_CALLBACK(+[](GObject *, GParamSpec *, gpointer data) {
            if (auto self = static_cast<std::weak_ptr<SendWindowState> *>(data)->lock())
                self->applyAppearance();
        }),
        new std::weak_ptr<SendWindowState>(weak),
        [](gpointer data, GClosure *) {
            delete static_cast<std::weak_ptr<SendWindowState> *>(data);
        },
        GConnectFlags(0));
    applyAppearance();

    gtk_window_set_child(window, buildForm());
    // The state owns the model and the model keeps this callback, so a strong pointer here would
    // form a cycle and neither would be freed.
    model->onChange([weak] {
        if (auto self = weak.lock())
            self->refresh();
    });
    // Creates the first signer lines and hides the failure and blocker lines if they do not apply.
    refresh();

    // Return and Escape act before any control sees them, as the default and
    // cancel keys do: a focused button does not take Return for itself.
    GtkEventController *keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect_data(
        keys, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey *, guint keyval, guint, GdkModifierType modifiers,
                       gpointer data) -> gboolean {
            auto self = static_cast<std::weak_ptr<SendWindowState> *>(data)->lock();
            if (!self)
                return FALSE;
            // Shift and the lock keys are not in the mask, so Shift+Return counts as Return, while
            // Ctrl+Return is passed on.
            const GdkModifierType held = GdkModifierType(
                modifiers & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_META_MASK));
            if (held)
                return FALSE;
            const bool returnKey = keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter ||
                                   keyval == GDK_KEY_ISO_Enter;
            // On the confirmation, Return means track, even when Done has the focus. Other keys,
            // Escape among them, are passed on.
            if (self->showingSent) {
                if (!returnKey)
                    return FALSE;
                self->track();
                return TRUE;
            }
            if (keyval == GDK_KEY_Escape) {
                // This destroys the window from inside its own key handler and resets
                // currentState(); the local strong pointer keeps the state alive until the handler
                // returns.
                SendForSignatureWindow::close();
                return TRUE;
            }
            if (returnKey) {
                if (self->sendEnabled())
                    self->model->send();
                // Return is consumed even when sending is not possible, so it neither presses a
                // focused button such as Cancel nor adds a line to the note.
                return TRUE;
            }
            return FALSE;
        }),
        new std::weak_ptr<SendWindowState>(weak),
        [](gpointer data, GClosure *) {
            delete static_cast<std::weak_ptr<SendWindowState> *>(data);
        },
        GConnectFlags(0));
    // The window takes ownership of the controller.
    gtk_widget_add_controller(GTK_WIDGET(window), keys);

    // Closing by any way (Cancel, Done, the close button, the application's
    // close key) forgets the window, its view and its model.
    connectSendAction(window, "destroy", [weak] {
        auto self = weak.lock();
        auto &current = currentState();
        // Resets the shared pointer only if it still refers to this window's state, so a late
        // "destroy" cannot drop a newer window. The local self keeps the state alive until the
        // handler ends.
        if (self && current == self)
            current.reset();
    });
}

void SendForSignatureWindow::present(const std::string &path, const std::string &deviceName) {
    auto &current = currentState();
    // A visible window is brought forward as it is: the new path and device name are ignored, and
    // what the user has typed stays.
    if (current && current->window && gtk_widget_get_visible(GTK_WIDGET(current->window))) {
        platform::gtk::makeKey(current->window);
        return;
    }
    // A window that exists but is hidden is discarded. Its "destroy" handler resets current, which
    // is a reference to the shared pointer.
    if (current && current->window)
        gtk_window_destroy(current->window);
    auto state = std::make_shared<SendWindowState>();
    state->model = SendForSignatureModel::create(path, deviceName, sendHooks().sender);
    // Stored before build() so that close() and the "destroy" handler can find this state as soon
    // as the window has signals connected.
    current = state;
    state->build();

    // Centred on the screen, at the height its content asks for.
    int width = 0, height = 0;
    // Width is measured first, then the height for that width, because wrapped labels grow taller
    // as they get narrower.
    gtk_widget_measure(GTK_WIDGET(state->window), GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width,
                       nullptr, nullptr);
    gtk_widget_measure(GTK_WIDGET(state->window), GTK_ORIENTATION_VERTICAL, width, nullptr, &height,
                       nullptr, nullptr);
    // In a work area of 1920 by 1040 at 0,0, a window of 560 by 600 goes to x = (1920 - 560) / 2 =
    // 680 and y = (1040 - 600) / 2 = 220. With no work area or an empty measurement, placement is
    // skipped.
    if (auto area = platform::gtk::primaryWorkArea(); area && width > 0 && height > 0)
        platform::gtk::setFrame(state->window, {area->x + (area->width - width) / 2,
                                                area->y + (area->height - height) / 2,
                                                double(width), double(height)});
    // Placed; from now on the height follows the content as lines come and go.
    gtk_window_set_default_size(state->window, -1, -1);
    platform::gtk::makeKey(state->window);
    // Counts newly built forms only; bringing an open window forward returns earlier.
    Stats::funnel("vellrose_send", "form");
}

void SendForSignatureWindow::present(const std::string &path,
                                     const VellrosePairing::Connection &connection) {
    // Only the device name is taken from the connection.
    present(path, connection.deviceName);
}

void SendForSignatureWindow::setBrowser(
    std::function<std::shared_ptr<platform::DefaultApps>()> browser) {
    // Read at each track() call, so a change also reaches a window that is already open. An empty
    // function brings back the default.
    sendHooks().browser = std::move(browser);
}

void SendForSignatureWindow::setSender(SendForSignatureModel::Sender sender) {
    // Read when present() creates a model, so set it before opening the window it is meant for.
    sendHooks().sender = std::move(sender);
}

// Returns null when no window is open. The pointer is borrowed and must not be kept past the
// window's closing.
GtkWindow *SendForSignatureWindow::current() {
    auto &state = currentState();
    return state ? state->window : nullptr;
}

std::shared_ptr<SendForSignatureModel> SendForSignatureWindow::currentModel() {
    auto &state = currentState();
    // The caller shares ownership, so a model obtained here can outlive the window.
    return state ? state->model : nullptr;
}

void SendForSignatureWindow::close() {
    // A copy, not a reference: the "destroy" handler resets currentState() during the call below,
    // and the copy keeps the state alive through it.
    auto state = currentState();
    if (state && state->window)
        gtk_window_destroy(state->window);
    // Usually already empty by now; this covers a state that has no window yet.
    currentState().reset();
}

// Decides whether an address may be handed to the browser: https with any non-empty host, or http
// to this computer only, and in neither case with user information before the host.
bool SendForSignatureWindow::canTrack(const std::string &trackURL) {
    auto parts = platform::UrlComponents::split(trackURL);
    if (!parts || !parts->host || parts->host->empty())
        return false;
    // No user information before the host ("https://name@host/...").
    const size_t authority = trackURL.find("://");
    const std::string rest = authority == std::string::npos ? "" : trackURL.substr(authority + 3);
    if (rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string::npos)
        return false;
    if (parts->scheme == "https")
        return true;
    if (parts->scheme != "http")
        return false;
    std::string host = *parts->host;
    if (auto colon = host.rfind(':');
        colon != std::string::npos && host.find(']') == std::string::npos)
        host.erase(colon);
    else if (host.starts_with('['))
        host = host.substr(0, host.find(']') + 1);
    // Whole-string comparison, so a name that merely begins with "localhost" does not match.
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}
