#pragma once
// The wizard window on the GTK desktop: a titled, closable, fixed-size window
// with a flat title bar that shows no title, over the wizard's root view
// (VKWizardLiveView). It is placed through X11 (on other displays the
// compositor places it and frames read as at the origin). The screens come
// from the drag helper's host; the application's becoming active from the
// shell's application object. Main thread only.
#include "app/permissions/model/VKWizardWindowHost.h"
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "platform/Application.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

struct GtkWizardWindowSources {
    // The window's content: a new root view for each window (none: the
    // window stays empty).
    std::function<std::unique_ptr<VKPermissionWizardView>()> content;
    // The application whose activation a deferred presentation waits for;
    // asked for only when one is deferred.
    std::function<platform::Application &()> application;
};

// A root view for the configured wizard (VKPermissionWizard's brand,
// product and permissions, the current style), closing the wizard's window
// when it is done.
std::unique_ptr<VKPermissionWizardView> makeConfiguredWizardRoot();

// The host. GTK is opened when the first window is made; without a display
// no window is made.
std::shared_ptr<VKWizardWindowHost> makeGtkWizardWindowHost(GtkWizardWindowSources sources);

// The application's start-up: the wizard window and the permission-loss
// notice go through GTK and GIO when a display is named in the environment;
// the headless host and the silent poster stay otherwise.
void installGtkPermissionWindow(GtkWizardWindowSources sources);

// The GTK window behind a wizard window this host made; null for any other.
GtkWindow *gtkWindowOfWizard(VKWizardWindow &window);
// Its content: the live view (VKWizardLiveView) when the sources gave a root.
GtkWidget *liveViewOfWizard(VKWizardWindow &window);
