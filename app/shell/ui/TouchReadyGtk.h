#pragma once
// The windowing edge of touch support: watches every window's touchscreen
// and pen events (before the widgets see them, never consuming or re-posting
// one), tells the touch tracker what lies under the finger, marks web pages
// as touched, scrolls scroll views the toolkit does not scroll by finger and
// opens the context menu of widgets that have no long press of their own.
#include "app/shell/TouchTracker.h"

#include <gtk/gtk.h>

namespace TouchReadyGtk {

// Installs touch support for the application once ("Quillmar", long-press
// menus and drag scrolling on); later calls do nothing. Main thread.
void install();

// What a finger on `picked` in `window` lands on: the widget's type, the
// window's state, and how a drag and a long press there are handled.
TouchTarget describe(GtkWindow* window, GtkWidget* picked);

} // namespace TouchReadyGtk
