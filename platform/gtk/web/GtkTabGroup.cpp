/*
 * Builds tabbed windows on libadwaita's tab view. The host owns the groups, each a GTK window with
 * one tab view, and holds the tabs by shared pointer; a tab finds its window through group_, which
 * the view's attach and detach signals keep up to date. Pages are matched to tabs by their slot
 * widget, which moves with the page from view to view. Closed tabs and emptied groups are released
 * in an idle sweep, outside the view's signals. Key status is worked out again from the windows
 * after a change and reported when the answer differs.
 */
#include "platform/gtk/web/GtkTabGroup.h"

#include "platform/gtk/Windows.h"
#include "platform/gtk/X11FrontApps.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace platform::gtk {

namespace {

// The id is the window's address, so it names the window only while that lives; hostWindow() gives
// 0 for a tab without a group.
WindowId idOf(GtkWindow* w) { return reinterpret_cast<WindowId>(w); }

// The first label inside `widget`, depth-first, itself first.
GtkLabel* firstLabel(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget)) return GTK_LABEL(widget);
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        if (GtkLabel* l = firstLabel(c)) return l;
    return nullptr;
}

// The tab widget's class is private to libadwaita, so it is recognised by its type name. The
// search does not go below a tab it has found, and tabs that are not mapped are left out.
void collectTabs(GtkWidget* widget, std::vector<GtkWidget*>& out) {
    if (g_strcmp0(G_OBJECT_TYPE_NAME(widget), "AdwTab") == 0) {
        if (gtk_widget_get_mapped(widget)) out.push_back(widget);
        return;
    }
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        collectTabs(c, out);
}

} // namespace

// --- GtkTabWindow

GtkTabWindow::GtkTabWindow(GtkTabGroupHost& host, std::uint64_t id, const std::string& title)
    : host_(host), id_(id), title_(title) {
    slot_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The tab holds its own reference to the slot, so the widget outlives its removal from a view
    // and can go into another one.
    g_object_ref_sink(slot_);
    gtk_widget_set_hexpand(slot_, TRUE);
    gtk_widget_set_vexpand(slot_, TRUE);
}

GtkTabWindow::~GtkTabWindow() { g_object_unref(slot_); }

WindowId GtkTabWindow::hostWindow() const { return group_ ? idOf(group_->window_) : 0; }
TabGroup* GtkTabWindow::group() const { return group_; }

// The lookup needs the slot to be a child of that view, which holds as long as group_ changes
// together with the attach and detach signals.
AdwTabPage* GtkTabWindow::page() const { return group_ ? adw_tab_view_get_page(group_->view_, slot_) : nullptr; }

// The tab's label prefers tabTitle_ and falls back to title_, while the window's title comes from
// title_ alone. That is why the group's title is refreshed here as well.
void GtkTabWindow::refreshPage() {
    if (AdwTabPage* p = page()) {
        adw_tab_page_set_title(p, tabTitle_.value_or(title_).c_str());
        adw_tab_page_set_tooltip(p, path_.empty() ? nullptr : path_.c_str());
    }
    if (group_) group_->refreshTitle();
}

void GtkTabWindow::setTitle(const std::string& title) {
    title_ = title;
    refreshPage();
}

void GtkTabWindow::setTabTitle(std::optional<std::string> label) {
    tabTitle_ = std::move(label);
    refreshPage();
}

void GtkTabWindow::setRepresentedPath(const std::string& path) {
    path_ = path;
    refreshPage();
}

void GtkTabWindow::setTitleVisible(bool visible) {
    titleVisible_ = visible;
    if (group_) group_->refreshTitle();
}

void GtkTabWindow::setContent(ViewHandle view) {
    if (view == content_) return;
    if (GtkWidget* old = reinterpret_cast<GtkWidget*>(content_)) {
        // The view may have been moved to another parent meanwhile; it is removed only if it still
        // sits in this slot.
        if (gtk_widget_get_parent(old) == slot_) gtk_box_remove(GTK_BOX(slot_), old);
    }
    content_ = view;
    if (GtkWidget* widget = reinterpret_cast<GtkWidget*>(view)) {
        // A view laid out while hidden asks for the size it had then; in a
        // tab it takes the window's, so that the window can be as small as
        // the screen it is on.
        gtk_widget_set_size_request(widget, -1, -1);
        gtk_widget_set_hexpand(widget, TRUE);
        gtk_widget_set_vexpand(widget, TRUE);
        gtk_box_append(GTK_BOX(slot_), widget);
    }
}

