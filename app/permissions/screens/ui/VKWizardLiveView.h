#pragma once
// The wizard's root view on screen: a widget painting the root's scene at the
// widget's size, with a transparent toolkit control over every enabled
// control rectangle (focus, keys, the pointer, the screen reader), link
// controls over the link runs of texts, drag sources for drag controls, and
// each scrolling part in a scrolled area of its own. Rebuilt when the root
// says its scene changed; turning arcs turn while the widget is mapped. The
// root appears when the widget is mapped and disappears when it is unmapped
// or destroyed, and follows the window's appearance. Main thread only.
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "app/permissions/screens/VKScene.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace VKWizardLiveView {

// A new view owning `root`, sized `width` × `height` to begin with.
GtkWidget *make(std::unique_ptr<VKPermissionWizardView> root, int width, int height);

// The root of a view; null for any other widget.
VKPermissionWizardView *rootOf(GtkWidget *view);
// The scene showing now (scrolls at their content); null before the first
// layout.
const VKScene *sceneOf(GtkWidget *view);
// Lays the scene out now for the view's size (otherwise done on the next
// idle turn after a change).
void layoutNow(GtkWidget *view);

// Tests: the control laid over the scene's control `id` (a link run's is
// "link:" + its target); null when none. Its accessible name as set.
GtkWidget *controlWidget(GtkWidget *view, const std::string &id);
std::string accessibleName(GtkWidget *control);
// Whether the view's frame tick is running (a turning arc is on screen).
bool isTurning(GtkWidget *view);

} // namespace VKWizardLiveView
