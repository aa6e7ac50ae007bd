#pragma once
// The update settings controls as GTK widgets: a heading, five switch rows
// (a title, then the switch at the row's end), "Check for Updates Now" and
// the status line, top to bottom. The rules are VKUpdateControls'; the view
// hands every switch movement to them and redraws from what they answer, so
// a switch the rules disable is shown insensitive (its row's title dimmed
// with it) and every switch shows the updater's setting, not where it was
// pushed.
//
// The type scale is the desktop's: the heading in its "heading" style, the
// rows in body text, the status line as a dimmed caption.
//
// Main thread only.
#include "app/update/VKUpdateControls.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

class VKUpdateControlsView {
public:
    // Builds the view for `appName`. The returned widget owns the view (and
    // through it the controls): both go when the widget is destroyed.
    static GtkWidget *create(const std::string &appName);
    // The view a widget made by `create` carries; null for any other widget.
    static VKUpdateControlsView *of(GtkWidget *widget);

    GtkWidget *root() const { return root_; }
    const std::shared_ptr<VKUpdateControls> &controls() const { return controls_; }
    GtkSwitch *masterSwitch() const { return master_; }
    GtkSwitch *checkSwitch() const { return check_; }
    GtkSwitch *downloadSwitch() const { return download_; }
    GtkSwitch *installSwitch() const { return install_; }
    GtkSwitch *silentSwitch() const { return silent_; }
    GtkButton *checkNowButton() const { return checkNow_; }
    GtkLabel *statusLabel() const { return status_; }

private:
    explicit VKUpdateControlsView(const std::string &appName);
    ~VKUpdateControlsView() { controls_->onChange = nullptr; }
    VKUpdateControlsView(const VKUpdateControlsView &) = delete;
    VKUpdateControlsView &operator=(const VKUpdateControlsView &) = delete;
    void build();
    GtkSwitch *addRow(const std::string &title);
    // Puts the rules' answer on the widgets without reporting it back.
    void show();
    void switchMoved(GtkSwitch *which);

    std::shared_ptr<VKUpdateControls> controls_;
    GtkWidget *root_ = nullptr;
    GtkSwitch *master_ = nullptr;
    GtkSwitch *check_ = nullptr;
    GtkSwitch *download_ = nullptr;
    GtkSwitch *install_ = nullptr;
    GtkSwitch *silent_ = nullptr;
    GtkButton *checkNow_ = nullptr;
    GtkLabel *status_ = nullptr;
    bool showing_ = false;
};
