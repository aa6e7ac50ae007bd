#pragma once
// The review window's sheet: a kit dialog over the tab's window, anchored on
// the tab's content, one per tab at a time. It does not block: the answer
// reaches its callback later, on the main thread, and never after the tab
// has closed. The first button is the default and answers 0; the second
// (the confirm button) answers 1, a third (the alternate) 2.
//
// Main thread only.
namespace review_ui {

// Installs the bridge host's showSheet and sheetAttached and the lifecycle's
// closeSheet.
void installReviewSheets();

} // namespace review_ui
