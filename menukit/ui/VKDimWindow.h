#pragma once
// The window that shades a parent while a dialog shows over it: it covers
// the parent's whole frame in the backdrop colour, so clicks land on it and
// not on the parent, and whenever it becomes key it hands key status straight
// back to its key target (the dialog's panel), after the current event.
#include <gtk/gtk.h>

class VKDimWindow {
public:
    // Made over `parent`'s frame, transient for it; not shown yet.
    explicit VKDimWindow(GtkWindow* parent);
    ~VKDimWindow(); // destroys the window
    VKDimWindow(const VKDimWindow&) = delete;
    VKDimWindow& operator=(const VKDimWindow&) = delete;

    GtkWindow* window() const { return window_; }
    // Held weakly: a target that is gone is not made key.
    void setKeyTarget(GtkWindow* target);
    GtkWindow* keyTarget() const;
    // Covers the parent's current frame again (after it moved or resized).
    void follow(GtkWindow* parent);

private:
    static void onActive(GObject*, GParamSpec*, gpointer self);

    GtkWindow* window_;
    GWeakRef keyTarget_;
    unsigned handBack_ = 0; // pending idle source
};
