#pragma once
// The update experience's desktop over GTK: the application is active while
// one of its toplevels has the keyboard, and a document window is in view
// while a toplevel is visible, mapped, not minimised and decorated, and is
// neither a panel ("qm-panel") nor the update card's window. Every toplevel,
// present and future, is watched for activation, showing, hiding and
// minimising.
#include "app/update/VKUpdateDesktop.h"

#include <gtk/gtk.h>

// Object data key marking the update card's window (any non-null value): it
// never counts as a document window in view.
inline constexpr const char *kUpdateCardWindowKey = "vk-update-card";

class GtkUpdateDesktop final : public VKUpdateDesktop {
public:
    GtkUpdateDesktop() = default;
    ~GtkUpdateDesktop() override;
    GtkUpdateDesktop(const GtkUpdateDesktop &) = delete;
    GtkUpdateDesktop &operator=(const GtkUpdateDesktop &) = delete;

    // Marks (or unmarks) a window as the update card's.
    static void markCardWindow(GtkWindow *window, bool isCard = true);

    // True once the toolkit is initialised on a display.
    bool hasApplication() const override;
    bool applicationActive() const override;
    bool documentWindowShown() const override;
    void observe(Events events) override;

private:
    void watch(GtkWindow *window);
    void watchSurface(GtkWidget *window);
    void activationMoved();
    void report();

    static void onToplevelsChanged(GListModel *list, guint position, guint removed, guint added,
                                   gpointer self);
    static void onIsActive(GtkWindow *window, GParamSpec *, gpointer self);
    static void onShownOrHidden(GtkWidget *window, gpointer self);
    static void onRealize(GtkWidget *window, gpointer self);
    static void onSurfaceState(GdkSurface *surface, GParamSpec *, gpointer self);
    static gboolean onLaunchOver(gpointer self);
    static gboolean onSettle(gpointer self);

    Events events_;
    GListModel *toplevels_ = nullptr;
    guint launchOver_ = 0;
    guint settle_ = 0;
    bool wasActive_ = false;
};
