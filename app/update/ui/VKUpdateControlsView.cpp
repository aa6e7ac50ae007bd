/*
 * Builds a column of titled switches, a check button and a status line over a VKUpdateControls
 * object that holds the actual state. A user's flip goes through switchMoved to the controls, and
 * their onChange callback runs show, which writes the whole state back into the widgets. The
 * showing_ flag separates the two directions, so that writing a switch is not taken for a user's
 * flip. The view object belongs to its root widget and is deleted with it.
 */
#include "app/update/ui/VKUpdateControlsView.h"

namespace {

constexpr const char *kViewKey = "vk-update-controls-view";

} // namespace

VKUpdateControlsView::VKUpdateControlsView(const std::string &appName)
    : controls_(VKUpdateControls::make(appName)) {}

// The caller gets only the root box and must not delete the view: the object data frees it when
// the box is finalised. Like other new GTK widgets, the box starts with a floating reference that
// its parent takes over.
GtkWidget *VKUpdateControlsView::create(const std::string &appName) {
    auto *view = new VKUpdateControlsView(appName);
    view->build();
    g_object_set_data_full(G_OBJECT(view->root_), kViewKey, view,
                           [](gpointer data) { delete static_cast<VKUpdateControlsView *>(data); });
    return view->root_;
}

// Only the root box from create carries the key; another widget, even a child of that box, gives
// null.
VKUpdateControlsView *VKUpdateControlsView::of(GtkWidget *widget) {
    if (!widget)
        return nullptr;
    return static_cast<VKUpdateControlsView *>(g_object_get_data(G_OBJECT(widget), kViewKey));
}

// Every switch and the status label must exist before the first show at the end, which writes to
// all of them.
void VKUpdateControlsView::build() {
    root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_add_css_class(root_, "vk-update-controls");

    GtkWidget *heading = gtk_label_new(VKUpdateControls::kHeading);
    gtk_label_set_xalign(GTK_LABEL(heading), 0);
    gtk_widget_add_css_class(heading, "heading");
    gtk_box_append(GTK_BOX(root_), heading);

    master_ = addRow(controls_->masterTitle());
    check_ = addRow(VKUpdateControls::kCheckTitle);
    download_ = addRow(VKUpdateControls::kDownloadTitle);
    install_ = addRow(VKUpdateControls::kInstallTitle);
    silent_ = addRow(controls_->silentTitle());

    GtkWidget *button = gtk_button_new_with_label(VKUpdateControls::kCheckNowTitle);
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    gtk_widget_set_margin_top(button, 4);
    checkNow_ = GTK_BUTTON(button);
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton *, gpointer self) {
                         static_cast<VKUpdateControlsView *>(self)->controls_->checkNow();
                     }),
                     this);
    gtk_box_append(GTK_BOX(root_), button);

    GtkWidget *status = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(status), 0);
    gtk_label_set_ellipsize(GTK_LABEL(status), PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(GTK_LABEL(status), TRUE);
    gtk_widget_add_css_class(status, "caption");
    gtk_widget_add_css_class(status, "dim-label");
    status_ = GTK_LABEL(status);
    gtk_box_append(GTK_BOX(root_), status);

    // The controls live as long as this view; their callback ends with it.
    controls_->onChange = [this] { show(); };
    show();
}

// The title takes the spare width, which pushes the switches to the right edge in line with each
// other.
GtkSwitch *VKUpdateControlsView::addRow(const std::string &title) {
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget *label = gtk_label_new(title.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 44);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_box_append(GTK_BOX(row), label);

    GtkWidget *toggle = gtk_switch_new();
    gtk_widget_set_valign(toggle, GTK_ALIGN_CENTER);
    // The title names the switch for a screen reader and a click on it.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                   label, nullptr, -1);
    // This fires for changes made by code as well as by the user, which is why switchMoved checks
    // showing_.
    g_signal_connect(toggle, "notify::active",
                     G_CALLBACK(+[](GObject *which, GParamSpec *, gpointer self) {
                         static_cast<VKUpdateControlsView *>(self)->switchMoved(GTK_SWITCH(which));
                     }),
                     this);
    // show finds the row as the switch's parent, so the switch has to stay a direct child of it.
    gtk_box_append(GTK_BOX(row), toggle);
    gtk_box_append(GTK_BOX(root_), row);
    return GTK_SWITCH(toggle);
}

void VKUpdateControlsView::show() {
    // Setting a switch runs switchMoved at once. Without the flag, turning both check and download
    // off would first report check off with download still on, and that half-written mix would go
    // back to the controls as the user's choice.
    showing_ = true;
    const VKUpdateControls::Switches &s = controls_->switches();
    const std::pair<GtkSwitch *, VKUpdateControls::Switch> rows[] = {
        {master_, s.master},   {check_, s.check},   {download_, s.download},
        {install_, s.install}, {silent_, s.silent},
    };
    for (const auto &[widget, state] : rows) {
        gtk_switch_set_active(widget, state.on);
        // The whole row dims, its title with its switch.
        gtk_widget_set_sensitive(gtk_widget_get_parent(GTK_WIDGET(widget)), state.enabled);
    }
    gtk_label_set_text(status_, controls_->status().c_str());
    showing_ = false;
}

// The master switch is reported alone; a flip of another one sends the positions of all four.
// Turning download on with check on and the last two off calls anyToggled(true, true, false,
// false). The controls work out what changed, not this view.
void VKUpdateControlsView::switchMoved(GtkSwitch *which) {
    if (showing_)
        return;
    if (which == master_) {
        controls_->masterToggled(gtk_switch_get_active(master_));
        return;
    }
    controls_->anyToggled(gtk_switch_get_active(check_), gtk_switch_get_active(download_),
                          gtk_switch_get_active(install_), gtk_switch_get_active(silent_));
}