bool GtkTabWindow::isSelected() const {
    AdwTabPage* p = page();
    return p && adw_tab_view_get_selected_page(group_->view_) == p;
}

// A hidden window can keep the toolkit's active flag (no window manager takes
// the focus away from it): only a shown one counts.
bool GtkTabWindow::isKey() const {
    return isSelected() && gtk_widget_get_visible(GTK_WIDGET(group_->window_)) &&
           gtk_window_is_active(group_->window_);
}
bool GtkTabWindow::isMain() const { return host_.mainTab().get() == this; }
bool GtkTabWindow::isMiniaturized() const { return group_ && group_->miniaturized_; }

void GtkTabWindow::miniaturize() {
    if (!group_) return;
    gtk_window_minimize(group_->window_);
    // Recorded at once, without waiting for the window manager. When the surface later reports the
    // same state, setMiniaturized() finds nothing new and the tabs are not told twice.
    group_->setMiniaturized(true);
}

void GtkTabWindow::deminiaturize() {
    if (!group_) return;
    gtk_window_unminimize(group_->window_);
    group_->setMiniaturized(false);
}

void GtkTabWindow::makeKeyAndOrderFront() {
    if (!group_) return;
    GtkTabGroup* group = group_;
    group->setMiniaturized(false);
    // The page is selected before the window is made key, so that the key tab found afterwards is
    // this one and not the tab that was selected before.
    if (AdwTabPage* p = page()) adw_tab_view_set_selected_page(group->view_, p);
    makeKey(group->window_);
    host_.bringToFront(*group);
    host_.keyMayHaveChanged();
}

void GtkTabWindow::makeKeyAndOrderFrontActivating() {
    makeKeyAndOrderFront();
    // The callbacks run by the call above can close the tab, so group_ is checked again.
    if (group_) activateIgnoringOtherApps(group_->window_);
}

// A tab alone in its window hides that window. One of several moves to a fresh group first: from a
// window of three, two tabs stay and the third sits alone in a hidden window, which
// makeKeyAndOrderFront() can show later. The fresh group lands at the front of the host's list,
// but keyTab() and mainTab() pass over hidden windows.
void GtkTabWindow::orderOut() {
    if (!group_) return;
    GtkTabGroup* from = group_;
    GtkTabGroup* hidden = from;
    if (from->count() > 1) {
        // A window of its own that is never shown, so the other tabs stay.
        hidden = &host_.makeGroup();
        adw_tab_view_transfer_page(from->view_, page(), hidden->view_, 0);
    }
    gtk_widget_set_visible(GTK_WIDGET(hidden->window_), FALSE);
    host_.keyMayHaveChanged();
}

bool GtkTabWindow::isVisible() const { return group_ && gtk_widget_get_visible(GTK_WIDGET(group_->window_)); }

void GtkTabWindow::setBackground(std::optional<Rgb> colour) {
    background_ = colour;
    if (group_) group_->refreshBackground();
}

// The polite way to close: shouldClose_ may refuse. close() goes ahead without asking, and both do
// nothing once closing has begun.
void GtkTabWindow::performClose() {
    if (!group_ || closing_) return;
    if (shouldClose_ && !shouldClose_()) return;
    close();
}

void GtkTabWindow::close() {
    if (!group_ || closing_) return;
    // willClose_ and the detach signal can drop the other references to this tab; this one keeps
    // it alive until the method returns.
    auto self = shared_from_this();
    // Set before the page is closed, so that the close-page handler neither asks nor announces a
    // second time, and so that a call to close() from willClose_ returns at once.
    closing_ = true;
    if (willClose_) willClose_();
    if (AdwTabPage* p = page()) adw_tab_view_close_page(group_->view_, p);
}

// --- GtkTabGroup

struct GtkTabGroup::Signals {
    static GtkTabGroup* self(gpointer data) { return static_cast<GtkTabGroup*>(data); }

