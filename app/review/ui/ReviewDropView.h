#pragma once
// The native content of a review window: a box the web view fills, with the
// window's drop target and its Control-Tab keys (DropContainer), and in drag
// mode 3 the drop target placed above the page (DropOverlay): it sees file
// drags before the web view does, while clicks, drags and scrolling go to the
// page untouched. The rules live in app/review/core/DropViews.h.
//
// Main thread only.
#include "app/review/core/ReviewWC.h"

#include <gtk/gtk.h>

#include <memory>

namespace review_ui {

// A container around `child` whose drops and keys go to the window's rules.
// The widget holds the window weakly: once it is gone, drops and keys do
// nothing.
GtkWidget* makeDropContainer(GtkWidget* child, std::weak_ptr<ReviewWC> window);

// What a key press does, from the toolkit's key value and modifier state.
TabKeyAction tabKeyAction(guint keyval, GdkModifierType state, size_t tabsInGroup);

// Makes review windows build their content with makeDropContainer around
// their web view.
void installReviewContentViews();

} // namespace review_ui
