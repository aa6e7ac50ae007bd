#pragma once
// The update kit's standard menus: the "Software Update" submenu with the
// master switch and the four policy switches, and a Help menu. Every item
// with an action targets VKMenuController::shared(), which comes into being
// (and chains into the status callback) the first time either is built.
// Main thread only; each call builds fresh items.
#include "app/update/VKMenu.h"

#include <memory>
#include <optional>
#include <string>

namespace VKStandard {

// "Software Update" (no action, no key) over a submenu of the same title:
// "Automatically keep <app> up to date", a separator, then the check,
// download, install and silent switches, each checked as its setting reads
// now. Never disabled by each other's state (the settings controls do
// that). The submenu's delegate is the shared controller.
std::shared_ptr<VKMenuItem> updateSubmenu(const std::string &appName);

// A new menu titled "Help": "<app> Help" and "<app> Website" when a website
// is given, "What's New" with release notes, "Contact Support…" with a
// support address, then "Check for Updates…" and the status line. A
// separator goes between the groups only after an item that is not one, so
// an absent group leaves no doubled or leading separator. The addresses and
// the name are stored on the shared controller (given ones only).
std::shared_ptr<VKMenu> helpMenu(const std::string &appName,
                                 const std::optional<std::string> &website,
                                 const std::optional<std::string> &supportEmail,
                                 const std::optional<std::string> &releaseNotes);

// Appends "Check for Updates…" and the disabled status line (which becomes
// the controller's status item).
void appendUpdateItems(VKMenu &menu);

} // namespace VKStandard
