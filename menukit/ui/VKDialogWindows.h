#pragma once
// Puts a dialog view on screen and takes it down: a borderless transparent
// panel holding the view, placed a little above the centre of its parent
// (or of the screen area), and a dim window over the parent while it shows.
// A display that cannot blend gets no dim window (it would be an opaque black
// sheet over the parent): a guard keeps the parent out of reach instead, and
// the panel is cut to the card, which then comes without its shadow room.
// Both presenters use it. Main thread only.
#include "menukit/VKGeometry.h"
#include "menukit/ui/VKDimWindow.h"
#include "menukit/ui/VKParentGuard.h"

#include <gtk/gtk.h>

#include <memory>

namespace VKDialogWindows {

enum class Level { normal, modalPanel };

struct Mounted {
    GtkWindow* panel = nullptr;        // owned: destroyed by unmount
    std::unique_ptr<VKDimWindow> dim;  // none without a parent, or where the display cannot blend
    std::unique_ptr<VKParentGuard> guard; // in the dim window's place where it cannot blend
};

// The visible area the dialog is placed in: the parent's screen; without a
// parent (or one on no screen) the screen under the pointer, else the first
// screen, else the fallback rectangle 0, 0, 1200, 800.
VKRect screenArea(GtkWindow* parent);

// Shows `view` in a new panel of the view's natural size (cut to the area's
// height less 40). With a parent: a dim window over the parent's frame
// (where the display blends; else a guard on the parent), transient for it
// and handing key status to the panel, and the panel
// transient for the parent too, above the dim window, so that a window
// manager keeps it over the parent instead of placing it by its own rule. The
// modal-panel level makes the panel application-modal. The panel ends key.
Mounted mount(GtkWidget *view, GtkWindow *parent, Level level);

// Takes the dim window and the panel off screen and destroys them; the
// parent, when there is one and it is not going away, becomes key.
void unmount(Mounted& mounted, GtkWindow* parent);

} // namespace VKDialogWindows
