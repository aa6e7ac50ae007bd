/*
 * Runs a dialog as one blocking call. The card, its windows and the watch on the parent are set up
 * first; then a nested loop runs until the card's answer, the parent's closing or the expiry stops
 * it, and teardown follows. The result starts as canceled and is written by the card's callback
 * alone, so the other two endings need not set it.
 */
#include "menukit/ui/VKDialog.h"

#include "menukit/ui/VKDialogCard.h"
#include "menukit/ui/VKDialogWindows.h"
#include "platform/gtk/ModalLoop.h"
#include "platform/gtk/Windows.h"

#include <algorithm>

namespace pg = platform::gtk;

namespace VKDialog {
namespace {
// The hook stays set for later dialogs until it is replaced; an empty function turns it off.
std::function<void(GtkWindow*)>& shownHook() {
    static std::function<void(GtkWindow*)> hook;
    return hook;
}

// The application's visible key window, or null.
GtkWindow *keyWindow() {
    GListModel *tops = gtk_window_get_toplevels();
    GtkWindow *found = nullptr;
    for (guint i = 0, n = g_list_model_get_n_items(tops); i < n && !found; ++i) {
        auto *w = GTK_WINDOW(g_list_model_get_item(tops, i));
        if (gtk_widget_get_visible(GTK_WIDGET(w)) && pg::isKey(w))
            found = w;
        g_object_unref(w); // the toolkit keeps its toplevels
    }
    return found;
}
} // namespace

void setShownHook(std::function<void(GtkWindow* panel)> hook) { shownHook() = std::move(hook); }

VKDialogResult runModal(const VKDialogContent& content, const VKMenuStyle& style,
                        GtkWindow* parent) {
    VKDialogResult cell = VKDialogResult::canceled();
    pg::ModalLoop loop;
    if (!parent)
        parent = keyWindow();
    // Kept alive through the run, so that a parent closed meanwhile can still be asked about.
    if (parent) g_object_ref(parent);

    VKEnvironment env;
    env.vkMenuStyle = style;
    env.colorScheme = pg::appearanceOf(parent) == pg::Appearance::dark ? VKColorScheme::dark
                                                                        : VKColorScheme::light;
    env.contrast = pg::prefersIncreasedContrast() ? VKContrast::increased : VKContrast::standard;

    // Leaves 40 points of the screen's height free: a 900 point area allows a view of 860, shadow
    // margins included.
    double maxView = VKDialogWindows::screenArea(parent).height - 40;
    GtkWidget* view = VKDialogCard::create(
        content, env,
        [&cell, &loop](VKDialogResult result) {
            cell = std::move(result);
            loop.stop();
        },
        maxView);
    VKDialogWindows::Mounted mounted =
        VKDialogWindows::mount(view, parent, VKDialogWindows::Level::modalPanel);

    std::unique_ptr<pg::WindowWatch> watch;
    if (parent) {
        // The watch borrows this pointer from mounted, so it has to be gone before the windows are
        // unmounted.
        VKDimWindow* dim = mounted.dim.get();
        watch = std::make_unique<pg::WindowWatch>(
            parent, [&loop] { loop.stop(); }, [dim, parent] {
                if (dim) dim->follow(parent);
            });
    }
    if (auto& hook = shownHook()) hook(mounted.panel);

    guint expiry = 0;
    // Seconds become milliseconds, so 2.5 gives 2500. A negative time counts as zero, as it could
    // not be converted to an unsigned value.
    if (content.closesAfter)
        expiry = g_timeout_add(static_cast<guint>(std::max(0.0, *content.closesAfter) * 1000),
                               [](gpointer data) {
                                   static_cast<pg::ModalLoop*>(data)->stop();
                                   return G_SOURCE_REMOVE;
                               },
                               &loop);
    loop.run();
    // The answer may have come first; the expiry must not outlive the loop.
    if (expiry && g_main_context_find_source_by_id(nullptr, expiry)) g_source_remove(expiry);

    // From here the parent's events no longer reach the loop or the dim window.
    watch.reset();
    // A parent destroyed during the run is not made key.
    GtkWindow* stillThere = parent && !gtk_widget_in_destruction(GTK_WIDGET(parent)) ? parent : nullptr;
    VKDialogWindows::unmount(mounted, stillThere);
    if (parent) g_object_unref(parent);
    return cell;
}

} // namespace VKDialog