    static std::shared_ptr<GtkTabWindow> tabOf(GtkTabGroup* g, AdwTabPage* page) {
        return g->host_.tabForSlot(adw_tab_page_get_child(page));
    }

    // Both ways of closing end here. close() arrives with closing_ set and goes straight to the
    // finish; a press on the tab's own button arrives without it and is asked first. Either way
    // close_page_finish must be called, since libadwaita keeps the close pending until then, and
    // the default handler is stopped because the answer has been given.
    static gboolean closePage(AdwTabView* view, AdwTabPage* page, gpointer data) {
        auto tab = tabOf(self(data), page);
        if (tab && !tab->closing_) {
            // The tab's own close button: ask first.
            if (tab->shouldClose_ && !tab->shouldClose_()) {
                adw_tab_view_close_page_finish(view, page, FALSE);
                return GDK_EVENT_STOP;
            }
            tab->closing_ = true;
            if (tab->willClose_) tab->willClose_();
        }
        adw_tab_view_close_page_finish(view, page, TRUE);
        return GDK_EVENT_STOP;
    }

    // Runs for a new page, a transfer and a drag from another window alike, so this is the one
    // place where a tab learns its group.
    static void pageAttached(AdwTabView*, AdwTabPage* page, int, gpointer data) {
        GtkTabGroup* g = self(data);
        if (auto tab = tabOf(g, page)) {
            tab->group_ = g;
            tab->refreshPage();
        }
        g->refreshBackground();
        g->host_.keyMayHaveChanged();
    }

    static void pageDetached(AdwTabView*, AdwTabPage* page, int, gpointer data) {
        GtkTabGroup* g = self(data);
        GtkTabGroupHost& host = g->host_;
        if (auto tab = tabOf(g, page)) {
            // Cleared only while it still names this group, so a link to another group is left
            // alone.
            if (tab->group_ == g) tab->group_ = nullptr;
            // closing_ tells a closed tab from one that is moving to another view; a moving tab
            // stays in the host's list.
            if (tab->closing_) host.forget(tab);
        }
        g->refreshTitle();
        g->refreshBackground();
        // The group may be empty now, but its window cannot be destroyed from inside its own
        // view's signal.
        host.scheduleSweep();
        host.keyMayHaveChanged();
    }

    // The tab view asks for this when a tab is dropped outside the windows. The fresh group is
    // empty until the page arrives, which is why the sweep spares groups during a transfer.
    static AdwTabView* createWindow(AdwTabView*, gpointer data) {
        GtkTabGroup& fresh = self(data)->host_.makeGroup();
        gtk_window_present(fresh.window_);
        return fresh.view_;
    }

    static void selectionChanged(GObject*, GParamSpec*, gpointer data) {
        GtkTabGroup* g = self(data);
        g->refreshTitle();
        g->refreshBackground();
        g->host_.keyMayHaveChanged();
    }

    static void activeChanged(GObject*, GParamSpec*, gpointer data) {
        GtkTabGroup* g = self(data);
        // An activated window moves to the front of the host's list, which mainTab() later reads
        // as front-to-back order.
        if (gtk_window_is_active(g->window_)) g->host_.bringToFront(*g);
        g->host_.keyMayHaveChanged();
    }

    static gboolean closeRequest(GtkWindow*, gpointer data) {
        // The window's close button closes each tab as its own button would;
        // a tab that refuses keeps the window open.
        GtkTabGroup* g = self(data);
        // A copy of the list, because performClose() can detach pages while the loop runs.
        auto tabs = g->tabs();
        for (auto& t : tabs) t->performClose();
        // TRUE keeps GTK from destroying the window itself. Once the last tab has gone, the sweep
        // removes the group and its window with it.
        return TRUE;
    }

