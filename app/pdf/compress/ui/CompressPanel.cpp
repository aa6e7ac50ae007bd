#include "app/pdf/compress/ui/CompressPanel.h"

#include "app/pdf/compress/CompressModel.h"
#include "app/pdf/compress/ui/CompressView.h"
#include "platform/gtk/Windows.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace CompressPanel {
namespace {

constexpr int kMaxHeight = 900;

// What keeps each open window alive until Save or Cancel closes it.
std::vector<GtkWindow*>& retained() {
    static std::vector<GtkWindow*> panels;
    return panels;
}

} // namespace

bool present(const std::string& path, GtkWindow* over,
             std::function<void(std::shared_ptr<const std::string>)> save) {
    auto model = CompressModel::load(path);
    if (!model) return false;

    const bool dark = platform::gtk::appearanceOf(over) == platform::gtk::Appearance::dark;
    const QMMenuKit::Palette& palette = (dark ? QMMenuKit::dark() : QMMenuKit::light());

    GtkWindow* panel = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(panel, "Compress PDF");
    gtk_window_set_resizable(panel, FALSE);
    gtk_window_set_deletable(panel, FALSE);
    // No title bar: the view draws its own header, like a sheet.
    gtk_window_set_decorated(panel, FALSE);
    platform::gtk::setAppearance(panel, dark ? platform::gtk::Appearance::dark : platform::gtk::Appearance::light);
    if (over) {
        gtk_window_set_transient_for(panel, over);
        gtk_window_set_modal(panel, TRUE);
        gtk_window_set_destroy_with_parent(panel, TRUE);
    }
    g_object_ref_sink(panel);
    retained().push_back(panel);

    // The close action: the window goes first, then the caller hears of it.
    auto closed = std::make_shared<bool>(false);
    auto close = [panel, closed] {
        if (*closed) return;
        *closed = true;
        auto& list = retained();
        list.erase(std::remove(list.begin(), list.end(), panel), list.end());
        gtk_window_destroy(panel);
        g_object_unref(panel);
    };
    GtkWidget* view = CompressView::create(
        model, palette,
        [close, save](std::shared_ptr<const std::string> bytes) {
            close();
            if (save) save(std::move(bytes));
        },
        close);

    // Taller than the screen allows: the content scrolls.
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), kMaxHeight);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), view);
    gtk_window_set_child(panel, scroller);
    // A parent that closes takes the window with it, as a sheet goes with
    // its window; the connection ends when the panel goes.
    if (over) {
        g_object_set_data_full(G_OBJECT(panel), "qm-compress-close", new std::function<void()>(close),
                               [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
        g_signal_connect_object(over, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                                    auto* action = static_cast<std::function<void()>*>(
                                        g_object_get_data(G_OBJECT(p), "qm-compress-close"));
                                    if (!action) return;
                                    std::function<void()> run = *action; // closing frees the stored one
                                    run();
                                }),
                                panel, GConnectFlags(0));
    }
    if (!over) {
        // Free-standing: centred on the screen where the system lets us place it.
        double height = std::min(double(kMaxHeight), std::ceil(CompressView::fittingHeight(*model)));
        if (auto area = platform::gtk::primaryWorkArea())
            platform::gtk::setFrame(panel, {area->x + (area->width - CompressViewLayout::kWidth) / 2,
                                            area->y + (area->height - height) / 2, CompressViewLayout::kWidth,
                                            height});
    }
    gtk_window_present(panel);
    gtk_widget_grab_focus(view);
    return true;
}

size_t openCount() { return retained().size(); }

} // namespace CompressPanel
