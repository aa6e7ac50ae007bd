/*
 * Builds the editor's desktop widgets and answers its questions to the user. installEditor()
 * registers a factory and three dialog functions as services. The factory makes a GtkEditorChrome,
 * whose constructor stacks tool bar, optional notice and page in one box, hides the reader and
 * adds the box to the tab; its destructor takes this apart again. Clicks run from GTK signals into
 * the EditorActions functions, while the editor changes the widgets through setStatus, hideNotice
 * and selectEdit. The font and color choosers return at once and reply later through a callback,
 * but askFidelity holds its caller in a nested loop until an answer comes.
 */
#include "app/review/editing/ui/EditorChromeGtk.h"

#include "app/review/core/ReviewWC.h"
#include "app/review/editing/EditorHost.h"
#include "app/review/editing/EditorSession.h"
#include "platform/gtk/ModalLoop.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace editor_ui {

namespace {

// The constructor of GtkEditorChrome attaches these class names, so a class renamed here must be
// renamed there too. Order matters as well: the dark button rule and the "button.save" rule have
// equal specificity, so Save keeps its gold background in a dark bar because its rule comes later.
const char* const kCss = R"(
.qm-ed-bar { background: #fbf7ee; border-bottom: 2px solid #b8860b; min-height: 44px; padding: 0 14px 0 12px; }
.qm-ed-bar.dark { background: #232325; }
.qm-ed-bar.dark button { background: #3a3a3e; color: #ece7de; }
.qm-ed-bar.dark button:checked { background: #55555a; }
.qm-ed-bar.dark .qm-ed-status { color: #c9c3b8; }
.qm-ed-bar button { font-size: 12px; padding: 2px 8px; min-height: 24px; }
.qm-ed-bar .bold-face { font-weight: bold; }
.qm-ed-bar .italic-face { font-style: italic; }
.qm-ed-bar .underline-face label { text-decoration: underline; }
.qm-ed-bar button.save { background: #b8860b; color: #fff; }
.qm-ed-status { font-size: 11px; opacity: 0.7; }
.qm-ed-notice { background: #fef7e8; min-height: 34px; padding: 0 10px 0 14px; }
.qm-ed-notice.dark { background: #282111; }
.qm-ed-notice label { font-size: 11.5px; color: #594719; }
.qm-ed-notice.dark label { color: #efdaad; }
)";

// Styles belong to the display, not to one editor, so a second chrome must not add them again. The
// flag is a plain static without a lock, which relies on calls from the main thread.
void loadCssOnce() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kCss, -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The display holds its own reference to the provider, so the styles stay after this one is
    // dropped.
    g_object_unref(provider);
}

// A callback kept with the widget that calls it.
void onClicked(GtkWidget* button, std::function<void()> action) {
    // A GTK signal carries a bare pointer, so the function moves to the heap and the signal
    // closure owns it. The destroy notify passed below deletes it when the handler goes away with
    // the button; nothing else may free it.
    auto* kept = new std::function<void()>(std::move(action));
    g_signal_connect_data(
        button, "clicked",
        G_CALLBACK(+[](GtkButton*, gpointer data) {
            auto& f = *static_cast<std::function<void()>*>(data);
            // An action left empty gives a button that does nothing when clicked, instead of a
            // std::bad_function_call thrown through GTK's C code.
            if (f) f();
        }),
        kept, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        GConnectFlags(0));
}

// Returns a new button with a floating reference, which the box it is appended to takes over. The
// action is held by the button itself, independent of the chrome. A null tip leaves out the
// tooltip, a null cssClass the extra style.
GtkWidget* toolButton(const char* title, const char* tip, std::function<void()> action,
                      const char* cssClass = nullptr) {
    GtkWidget* button = gtk_button_new_with_label(title);
    if (tip) gtk_widget_set_tooltip_text(button, tip);
    gtk_widget_set_focus_on_click(button, FALSE); // the page keeps its selection
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    if (cssClass) gtk_widget_add_css_class(button, cssClass);
    // A title can be a bare glyph such as "✕", so assistive tools get the tip as the name; without
    // a tip the title serves.
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, tip ? tip : title, -1);
    onClicked(button, std::move(action));
    return button;
}

// Holds one strong reference, to host_; the other widget pointers are borrowed. Most buttons carry
// copies of their actions, so changing actions_ after construction would not reach them. The Read
// button is the exception: its handler goes through this object.
class GtkEditorChrome : public EditorChrome {
public:
    GtkEditorChrome(ReviewWC& wc, platform::WebView& page, const EditorChromeSpec& spec, EditorActions actions)
        : actions_(std::move(actions)) {
        loadCssOnce();
        // The platform handles are opaque here and are cast back to GTK widgets. A missing window
        // or reader gives null, which the later steps and the destructor test for.
        container_ = wc.window() ? reinterpret_cast<GtkWidget*>(wc.window()->content()) : nullptr;
        reader_ = wc.web ? reinterpret_cast<GtkWidget*>(wc.web->nativeView()) : nullptr;
        page_ = reinterpret_cast<GtkWidget*>(page.nativeView());

        host_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_hexpand(host_, TRUE);
        gtk_widget_set_vexpand(host_, TRUE);
        gtk_widget_set_name(host_, "qm-editor");
        // A new widget has a floating reference that the first container would take. Sinking it
        // gives the chrome its own, so host_ stays valid even when it is never placed in a
        // container or is removed from one; the destructor's unref is the counterpart.
        g_object_ref_sink(host_);

        GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_add_css_class(bar, "qm-ed-bar");
        if (spec.appDark) gtk_widget_add_css_class(bar, "dark");
        gtk_widget_set_size_request(bar, -1, 46);
        // The tools scroll sideways in a window narrower than their row, so
        // that the window fits a small screen and the status stays in sight.
        GtkWidget* tools = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        GtkWidget* toolScroll = gtk_scrolled_window_new();
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(toolScroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
        // Without this a scrolled window asks for very little width and the tools would be
        // squeezed even in a wide window. With it the row gets its natural width where there is
        // room and scrolls otherwise.
        gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(toolScroll), TRUE);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(toolScroll), tools);
        gtk_widget_set_valign(toolScroll, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(bar), toolScroll);

        // Read / Edit.
        GtkWidget* modes = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_add_css_class(modes, "linked");
        gtk_widget_set_valign(modes, GTK_ALIGN_CENTER);
        readButton_ = gtk_toggle_button_new_with_label("Read");
        editButton_ = gtk_toggle_button_new_with_label("Edit");
        // Grouping makes the two exclusive: turning one on turns the other off, and both then emit
        // "toggled".
        gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(readButton_), GTK_TOGGLE_BUTTON(editButton_));
        // Edit is switched on before the handler below is connected, so building the bar cannot
        // trigger the read action.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(editButton_), TRUE);
        for (GtkWidget* b : {readButton_, editButton_}) {
            gtk_widget_set_focus_on_click(b, FALSE);
            gtk_box_append(GTK_BOX(modes), b);
        }
        // "toggled" also fires when Read is switched off, hence the test for active: the read
        // action runs when Read becomes the chosen mode, not when it stops being so.
        g_signal_connect(readButton_, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer self) {
                             auto* chrome = static_cast<GtkEditorChrome*>(self);
                             if (gtk_toggle_button_get_active(b) && !chrome->quiet_ && chrome->actions_.read)
                                 chrome->actions_.read();
                         }),
                         this);
        gtk_box_append(GTK_BOX(tools), modes);

        // A plain document gets no styling or alignment tools; the mode switch and the save
        // buttons are added either way.
        if (!spec.plain) {
            gtk_box_append(GTK_BOX(tools), toolButton("B", "Bold the selection", actions_.bold, "bold-face"));
            gtk_box_append(GTK_BOX(tools), toolButton("I", "Italicize the selection", actions_.italic, "italic-face"));
            gtk_box_append(GTK_BOX(tools), toolButton("U", "Underline the selection", actions_.underline, "underline-face"));
            gtk_box_append(GTK_BOX(tools), toolButton("Fonts…", "Font family, size, and style (applies to the selection)",
                                                    actions_.fonts));
            gtk_box_append(GTK_BOX(tools), toolButton("Color…", "Text color (applies to the selection)", actions_.color));
            GtkWidget* align = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            gtk_widget_add_css_class(align, "linked");
            gtk_widget_set_valign(align, GTK_ALIGN_CENTER);
            const char* names[] = {"Align left", "Align center", "Align right"};
            const char* glyphs[] = {"⇤", "☰", "⇥"};
            for (int i = 0; i < 3; ++i) {
                // The lambda captures a copy of the action and the index, so a click on the middle
                // button calls act(1): 0 is left, 1 center, 2 right, in the order of names and
                // glyphs.
                auto act = actions_.align;
                GtkWidget* b = toolButton(glyphs[i], "Align left · center · right", [act, i] {
                    if (act) act(i);
                });
                // The three buttons share one tip, which toolButton has already set as their
                // accessible name; this replaces it so that each is announced by its own
                // alignment.
                gtk_accessible_update_property(GTK_ACCESSIBLE(b), GTK_ACCESSIBLE_PROPERTY_LABEL, names[i], -1);
                gtk_box_append(GTK_BOX(align), b);
            }
            gtk_box_append(GTK_BOX(tools), align);
        }
        // The paper switch exists only in a dark app. Its label and tip describe the page as it is
        // now, and the tip adds what a click changes.
        if (spec.appDark) {
            gtk_box_append(GTK_BOX(tools),
                           toolButton(spec.paperDark ? "🌙 Paper" : "☀︎ Paper",
                                      spec.paperDark ? "Night page. Dark ink is LIGHTENED on screen only: the file "
                                                       "keeps its real colors. Click for the true white page."
                                                     : "The true white page, exactly as it prints. Click for the "
                                                       "night page.",
                                      actions_.paper));
        }
        gtk_box_append(GTK_BOX(tools), toolButton("Save", "Save the real file (Ctrl+S)", actions_.save, "save"));
        gtk_box_append(GTK_BOX(tools), toolButton("Save a Copy…",
                                                "Keep the original untouched and write your edits to a new file",
                                                actions_.saveCopy));
        if (spec.wordLabel)
            gtk_box_append(GTK_BOX(tools), toolButton(spec.wordLabel->c_str(), "Open this document in its application",
                                                    actions_.word));

        status_ = gtk_label_new(spec.status.c_str());
        gtk_widget_add_css_class(status_, "qm-ed-status");
        // The label takes the width the tools leave and sits at its right end; being ellipsized,
        // it can shrink below its full text, so a long status does not widen the window.
        gtk_widget_set_hexpand(status_, TRUE);
        gtk_widget_set_halign(status_, GTK_ALIGN_END);
        gtk_widget_set_margin_start(status_, 12);
        gtk_label_set_ellipsize(GTK_LABEL(status_), PANGO_ELLIPSIZE_END);
        gtk_box_append(GTK_BOX(bar), status_);
        gtk_box_append(GTK_BOX(host_), bar);

        // Without a notice text notice_ stays null, and noticeView() and hideNotice() rely on
        // that.
        if (spec.notice) {
            notice_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
            gtk_widget_add_css_class(notice_, "qm-ed-notice");
            if (spec.appDark) gtk_widget_add_css_class(notice_, "dark");
            GtkWidget* text = gtk_label_new(spec.notice->c_str());
            gtk_label_set_wrap(GTK_LABEL(text), TRUE);
            gtk_label_set_xalign(GTK_LABEL(text), 0);
            gtk_box_append(GTK_BOX(notice_), text);
            GtkWidget* copy = toolButton("Save a Copy…", nullptr, actions_.saveCopy);
            gtk_box_append(GTK_BOX(notice_), copy);
            GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            gtk_widget_set_hexpand(spacer, TRUE);
            gtk_box_append(GTK_BOX(notice_), spacer);
            GtkWidget* close = toolButton("✕", "Dismiss. The editor still asks before overwriting the original.",
                                          actions_.noticeClose);
            gtk_button_set_has_frame(GTK_BUTTON(close), FALSE);
            gtk_box_append(GTK_BOX(notice_), close);
            gtk_box_append(GTK_BOX(host_), notice_);
        }

        // The page takes the tab's size: a new web view asks for a roomy
        // default that would make the window outgrow a small screen.
        gtk_widget_set_size_request(page_, -1, -1);
        gtk_widget_set_hexpand(page_, TRUE);
        gtk_widget_set_vexpand(page_, TRUE);
        gtk_box_append(GTK_BOX(host_), page_);

        if (reader_) gtk_widget_set_visible(reader_, FALSE); // it stays loaded
        // A container that is missing or is not a GtkBox leaves host_ without a parent. The
        // destructor allows for this by asking for the actual parent instead of assuming
        // container_.
        if (container_ && GTK_IS_BOX(container_)) gtk_box_append(GTK_BOX(container_), host_);
    }

    // Undoes the constructor in reverse: the host leaves the tab, the page leaves the host, then
    // the chrome's reference goes, and last the hidden reader is shown again with the keyboard
    // focus.
    ~GtkEditorChrome() override {
        if (GtkWidget* parent = gtk_widget_get_parent(host_)) {
            if (GTK_IS_BOX(parent)) gtk_box_remove(GTK_BOX(parent), host_);
        }
        // The page was handed in from outside, so it is detached before host_ is released;
        // otherwise it would still be a child of the box being disposed.
        if (GtkWidget* parent = gtk_widget_get_parent(page_)) gtk_box_remove(GTK_BOX(parent), page_);
        g_object_unref(host_);
        if (reader_) {
            gtk_widget_set_visible(reader_, TRUE);
            gtk_widget_grab_focus(reader_);
        }
    }

    platform::ViewHandle hostView() const override { return reinterpret_cast<platform::ViewHandle>(host_); }
    platform::ViewHandle statusView() const override { return reinterpret_cast<platform::ViewHandle>(status_); }
    platform::ViewHandle switchView() const override { return reinterpret_cast<platform::ViewHandle>(editButton_); }
    platform::ViewHandle noticeView() const override { return reinterpret_cast<platform::ViewHandle>(notice_); }

    void setStatus(const std::string& text) override { gtk_label_set_text(GTK_LABEL(status_), text.c_str()); }

    // Removing the notice drops the box's reference, the one that kept it alive, so the pointer is
    // cleared at once. A second call, or one for an editor without a notice, does nothing.
    void hideNotice() override {
        if (!notice_) return;
        gtk_box_remove(GTK_BOX(host_), notice_);
        notice_ = nullptr;
    }

    // Moves the switch back to Edit from code. While quiet_ is set the Read handler does not call
    // its action, so this cannot be mistaken for a user's choice; the signals run inside
    // set_active, so the flag can be cleared right after.
    void selectEdit() override {
        quiet_ = true;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(editButton_), TRUE);
        quiet_ = false;
    }

    void focusPage() override { gtk_widget_grab_focus(page_); }

private:
    EditorActions actions_;
    GtkWidget* container_ = nullptr;
    GtkWidget* reader_ = nullptr;
    GtkWidget* page_ = nullptr;
    GtkWidget* host_ = nullptr;
    GtkWidget* status_ = nullptr;
    GtkWidget* notice_ = nullptr;
    GtkWidget* readButton_ = nullptr;
    GtkWidget* editButton_ = nullptr;
    bool quiet_ = false;
};

GtkWindow* windowOf(ReviewWC& wc) {
    return wc.window() ? reinterpret_cast<GtkWindow*>(wc.window()->hostWindow()) : nullptr;
}

// Blocks the caller until the dialog is answered, though events go on being handled in the nested
// loop. The handler may point at the local state because this frame stays alive while the loop
// runs.
FidelityAnswer askFidelity(ReviewWC& wc, const FidelityAsk& ask) {
    GtkWidget* dialog = adw_message_dialog_new(windowOf(wc), ask.message.c_str(), ask.information.c_str());
    AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog);
    adw_message_dialog_add_response(message, "copy", "Save a Copy…");
    adw_message_dialog_add_response(message, "overwrite", ask.overwrite.c_str());
    adw_message_dialog_add_response(message, "cancel", "Cancel");
    adw_message_dialog_set_response_appearance(message, "overwrite", ADW_RESPONSE_DESTRUCTIVE);
    // Enter takes the choice that spares the original, and closing the window or pressing Escape
    // counts as "cancel".
    adw_message_dialog_set_default_response(message, "copy");
    adw_message_dialog_set_close_response(message, "cancel");
    GtkWidget* check = gtk_check_button_new_with_label("Don't ask again: overwrite whenever I save");
    adw_message_dialog_set_extra_child(message, check);

    struct State {
        platform::gtk::ModalLoop loop;
        std::string response = "cancel";
    } state;
    g_signal_connect(dialog, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
                         auto* s = static_cast<State*>(data);
                         s->response = response ? response : "cancel";
                         s->loop.stop();
                     }),
                     &state);
    gtk_window_present(GTK_WINDOW(dialog));
    state.loop.run();
    FidelityAnswer answer;
    answer.dontAskAgain = gtk_check_button_get_active(GTK_CHECK_BUTTON(check));
    // Anything but the two known ids becomes cancel, so an unexpected response cannot lead to
    // overwriting.
    answer.choice = state.response == "copy"        ? FidelityAnswer::Choice::saveCopy
                    : state.response == "overwrite" ? FidelityAnswer::Choice::overwrite
                                                    : FidelityAnswer::Choice::cancel;
    gtk_window_destroy(GTK_WINDOW(dialog));
    return answer;
}