    static void surfaceState(GObject* surface, GParamSpec*, gpointer data) {
        GtkTabGroup* g = self(data);
        bool minimized = (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
        auto* last = static_cast<bool*>(g_object_get_data(surface, "qm-was-minimized"));
        bool was = last && *last;
        // The state also changes for focus, size and the like, and only a flip of the minimized
        // bit goes further. The comparison uses the surface's own last value, not miniaturized_:
        // after miniaturize() has set that flag early, an unrelated notice that still reads "not
        // minimized" does not undo it.
        if (minimized == was) return;
        if (!last) {
            last = new bool(false);
            g_object_set_data_full(surface, "qm-was-minimized", last, [](gpointer p) { delete static_cast<bool*>(p); });
        }
        *last = minimized;
        g->setMiniaturized(minimized);
    }

    // The surface exists only once the window is realised, so its state is watched from the map
    // on. The mark on the surface prevents a second connection when the same window is hidden and
    // shown again; a new surface has no mark and is connected afresh.
    static void mapped(GtkWidget* window, gpointer data) {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        if (surface && !g_object_get_data(G_OBJECT(surface), "qm-watched")) {
            g_object_set_data(G_OBJECT(surface), "qm-watched", GINT_TO_POINTER(1));
            g_signal_connect(surface, "notify::state", G_CALLBACK(surfaceState), data);
        }
    }
};

GtkTabGroup::GtkTabGroup(GtkTabGroupHost& host) : host_(host) {
    adw_init();
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_widget_add_css_class(GTK_WIDGET(window_), "qmr-review"); // the review background rule
    // Above the display's review rule: a tab's own background wins while it is selected.
    background_ = gtk_css_provider_new();
    // A provider added to one widget's style context styles that widget alone, so groups can have
    // different colours. GTK marks these calls as deprecated, hence the silenced warnings.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                   GTK_STYLE_PROVIDER(background_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_default_size(window_, 1100, 800);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    view_ = adw_tab_view_new();
    gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
    bar_ = GTK_WIDGET(adw_tab_bar_new());
    adw_tab_bar_set_view(ADW_TAB_BAR(bar_), view_);
    // The bar stays even with a single tab, which keeps the "+" button within reach.
    adw_tab_bar_set_autohide(ADW_TAB_BAR(bar_), FALSE);
    // "+" at the end of the tab bar: a new tab in this window.
    GtkWidget* add = gtk_button_new_from_icon_name("list-add-symbolic");
    gtk_widget_add_css_class(add, "flat");
    gtk_widget_set_tooltip_text(add, "New Tab");
    // The button shows just an icon, so screen readers need a name for it.
    gtk_accessible_update_property(GTK_ACCESSIBLE(add), GTK_ACCESSIBLE_PROPERTY_LABEL, "New Tab", -1);
    // Visibility is settled here, while the group is built, so the handler has to be set before
    // the group is made for the button to show.
    gtk_widget_set_visible(add, host_.newTab_ != nullptr);
    g_signal_connect(add, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* group = static_cast<GtkTabGroup*>(data);
                         if (group->host_.newTab_) group->host_.newTab_(group->selected());
                     }),
                     this);
    adw_tab_bar_set_end_action_widget(ADW_TAB_BAR(bar_), add);
    gtk_box_append(GTK_BOX(box), bar_);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(view_));
    gtk_window_set_child(window_, box);
    // The title drawn in the window is ours, so that a tab that hides its
    // title still names the window for the desktop (task bars, Alt+Tab).
    GtkWidget* header = gtk_header_bar_new();
    drawnTitle_ = gtk_label_new("");
    gtk_widget_add_css_class(drawnTitle_, "title");
    gtk_label_set_ellipsize(GTK_LABEL(drawnTitle_), PANGO_ELLIPSIZE_END);
    gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), drawnTitle_);
    gtk_window_set_titlebar(window_, header);
    // Close-window closes the selected tab the way its own close button
    // would; the window goes with its last tab.
    setCloseCommand(window_, [this] {
        if (auto tab = std::static_pointer_cast<GtkTabWindow>(selected())) tab->performClose();
    });

    // Button presses in the window count as the person choosing the application.
    GtkGesture* press = gtk_gesture_click_new();
    // Button 0 stands for any button. The capture phase below lets the window see the press before
    // a child widget can claim it.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer) {
                         noteButtonPress();
                     }),
                     nullptr);
    gtk_widget_add_controller(GTK_WIDGET(window_), GTK_EVENT_CONTROLLER(press));

    g_signal_connect(view_, "close-page", G_CALLBACK(Signals::closePage), this);
    g_signal_connect(view_, "page-attached", G_CALLBACK(Signals::pageAttached), this);
    g_signal_connect(view_, "page-detached", G_CALLBACK(Signals::pageDetached), this);
    g_signal_connect(view_, "create-window", G_CALLBACK(Signals::createWindow), this);
    g_signal_connect(view_, "notify::selected-page", G_CALLBACK(Signals::selectionChanged), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(Signals::activeChanged), this);
    g_signal_connect(window_, "close-request", G_CALLBACK(Signals::closeRequest), this);
    g_signal_connect(window_, "map", G_CALLBACK(Signals::mapped), this);
}

