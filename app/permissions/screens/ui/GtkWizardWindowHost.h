#pragma once
// The wizard window on the GTK desktop: a titled, closable, fixed-size window
// with a flat title bar that shows no title, over content drawn by the
// application's painter. It is placed through X11 (on other displays the
// compositor places it and frames read as at the origin). The screens come
// from the drag helper's host; the application's becoming active from the
// shell's application object. Main thread only.
#include "app/permissions/model/VKWizardWindowHost.h"
#include "platform/Application.h"
#include "platform/gtk/Painter.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

struct GtkWizardWindowSources {
    // The window's content, drawn at the window's content size.
    std::function<platform::gtk::Painter()> content;
    // The application whose activation a deferred presentation waits for;
    // asked for only when one is deferred.
    std::function<platform::Application &()> application;
};

// The host. GTK is opened when the first window is made; without a display
// no window is made.
std::shared_ptr<VKWizardWindowHost> makeGtkWizardWindowHost(GtkWizardWindowSources sources);

// The application's start-up: the wizard window and the permission-loss
// notice go through GTK and GIO when a display is named in the environment;
// the headless host and the silent poster stay otherwise.
void installGtkPermissionWindow(GtkWizardWindowSources sources);

// The GTK window behind a wizard window this host made; null for any other.
GtkWindow *gtkWindowOfWizard(VKWizardWindow &window);
