#include "platform/gtk/MenuFit.h"

#include "platform/gtk/Windows.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace platform::gtk {

namespace {

// The shadow GTK draws around a popover lies inside its surface but outside
// what it measures.
constexpr int kShadowAllowance = 24;

// The height a menu's list may take within a work area from `areaTop` to
// `areaBottom`: below `anchorBottom` for a menu that drops down, the whole
// height for one that slides beside its anchor; `chrome` is what the menu
// adds around the list (padding, arrow, shadow). Never less than `least`.
int menuListRoom(double areaTop, double areaBottom, double anchorBottom, bool dropsDown, int chrome,
                 int least = 120) {
    const double top = dropsDown ? std::clamp(anchorBottom, areaTop, areaBottom) : areaTop;
    return std::max(least, int(std::floor(areaBottom - top)) - chrome);
}

void fit(GtkPopover *popover) {
    GtkWidget *list = gtk_popover_get_child(popover);
    GtkWidget *anchor = gtk_widget_get_parent(GTK_WIDGET(popover));
    if (!GTK_IS_SCROLLED_WINDOW(list) || !anchor)
        return;
    GtkRoot *root = gtk_widget_get_root(anchor);
    if (!GTK_IS_WINDOW(root))
        return;
    const auto area = workAreaOf(GTK_WINDOW(root));
    const auto anchorBox = screenBoundsOf(anchor);
    if (!area || !anchorBox)
        return;
    const double bottom = anchorBox->y + anchorBox->height;
    const double areaTop = area->y, areaBottom = area->y + area->height;
    // What the menu adds around its list, measured with no cap in the way.
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(list), -1);
    int whole = 0, inner = 0;
    gtk_widget_measure(GTK_WIDGET(popover), GTK_ORIENTATION_VERTICAL, -1, nullptr, &whole, nullptr,
                       nullptr);
    gtk_widget_measure(list, GTK_ORIENTATION_VERTICAL, -1, nullptr, &inner, nullptr, nullptr);
    const int chrome = std::max(0, whole - inner) + kShadowAllowance;
    const bool dropsDown = gtk_popover_get_position(popover) == GTK_POS_BOTTOM;
    const int room = menuListRoom(areaTop, areaBottom, bottom, dropsDown, chrome);
    if (inner > room)
        gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(list), room);
}

gboolean onMap(GSignalInvocationHint *, guint count, const GValue *values, gpointer) {
    if (count < 1)
        return TRUE;
    GObject *object = static_cast<GObject *>(g_value_get_object(&values[0]));
    if (GTK_IS_POPOVER_MENU(object))
        fit(GTK_POPOVER(object));
    return TRUE; // stays installed
}

} // namespace

void keepMenusOnScreen() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    g_type_class_unref(g_type_class_ref(GTK_TYPE_POPOVER_MENU));
    // After the popover's own map handler has presented it: a cap set then
    // makes it present itself again at the capped size.
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, onMap, nullptr, nullptr);
}

} // namespace platform::gtk
