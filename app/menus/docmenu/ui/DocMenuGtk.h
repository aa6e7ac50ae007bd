#pragma once
// The document menus on the toolkit: the tab bar's context menu of every
// review window (libadwaita's tab view menu, rebuilt each time it opens for
// the tab that was clicked), the reader's open-with pop-up at the pointer,
// and the beep and clipboard the commands use. The menus themselves are
// QmrDocMenu's data; this file only maps them to GMenu and actions.
//
// Main thread only.
#include <functional>
#include <memory>

class ReviewWC;
namespace platform {
class TabWindow;
}
typedef struct _GMenu GMenu;
typedef struct _GSimpleActionGroup GSimpleActionGroup;
struct DocMenuItem;

#include <vector>

namespace docmenu_ui {

// The review window of a tab, or null (a tab that is not a review window).
using ReviewFor = std::function<std::shared_ptr<ReviewWC>(const platform::TabWindow&)>;

// Installs the beep, the clipboard, the pop-up and the review windows' editor
// commands into QmrDocMenu, and the menu's page commands.
void installHooks();

// Claims the tab menu of every tab-group window not claimed yet; `reviewFor`
// finds the window of a clicked tab (kept for later openings).
void attachAll(ReviewFor reviewFor);
// attachAll now and once more half a second later (a window that is being
// made when the application comes forward).
void scheduleAttachSweep(ReviewFor reviewFor);

// The items as a menu model whose items act through `actions` (prefix
// "docmenu"); `wc` is the window the commands are meant for. The returned
// menu and group are new references.
struct BuiltMenu {
    GMenu* menu = nullptr;
    GSimpleActionGroup* actions = nullptr;
};
BuiltMenu buildMenu(const std::vector<DocMenuItem>& items, const std::shared_ptr<ReviewWC>& wc);

} // namespace docmenu_ui