using FontReply = std::function<void(std::optional<EditorFontChoice>)>;
using ColorReply = std::function<void(std::optional<QmrRGBA>)>;

// Takes ownership of the heap-allocated reply made in chooseFont, so it is freed on return. A
// response other than OK, such as Cancel or closing the window, replies with an empty optional.
// The dialog is destroyed before the reply runs, so the callback may open another window.
void fontAnswered(GtkDialog* dialog, int response, gpointer data) {
    std::unique_ptr<FontReply> reply(static_cast<FontReply*>(data));
    std::optional<EditorFontChoice> choice;
    if (response == GTK_RESPONSE_OK) {
        if (PangoFontDescription* desc = gtk_font_chooser_get_font_desc(GTK_FONT_CHOOSER(dialog))) {
            EditorFontChoice c;
            if (const char* family = pango_font_description_get_family(desc)) c.family = family;
            // Pango stores sizes in units of 1/1024 point: 12288 becomes 12.0, and 10752 becomes
            // 10.5.
            c.sizePt = pango_font_description_get_size(desc) / double(PANGO_SCALE);
            // The weight is reduced to a yes or no at 700: semibold (600) counts as not bold,
            // heavy (900) as bold. Likewise an oblique style counts as italic.
            c.bold = pango_font_description_get_weight(desc) >= PANGO_WEIGHT_BOLD;
            c.italic = pango_font_description_get_style(desc) != PANGO_STYLE_NORMAL;
            pango_font_description_free(desc);
            choice = c;
        }
    }
    gtk_window_destroy(GTK_WINDOW(dialog));
    (*reply)(choice);
}

