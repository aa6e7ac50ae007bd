#pragma once
// The menu bar's close, window, folder and application commands, carried out
// on the application delegate's review windows. `run` answers false for a
// command that is not one of these, so the delegate's own dispatch goes on.
// Main thread.
#include <optional>
#include <string>
#include <vector>

class AppDelegate;

namespace WindowCommands {

inline constexpr const char* kNoOpenDocumentsTitle = "No open documents to show";
inline constexpr const char* kNoOpenDocumentsBody =
    "Open some documents in tabs first, then this gathers them into the Library.";

bool run(AppDelegate& delegate, const std::string& action, const std::string& payload);

// Every tab of the key window's tab group, each through its own close path
// (unsaved-changes prompt, closed-tab record). Nothing without a key window.
void closeWholeWindow();
// Every shown review window; panels, other windows and minimized review
// windows stay.
void closeAllWindows(AppDelegate& delegate);
// Flips "always_on_top" (absent counts as off), applies it to every review
// window and rebuilds the menu so the check mark follows.
void toggleAlwaysOnTop(AppDelegate& delegate);
// Whether this desktop can keep a window above others: only where the
// desktop side installed the keep-above hook (X11; not under Wayland).
bool floatOnTopAvailable();
// Flips "auto_refresh" (absent counts as on): every review window starts or
// stops watching; stopping cancels a refresh already pending.
void toggleAutoRefresh(AppDelegate& delegate);
// The documents of the key tab group's review windows, each once, in tab
// order (first seen wins).
std::vector<std::string> openTabPaths(const AppDelegate& delegate);
// Opens them as one review set, or says there is nothing to gather.
void showTabsInLibrary(AppDelegate& delegate);

} // namespace WindowCommands