// The callbacks hold a raw pointer to this group, so they are cut off before the window is
// destroyed; tearing down the view could otherwise call into a half-destroyed group. No detach is
// handled from here on, so tabs must already have left: the sweep takes empty groups, and the
// host's destructor clears group_ itself.
GtkTabGroup::~GtkTabGroup() {
    setCloseCommand(window_, {});
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_)))
        g_signal_handlers_disconnect_by_data(surface, this);
    gtk_window_destroy(window_);
    g_object_unref(background_);
}

WindowId GtkTabGroup::windowId() const { return idOf(window_); }

// Tabs come in the order of the tab bar. A page whose slot the host does not know is left out, so
// the list can be shorter than count().
std::vector<std::shared_ptr<TabWindow>> GtkTabGroup::tabs() const {
    std::vector<std::shared_ptr<TabWindow>> out;
    int n = adw_tab_view_get_n_pages(view_);
    for (int i = 0; i < n; ++i)
        if (auto tab = host_.tabForSlot(adw_tab_page_get_child(adw_tab_view_get_nth_page(view_, i))))
            out.push_back(tab);
    return out;
}

size_t GtkTabGroup::count() const { return static_cast<size_t>(adw_tab_view_get_n_pages(view_)); }

std::shared_ptr<TabWindow> GtkTabGroup::selected() const {
    AdwTabPage* page = adw_tab_view_get_selected_page(view_);
    return page ? host_.tabForSlot(adw_tab_page_get_child(page)) : nullptr;
}

void GtkTabGroup::select(const TabWindow& tab) {
    auto* t = dynamic_cast<const GtkTabWindow*>(&tab);
    if (!t || t->group_ != this) return;
    adw_tab_view_set_selected_page(view_, t->page());
}

void GtkTabGroup::selectNext() {
    if (count() < 2) return;
    // At the last page there is no next one and the call returns false, so the selection wraps to
    // the first.
    if (!adw_tab_view_select_next_page(view_)) adw_tab_view_set_selected_page(view_, adw_tab_view_get_nth_page(view_, 0));
}

void GtkTabGroup::selectPrevious() {
    int n = adw_tab_view_get_n_pages(view_);
    if (n < 2) return;
    if (!adw_tab_view_select_previous_page(view_))
        adw_tab_view_set_selected_page(view_, adw_tab_view_get_nth_page(view_, n - 1));
}

void GtkTabGroup::insert(const std::shared_ptr<TabWindow>& tab, size_t index) {
    auto t = std::dynamic_pointer_cast<GtkTabWindow>(tab);
    if (!t || t->closing_) return;
    if (t->group_ == this) {
        move(*t, index);
        return;
    }
    // The selection is put back after the insert, so a new tab does not take over the window. In
    // an empty group there is nothing to restore.
    AdwTabPage* previous = adw_tab_view_get_selected_page(view_);
    // An index past the end appends: with three tabs, 10 becomes position 3.
    int position = static_cast<int>(std::min(index, count()));
    if (t->group_) {
        adw_tab_view_transfer_page(t->group_->view_, t->page(), view_, position);
    } else {
        adw_tab_view_insert(view_, t->slot_, position);
    }
    if (previous) adw_tab_view_set_selected_page(view_, previous);
    t->refreshPage();
}

void GtkTabGroup::move(const TabWindow& tab, size_t index) {
    auto* t = dynamic_cast<const GtkTabWindow*>(&tab);
    if (!t || t->group_ != this) return;
    // The tab is already counted here, so the last position is one less than the count: with three
    // tabs, index 5 becomes 2.
    int last = adw_tab_view_get_n_pages(view_) - 1;
    adw_tab_view_reorder_page(view_, t->page(), std::min(static_cast<int>(index), last));
}

