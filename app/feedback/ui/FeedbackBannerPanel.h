#pragma once
// The window that carries the "Tell us" capsule (FeedbackBannerView) over the
// front window. It is undecorated and transparent, never takes the keyboard
// (the window manager leaves it alone and never focuses it, so typing goes on
// reaching the window the person works in) and acts on the first click; only
// the capsule takes the pointer, the shadow margins let it through.
//
// Placement (X11, where a program may place its windows): over the anchor
// window, centred, the capsule 6 below the top of its content, following the
// anchor while it moves; without an anchor, the top right of the primary
// monitor's work area, above other windows. In the external host mode the
// banner floats over the owner's front window, 34 below its top, and falls
// back to the placement above when the owner has none. Elsewhere (Wayland)
// the compositor places it beside its anchor.
//
// One panel per process, made on the first show() and kept. Main thread only.
#include <gtk/gtk.h>

#include <memory>

class FeedbackBannerPanel {
public:
    static FeedbackBannerPanel &shared();

    // Makes the panel if needed, draws the reporter's current offer, places
    // it and brings it up (sliding in unless animations are off).
    void show();
    // Takes the panel off the screen and lets go of its anchor; the panel
    // stays for the next show().
    void hide();

    // The window the banner and the feedback snapshots belong to: the active
    // window, then the application's windows front to back; the first that is
    // shown, is neither the banner nor the composer window, is at least
    // 280 × 120 and floats no higher than a kept-above window (docks, menus,
    // pop-ups and notifications never qualify). Null when none does.
    static GtkWindow *anchorWindow();

    // For tests: the panel (null before the first show), whether it is on
    // the screen, the window it sits over and its two buttons.
    GtkWindow *window() const;
    bool isShown() const;
    GtkWindow *anchor() const;
    GtkWidget *tellUsButton() const;
    GtkWidget *closeButton() const;

    FeedbackBannerPanel();
    ~FeedbackBannerPanel();
    FeedbackBannerPanel(const FeedbackBannerPanel &) = delete;
    FeedbackBannerPanel &operator=(const FeedbackBannerPanel &) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
