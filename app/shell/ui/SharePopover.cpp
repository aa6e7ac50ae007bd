/*
 * Supplies ShareMenu's two hooks for GTK: present turns a list of choices into a popover of
 * buttons, and launch starts a child process and reports how it ended. The popover owns its
 * choices, while each button's click handler owns a Slot that refers back to them. shown tracks
 * the popover that is up, and present closes it before it opens another. Neither hook waits: a
 * choice runs on its click, and the ending is told from a later turn of the main loop.
 */
#include "app/shell/ui/SharePopover.h"

#include "app/shell/ShareMenu.h"
#include "platform/web/WebView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace share_ui {

namespace {

// Borrowed, with no reference held; the closed handler clears it before the popover is unparented.
GtkPopover* shown = nullptr;

// The choices of one popover, freed with it.
struct Choices {
    std::vector<ShareMenu::Choice> list;
};
// One button's choice.
struct Slot {
    // Both pointers are borrowed: the choices belong to the popover, and the slot itself belongs
    // to the click handler's closure.
    Choices* choices;
    size_t index;
    GtkPopover* popover;
};

void present(platform::WebView& page, std::vector<ShareMenu::Choice> choices) {
    auto* over = reinterpret_cast<GtkWidget*>(page.nativeView());
    // A page with no native view, or one not realized yet, gets no popover and the choices are
    // dropped.
    if (!over || !gtk_widget_get_realized(over)) return;
    if (shown) gtk_popover_popdown(shown);

    GtkWidget* popover = gtk_popover_new();
    gtk_widget_add_css_class(popover, "menu");
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    auto* held = new Choices{std::move(choices)};
    // Ties the choices to the popover's lifetime, so the indexes in the slots hold as long as its
    // buttons can be clicked.
    g_object_set_data_full(G_OBJECT(popover), "qmr-share-choices", held,
                           [](gpointer data) { delete static_cast<Choices*>(data); });
    for (size_t i = 0; i < held->list.size(); ++i) {
        GtkWidget* button = gtk_button_new_with_label(held->list[i].title.c_str());
        gtk_widget_add_css_class(button, "flat");
        gtk_widget_set_halign(gtk_button_get_child(GTK_BUTTON(button)), GTK_ALIGN_START);
        g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                                  auto* slot = static_cast<Slot*>(data);
                                  // Copied: closing frees the choices.
                                  auto run = slot->choices->list[slot->index].run;
                                  gtk_popover_popdown(slot->popover);
                                  // The popover is already down when the action starts; a choice
                                  // with an empty action only closes it.
                                  if (run) run();
                              }),
                              new Slot{held, i, GTK_POPOVER(popover)},
                              [](gpointer data, GClosure*) { delete static_cast<Slot*>(data); }, GConnectFlags(0));
        gtk_box_append(GTK_BOX(column), button);
    }
    gtk_popover_set_child(GTK_POPOVER(popover), column);
    // Hung on the view around the page (the window's content), which places
    // its popovers; the point is the page's, moved into that view.
    GtkWidget* host = gtk_widget_get_parent(over) ? gtk_widget_get_parent(over) : over;
    // Parented by hand, so it must be unparented by hand too; the closed handler below does that.
    gtk_widget_set_parent(popover, host);

    const ShareMenu::Anchor at = ShareMenu::anchor(gtk_widget_get_width(over), gtk_widget_get_height(over));
    graphene_point_t inPage = GRAPHENE_POINT_INIT(float(at.x), float(at.y)), inHost;
    // Moves the anchor from the page's coordinates to the host's: with the page 40 below the
    // host's top, (100, 500) becomes (100, 540). If there is no transform between the two, the
    // page's point is used as it is.
    if (!gtk_widget_compute_point(over, host, &inPage, &inHost)) inHost = inPage;
    GdkRectangle point{int(inHost.x), int(inHost.y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &point);
    gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_TOP);
    // Taken down once closed; a chosen entry has run by then.
    g_signal_connect(popover, "closed", G_CALLBACK(+[](GtkPopover* p, gpointer) {
                         // Compared first, so that the closing of an older popover cannot clear
                         // the pointer to its successor.
                         if (shown == p) shown = nullptr;
                         // Unparenting is put off until the signal has finished, since it may drop
                         // the last other reference; the reference taken here keeps the popover
                         // alive until the idle call.
                         g_idle_add_once([](gpointer w) { gtk_widget_unparent(GTK_WIDGET(w)); g_object_unref(w); },
                                         g_object_ref(p));
                     }),
                     nullptr);
    shown = GTK_POPOVER(popover);
    gtk_popover_popup(GTK_POPOVER(popover));
}

// The last non-empty line of a program's error output, cut to a log line.
std::string lastLine(const char* text) {
    // Null counts as empty. Trailing line ends and spaces go first, so "one\ntwo \n" gives "two";
    // text of nothing else gives an empty line.
    std::string all = text ? text : "";
    while (!all.empty() && (all.back() == '\n' || all.back() == '\r' || all.back() == ' ')) all.pop_back();
    const auto cut = all.rfind('\n');
    std::string line = cut == std::string::npos ? all : all.substr(cut + 1);
    constexpr size_t kMostLogged = 300;
    return line.size() > kMostLogged ? line.substr(0, kMostLogged) : line;
}

// Answers whether the child was started. On false the callback is not called; on true it is called
// later, once the child has ended.
bool launch(const std::vector<std::string>& argv, std::function<void(ShareMenu::Ended)> ended) {
    if (argv.empty()) return false;
    std::vector<const char*> raw;
    // The entries borrow argv's strings, and the closing null marks the end of the list.
    for (const auto& arg : argv) raw.push_back(arg.c_str());
    raw.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* child = g_subprocess_newv(
        raw.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE), &error);
    if (!child) {
        g_clear_error(&error);
        return false;
    }
    // Nobody waits for the mail client, but how it ended is told: xdg-email
    // returns once the message is handed over, or says why it could not.
    using Ending = std::function<void(ShareMenu::Ended)>;
    // Reads the error pipe to its end and waits for the exit without blocking the main loop. The
    // callback is a plain function, so the ending travels on the heap and the unique_ptr there
    // frees it.
    g_subprocess_communicate_utf8_async(
        child, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Ending> ending(static_cast<Ending*>(data));
            auto* process = G_SUBPROCESS(source);
            char* err = nullptr;
            GError* failure = nullptr;
            g_subprocess_communicate_utf8_finish(process, result, nullptr, &err, &failure);
            ShareMenu::Ended ended;
            if (failure) {
                ended.status = -1;
                ended.said = failure->message;
                g_clear_error(&failure);
            } else {
                // A child ended by a signal has no exit code and is reported as -1, still with its
                // last error line. An exit with code 3 after "no mailer\n" gives 3 and "no
                // mailer".
                ended.status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
                ended.said = lastLine(err);
            }
            g_free(err);
            // Drops the reference g_subprocess_newv returned, which launch left for this callback.
            g_object_unref(process);
            if (*ending) (*ending)(std::move(ended));
        },
        new Ending(std::move(ended)));
    return true;
}

} // namespace

void installSharePopover() {
    auto& hooks = ShareMenu::hooks();
    hooks.present = present;
    hooks.launch = launch;
}

GtkPopover* shownPopover() { return shown; }

} // namespace share_ui