// Returns null for a tab of another group, and this group unchanged if the tab is already alone in
// its window.
TabGroup* GtkTabGroup::moveToNewWindow(const TabWindow& tab) {
    auto* t = dynamic_cast<const GtkTabWindow*>(&tab);
    if (!t || t->group_ != this) return nullptr;
    if (count() == 1) return this;
    auto moving = host_.tabForSlot(t->slot_);
    // The transfer makes the old window select a neighbour, which would briefly be reported as the
    // key tab. Naming the expected tab first holds such reports back until it becomes key or the
    // wait runs out.
    host_.expectKey(moving);
    GtkTabGroup& fresh = host_.makeGroup();
    adw_tab_view_transfer_page(view_, t->page(), fresh.view_, 0);
    moving->makeKeyAndOrderFront();
    return &fresh;
}

// Reads the labels from the widgets on screen, not from the tabs' stored titles. Widget order need
// not be screen order, so they are sorted by x: tabs at 240, 0 and 120 come out as 0, 120, 240. A
// tab whose position cannot be computed counts as 0.
std::vector<std::string> GtkTabGroup::renderedTabLabels() const {
    std::vector<GtkWidget*> drawn;
    collectTabs(bar_, drawn);
    std::vector<std::pair<double, std::string>> labels;
    for (GtkWidget* tab : drawn) {
        graphene_point_t at;
        graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
        if (!gtk_widget_compute_point(tab, GTK_WIDGET(window_), &origin, &at)) at.x = 0;
        GtkLabel* label = firstLabel(tab);
        labels.emplace_back(at.x, label ? gtk_label_get_text(label) : "");
    }
    std::stable_sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [x, text] : labels) out.push_back(std::move(text));
    return out;
}

void GtkTabGroup::setMiniaturized(bool minimized) {
    // The same change can come from miniaturize() and then from the surface; the second one stops
    // here, so the tabs hear of it once.
    if (miniaturized_ == minimized) return;
    miniaturized_ = minimized;
    for (auto& tab : tabs()) {
        auto t = std::static_pointer_cast<GtkTabWindow>(tab);
        if (t->miniaturized_) t->miniaturized_(minimized);
    }
    host_.keyMayHaveChanged();
}

void GtkTabGroup::refreshTitle() {
    // The desktop always gets the selected tab's title; whether the tab shows
    // its title decides only what the window draws.
    auto sel = std::static_pointer_cast<GtkTabWindow>(selected());
    gtk_window_set_title(window_, sel ? sel->title_.c_str() : "");
    gtk_label_set_text(GTK_LABEL(drawnTitle_), sel && sel->titleVisible_ ? sel->title_.c_str() : "");
}

void GtkTabGroup::refreshBackground() {
    auto sel = std::static_pointer_cast<GtkTabWindow>(selected());
    std::string rule;
    if (sel && sel->background_) {
        auto channel = [](double v) {
            return static_cast<int>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5);
        };
        const Rgb& c = *sel->background_;
        rule = "window { background-color: rgb(" + std::to_string(channel(c.red)) + "," +
               std::to_string(channel(c.green)) + "," + std::to_string(channel(c.blue)) + "); }";
    }
    gtk_css_provider_load_from_data(background_, rule.c_str(), static_cast<gssize>(rule.size()));
}

std::string GtkTabGroup::drawnTitle() const { return gtk_label_get_text(GTK_LABEL(drawnTitle_)); }

// --- GtkTabGroupHost

GtkTabGroupHost::GtkTabGroupHost() : alive_(std::make_shared<bool>(true)) {}

GtkTabGroupHost::~GtkTabGroupHost() {
    *alive_ = false;
    // The timers hold a raw pointer to the host and must go first. Tabs that others still hold
    // then lose their group before the windows are destroyed, so their methods see no group
    // instead of a dangling one.
    if (sweepSource_) g_source_remove(sweepSource_);
    if (expectSource_) g_source_remove(expectSource_);
    for (auto& t : tabs_) t->group_ = nullptr;
    groups_.clear();
}

