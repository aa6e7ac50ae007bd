#pragma once
// The menu bar's close, window, folder and application commands, carried out
// on the application's review windows. `run` answers false for a command that
// is not one of these, so the application's own dispatch goes on.
// Main thread.
#include <optional>
#include <string>
#include <vector>

class AppServices;

namespace WindowCommands {

inline constexpr const char* kNoOpenDocumentsTitle = "No open documents to show";
inline constexpr const char* kNoOpenDocumentsBody =
    "Open some documents in tabs first, then this gathers them into the Library.";

bool run(AppServices& app, const std::string& action, const std::string& payload);

// Every tab of the key window's tab group, each through its own close path
// (unsaved-changes prompt, closed-tab record). Nothing without a key window.
void closeWholeWindow();
// Every shown review window; panels, other windows and minimized review
// windows stay.
void closeAllWindows(AppServices& app);
// Flips "always_on_top" (absent counts as off), applies it to every review
// window and rebuilds the menu so the check mark follows.
void toggleAlwaysOnTop(AppServices& app);
// Whether this desktop can keep a window above others: only where the
// desktop side installed the keep-above hook (X11; not under Wayland).
bool floatOnTopAvailable();
// Flips "auto_refresh" (absent counts as on): every review window starts or
// stops watching; stopping cancels a refresh already pending.
void toggleAutoRefresh(AppServices& app);
// The documents of the key tab group's review windows, each once, in tab
// order (first seen wins).
std::vector<std::string> openTabPaths(const AppServices& app);
// Opens them as one review set, or says there is nothing to gather.
void showTabsInLibrary(AppServices& app);

} // namespace WindowCommands
