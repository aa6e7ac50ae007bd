#pragma once
// What keeps a parent out of reach while a dialog shows over it on a display
// that cannot blend, where no dim window can be laid over the parent (it
// would show as an opaque black sheet). The parent stays visible as it is;
// the guard swallows the pointer, wheel, touch and key events that reach it,
// and whenever the parent becomes key (a click on it, a window manager's
// focus) it hands key status straight back to its key target (the dialog's
// panel), after the current event — what the dim window does by covering it.
#include <gtk/gtk.h>

class VKParentGuard {
public:
    // Guards `parent` from now on; the key target is held weakly.
    VKParentGuard(GtkWindow* parent, GtkWindow* keyTarget);
    ~VKParentGuard(); // the parent takes input again (when it is still there)
    VKParentGuard(const VKParentGuard&) = delete;
    VKParentGuard& operator=(const VKParentGuard&) = delete;

    GtkWindow* keyTarget() const;

private:
    static gboolean onEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer self);
    static void onActive(GObject*, GParamSpec*, gpointer self);
    void handBack();

    GWeakRef parent_;
    GWeakRef keyTarget_;
    GtkEventController* controller_ = nullptr; // owned by the parent
    unsigned handBack_ = 0;                    // pending idle source
};