// Same ownership and order as fontAnswered. The channels are already fractions from 0 to 1, and
// alpha is fixed at 1, so pure red replies {1, 0, 0, 1}.
void colorAnswered(GtkDialog* dialog, int response, gpointer data) {
    std::unique_ptr<ColorReply> reply(static_cast<ColorReply*>(data));
    std::optional<QmrRGBA> colour;
    if (response == GTK_RESPONSE_OK) {
        GdkRGBA rgba;
        gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(dialog), &rgba);
        colour = QmrRGBA{rgba.red, rgba.green, rgba.blue, 1};
    }
    gtk_window_destroy(GTK_WINDOW(dialog));
    (*reply)(colour);
}

// Returns while the dialog is still open. The reply is allocated here and freed by fontAnswered,
// which also destroys the dialog.
void chooseFont(ReviewWC& wc, FontReply done) {
    GtkWidget* dialog = gtk_font_chooser_dialog_new("Fonts", windowOf(wc));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(fontAnswered), new FontReply(std::move(done)));
    gtk_window_present(GTK_WINDOW(dialog));
}

void chooseColor(ReviewWC& wc, ColorReply done) {
    GtkWidget* dialog = gtk_color_chooser_dialog_new("Text Color", windowOf(wc));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(dialog), FALSE);
    g_signal_connect(dialog, "response", G_CALLBACK(colorAnswered), new ColorReply(std::move(done)));
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace

void installEditor() {
    // Starts from the services already registered, so entries not assigned here keep their values.
    // They are stored before EditorSessions::install() runs.
    EditorHost host = editorServices();
    host.makeChrome = [](ReviewWC& wc, platform::WebView& page, const EditorChromeSpec& spec,
                         EditorActions actions) -> std::unique_ptr<EditorChrome> {
        return std::make_unique<GtkEditorChrome>(wc, page, spec, std::move(actions));
    };
    host.chooseFont = chooseFont;
    host.chooseColor = chooseColor;
    host.askFidelity = askFidelity;
    setEditorServices(std::move(host));
    EditorSessions::install();
}

} // namespace editor_ui
