#include "menukit/ui/VKDialogWindows.h"

#include "menukit/VKDialogPlacement.h"
#include "menukit/ui/VKDialogCard.h"
#include "platform/gtk/Windows.h"

#include <cmath>

namespace pg = platform::gtk;

namespace VKDialogWindows {
namespace {
VKRect toVK(const pg::Rect& r) { return VKRect{r.x, r.y, r.width, r.height}; }
pg::Rect toPg(const VKRect& r) { return pg::Rect{r.x, r.y, r.width, r.height}; }
} // namespace

VKRect screenArea(GtkWindow* parent) {
    std::optional<pg::Rect> area;
    if (parent) area = pg::workAreaOf(parent);
    if (!area) area = pg::workAreaAtPointer();
    if (!area) area = pg::primaryWorkArea();
    return area ? toVK(*area) : VKDialogPlacement::kFallbackArea;
}

Mounted mount(GtkWidget *view, GtkWindow *parent, Level level) {
    const VKRect area = screenArea(parent);
    int minW, natW, minH, natH;
    gtk_widget_measure(view, GTK_ORIENTATION_HORIZONTAL, -1, &minW, &natW, nullptr, nullptr);
    gtk_widget_measure(view, GTK_ORIENTATION_VERTICAL, natW, &minH, &natH, nullptr, nullptr);
    VKSize size = VKDialogPlacement::panelSize(VKSize{double(natW), double(natH)}, area);

    Mounted m;
    m.panel = pg::newPanelWindow(int(size.width), int(std::ceil(size.height)));
    g_object_ref_sink(m.panel);
    gtk_window_set_child(m.panel, view);
    if (level == Level::modalPanel) gtk_window_set_modal(m.panel, TRUE);

    std::optional<VKRect> parentFrame;
    if (parent)
        if (auto f = pg::frameOf(parent)) parentFrame = toVK(*f);
    pg::setFrame(m.panel, toPg(VKDialogPlacement::panelFrame(size, parentFrame, area)));

    // Where the display cannot blend, the card came without its shadow room
    // and the panel is cut to the card's rounded outline.
    if (auto* card = VKDialogCard::from(view))
        pg::clipUnlessBlending(m.panel, toPg(card->cardFrameInView()),
                               VKDialogCardLayout::kCornerRadius);

    if (parent) {
        if (pg::canBlend()) {
            m.dim = std::make_unique<VKDimWindow>(parent);
            m.dim->setKeyTarget(m.panel);
            gtk_window_present(m.dim->window());
        } else {
            m.guard = std::make_unique<VKParentGuard>(parent, m.panel);
        }
        // The position above holds where nothing else places windows; a
        // window manager (or a compositor, which ignores it) keeps a transient
        // window over its parent, and puts any other new window where its own
        // rule says, often the screen's top-left corner.
        gtk_window_set_transient_for(m.panel, parent);
    }
    // Shown last, so it lies above the dim window.
    pg::makeKey(m.panel);
    return m;
}

void unmount(Mounted& m, GtkWindow* parent) {
    m.dim.reset(); // detached from the parent and destroyed
    m.guard.reset();
    if (m.panel) {
        gtk_window_set_transient_for(m.panel, nullptr);
        gtk_window_set_modal(m.panel, FALSE);
        gtk_window_destroy(m.panel);
        g_object_unref(m.panel);
        m.panel = nullptr;
    }
    if (parent && !gtk_widget_in_destruction(GTK_WIDGET(parent))) pg::makeKey(parent);
}

} // namespace VKDialogWindows