// The new group goes to the front of the list and receives the shortcuts and decoration registered
// so far. It is not presented here. Groups are held by pointer, so the returned reference survives
// reordering; an empty group lasts until the next sweep.
GtkTabGroup& GtkTabGroupHost::makeGroup() {
    groups_.insert(groups_.begin(), std::make_unique<GtkTabGroup>(*this));
    for (const auto& [accelerator, action] : shortcuts_) applyShortcut(*groups_.front(), accelerator, action);
    if (decorate_) decorate_(groups_.front()->window());
    return *groups_.front();
}

void GtkTabGroupHost::bringToFront(GtkTabGroup& group) {
    auto it = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g.get() == &group; });
    if (it == groups_.end() || it == groups_.begin()) return;
    // Ownership is taken out before the erase, which would otherwise destroy the group and its
    // window.
    auto owned = std::move(*it);
    groups_.erase(it);
    groups_.insert(groups_.begin(), std::move(owned));
}

void GtkTabGroupHost::forget(const std::shared_ptr<GtkTabWindow>& tab) {
    // Released at the sweep, outside the tab view's signal.
    graveyard_.push_back(tab);
    std::erase(tabs_, tab);
}

void GtkTabGroupHost::scheduleSweep() {
    // One pending sweep is enough, however many pages detach before the main loop is idle.
    if (sweepSource_) return;
    sweepSource_ = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* host = static_cast<GtkTabGroupHost*>(data);
            // Cleared before sweeping, so that a request made during the sweep schedules a new
            // one.
            host->sweepSource_ = 0;
            host->sweep();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkTabGroupHost::sweep() {
    // A group left empty goes, unless a tab is being dragged into it.
    std::erase_if(groups_, [](const auto& g) {
        return g->count() == 0 && !adw_tab_view_get_is_transferring_page(g->view_);
    });
    // Drops the host's last hold on closed tabs; a tab that someone else still references lives
    // on.
    graveyard_.clear();
    keyMayHaveChanged();
}

std::shared_ptr<TabWindow> GtkTabGroupHost::newWindow(const std::string& title) { return newTab(nullptr, title); }

std::shared_ptr<TabWindow> GtkTabGroupHost::newTab(TabGroup* group, const std::string& title) {
    auto tab = std::make_shared<GtkTabWindow>(*this, nextTab_++, title);
    // Listed before the insert, because the attach handler looks the tab up by its slot in this
    // list; otherwise group_ would stay unset.
    tabs_.push_back(tab);
    auto* target = dynamic_cast<GtkTabGroup*>(group);
    // A null group, or one of another implementation, gets a window of its own. The window stays
    // unshown until the tab is ordered front.
    if (!target) target = &makeGroup();
    target->insert(tab, target->count());
    return tab;
}

// Front to back, without the groups that are empty and waiting for the sweep.
std::vector<TabGroup*> GtkTabGroupHost::groups() const {
    std::vector<TabGroup*> out;
    for (const auto& g : groups_)
        if (g->count() > 0) out.push_back(g.get());
    return out;
}

std::vector<std::shared_ptr<TabWindow>> GtkTabGroupHost::allTabs() const {
    std::vector<std::shared_ptr<TabWindow>> out;
    for (TabGroup* g : groups())
        for (auto& t : g->tabs()) out.push_back(t);
    return out;
}

std::shared_ptr<TabWindow> GtkTabGroupHost::keyTab() const {
    for (const auto& g : groups_)
        if (g->count() > 0 && gtk_widget_get_visible(GTK_WIDGET(g->window_)) &&
            gtk_window_is_active(g->window_))
            return g->selected();
    return nullptr;
}

// Falls back to the frontmost window that is shown and not minimized when no window is key. With a
// minimized window first and a visible one second, the second one's selected tab is the answer.
std::shared_ptr<TabWindow> GtkTabGroupHost::mainTab() const {
    if (auto key = keyTab()) return key;
    for (const auto& g : groups_)
        if (g->count() > 0 && !g->miniaturized_ && gtk_widget_get_visible(GTK_WIDGET(g->window_))) return g->selected();
    return nullptr;
}

std::shared_ptr<TabWindow> GtkTabGroupHost::tabForWindow(WindowId window) const {
    for (const auto& g : groups_)
        if (idOf(g->window_) == window) return g->selected();
    return nullptr;
}

std::shared_ptr<GtkTabWindow> GtkTabGroupHost::tabForSlot(GtkWidget* widget) const {
    for (const auto& t : tabs_)
        if (t->slot_ == widget) return t;
    // Closed tabs are still found until the sweep, since the view can name their pages in signals
    // that follow the close.
    for (const auto& t : graveyard_)
        if (t->slot_ == widget) return t;
    return nullptr;
}

// Holds back key reports until this tab becomes key, for at most half a second. A newer
// expectation replaces the older one and restarts the wait.
void GtkTabGroupHost::expectKey(const std::shared_ptr<GtkTabWindow>& tab) {
    expectedKey_ = tab;
    if (expectSource_) g_source_remove(expectSource_);
    expectSource_ = g_timeout_add(
        500,
        [](gpointer data) -> gboolean {
            auto* host = static_cast<GtkTabGroupHost*>(data);
            host->expectSource_ = 0;
            // The expectation is dropped before the check below; otherwise that check would return
            // early and the actual key tab would go unreported.
            host->expectedKey_.reset();
            host->keyMayHaveChanged();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkTabGroupHost::keyMayHaveChanged() {
    auto now = std::static_pointer_cast<GtkTabWindow>(keyTab());
    if (auto expected = expectedKey_.lock()) {
        // Some other tab, or none, is key for the moment; the change is reported once the expected
        // tab arrives or the timer gives up.
        if (now != expected) return;
        expectedKey_.reset();
        if (expectSource_) g_source_remove(expectSource_);
        expectSource_ = 0;
    }
    auto before = lastKey_.lock();
    if (now == before) return;
    // Stored before the callbacks run, because they can change the key window and come back here;
    // the nested call must compare with the new state. The tab that lost key status is told before
    // the one that gained it. If the old tab is already gone, only the new one hears.
    lastKey_ = now;
    if (before && before->resignedKey_) before->resignedKey_();
    if (now && now->becameKey_) now->becameKey_();
}

void GtkTabGroupHost::setNewTabHandler(std::function<void(const std::shared_ptr<TabWindow>&)> handler) {
    newTab_ = std::move(handler);
}

// Applies to the windows that exist and is kept for those made later. They share one action
// object.
void GtkTabGroupHost::addShortcut(const std::string& accelerator, std::function<void()> action) {
    auto shared = std::make_shared<std::function<void()>>(std::move(action));
    shortcuts_.emplace_back(accelerator, shared);
    for (auto& group : groups_) applyShortcut(*group, accelerator, shared);
}

// Existing windows are decorated at once and later ones in makeGroup(). A replaced decorator
// therefore also runs on windows the former one has handled.
void GtkTabGroupHost::setWindowDecorator(std::function<void(GtkWindow*)> decorate) {
    decorate_ = std::move(decorate);
    if (decorate_)
        for (auto& group : groups_) decorate_(group->window());
}

void GtkTabGroupHost::applyShortcut(GtkTabGroup& group, const std::string& accelerator,
                                    const std::shared_ptr<std::function<void()>>& action) {
    GtkEventController* controller = gtk_shortcut_controller_new();
    // Global scope makes the shortcut work wherever the focus is inside the window.
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(controller), GTK_SHORTCUT_SCOPE_GLOBAL);
    // The callback holds its own reference to the action for as long as the window lives.
    auto* held = new std::shared_ptr<std::function<void()>>(action);
    GtkShortcutAction* run = gtk_callback_action_new(
        +[](GtkWidget*, GVariant*, gpointer data) -> gboolean {
            auto& fn = **static_cast<std::shared_ptr<std::function<void()>>*>(data);
            if (fn) fn();
            // The key counts as handled even when the action is empty, so it does not reach other
            // handlers.
            return TRUE;
        },
        held, +[](gpointer data) { delete static_cast<std::shared_ptr<std::function<void()>>*>(data); });
    // The shortcut takes over its trigger and action, the controller the shortcut, and the window
    // the controller, so nothing is released here. The held action goes when GTK frees the
    // callback action.
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller),
                                         gtk_shortcut_new(gtk_shortcut_trigger_parse_string(accelerator.c_str()),
                                                          run));
    gtk_widget_add_controller(GTK_WIDGET(group.window()), controller);
}

} // namespace platform::gtk
