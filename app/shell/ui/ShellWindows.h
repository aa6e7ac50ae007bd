#pragma once
// Puts the application's windows on the desktop: the review windows with
// their own parts (review_ui::installReviewWindows), then what the menus and
// the shell add to them — the print commands and the print dialog, the
// grid and office views' commands, the document menus, the share popover
// and the panels' windows.
// Called once at launch, before any review window is made.
namespace shell_ui {

void installWindows();

} // namespace shell_ui
