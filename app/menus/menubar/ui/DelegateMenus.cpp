/*
 * Connects the menus to the running application. delegateHooks() gives the menu bar callbacks that
 * read state from AppServices and send commands back to it. For the status item, the front
 * document's items become menu data in dockItems(), menubar::statusMenu() adds the other rows, and
 * entriesOf() validates them and turns them into toolkit entries. The callbacks hold the
 * application weakly and return empty results once it is gone.
 */
#include "app/menus/menubar/ui/DelegateMenus.h"

#include "app/menus/AppServices.h"
#include "app/menus/commands/ui/FocusedHistory.h"
#include "app/menus/docmenu/QmrDocMenu.h"
#include "app/menus/menubar/StatusMenu.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"

#include <filesystem>

namespace menubar_ui {
namespace {

// Calls itself for submenus with the same state, so nested rows follow the same rules as the top
// ones.
std::vector<platform::gtk::StatusMenuEntry> entriesOf(const std::vector<menubar::MenuItem>& items,
                                                      const menubar::MenuState& state) {
    std::vector<platform::gtk::StatusMenuEntry> out;
    for (const auto& item : items) {
        platform::gtk::StatusMenuEntry e;
        e.separator = item.isSeparator();
        // Validation retitles some rows (the account item names its state).
        const auto decision = menubar::decide(item, state);
        e.label = decision.title.value_or(item.title);
        if (item.submenu) e.children = entriesOf(item.submenu->items, state);
        e.enabled = decision.enabled;
        // Action and payload are copied into the callback, because the menu data is gone by the
        // time the row is chosen. Rows without an action keep an empty callback.
        if (!item.action.empty())
            e.action = [action = item.action, payload = item.payload] { runCommand(action, payload); };
        out.push_back(std::move(e));
    }
    return out;
}

// The tab menu's items as menu data: commands go back to the document menu
// ("docCommand" with the command and the path); a disabled one carries no
// command, so it stays disabled.
std::vector<menubar::MenuItem> dockItems(const std::vector<DocMenuItem>& items) {
    std::vector<menubar::MenuItem> out;
    for (const auto& d : items) {
        if (d.kind == DocMenuItem::Kind::separator) {
            out.push_back(menubar::separator());
            continue;
        }
        menubar::MenuItem m;
        m.title = d.title;
        m.mods = menubar::kNoMods;
        // A header is a caption, so it is disabled even when its own flag says enabled.
        m.enabled = d.enabled && d.kind != DocMenuItem::Kind::header;
        if (d.kind == DocMenuItem::Kind::submenu)
            m.submenu = std::make_shared<menubar::Menu>(menubar::Menu{d.title, dockItems(d.submenu)});
        else if (m.enabled && !d.cmd.empty()) {
            m.action = "docCommand";
            // Command and path share one payload, split by a newline: "rename" for "/d/a.pdf"
            // would travel as "rename\n/d/a.pdf". The receiver must split at the first newline, as
            // a path may contain one.
            m.payload = d.cmd + "\n" + d.path;
        }
        out.push_back(std::move(m));
    }
    return out;
}

bool exists(const std::string& path) {
    std::error_code ec;
    // The error_code overload does not throw for a path that cannot be examined; the answer is
    // then false.
    return std::filesystem::exists(path, ec);
}

} // namespace

Hooks delegateHooks(std::shared_ptr<AppServices> app, std::function<void()> terminate) {
    // A strong pointer in the hooks would keep the application alive for as long as the menu bar
    // holds them.
    std::weak_ptr<AppServices> weak = app;
    commands_ui::install();
    Hooks hooks;
    hooks.inputs = [weak] {
        auto d = weak.lock();
        return d ? d->menuInputs() : menubar::MenuInputs{};
    };
    hooks.state = [weak] {
        auto d = weak.lock();
        return d ? d->menuState() : menubar::MenuState{};
    };
    hooks.run = [weak](const std::string& action, const std::optional<std::string>& payload) {
        auto d = weak.lock();
        // False when the application is gone, so the command counts as not run.
        return d && d->runMenuCommand(action, payload);
    };
    hooks.openWith = [weak](const std::string& path) {
        auto d = weak.lock();
        return d ? d->openWithChoices(path) : std::vector<menubar::OpenWithChoice>{};
    };
    hooks.openWindows = [weak] {
        auto d = weak.lock();
        return d ? d->menuInputs().openWindows : std::vector<menubar::OpenWindowEntry>{};
    };
    hooks.barPressed = [weak] {
        // The page fetches its share state, which the share items then reflect.
        auto d = weak.lock();
        auto key = d ? d->keyReviewWC() : nullptr;
        // Only a reader with a web view has a page to ask. The script tests each name before the
        // call, so a page without the share code does nothing.
        if (key && key->isReader && key->web)
            key->web->evaluateJavaScript(
                "window.QuillmarShareOnline && QuillmarShareOnline.prefetch && QuillmarShareOnline.prefetch()");
    };
    hooks.terminate = std::move(terminate);
    return hooks;
}

std::vector<platform::gtk::StatusMenuEntry> statusEntries(AppServices &app,
                                                          const std::vector<RecentItem> &recents) {
    // The front document's block, as the tab menu shows it.
    std::vector<menubar::MenuItem> block;
    // Without a front document the block stays empty, and the menu starts with the fixed items.
    if (auto doc = app.frontDocPath()) {
        auto front = app.frontReviewWC();
        block = dockItems(QmrDocMenu::shared().items(front.get(), *doc, true));
    }
    auto menu = menubar::statusMenu(std::move(block), kBrand.name, recents, exists);
    return entriesOf(menu.items, app.menuState());
}

std::unique_ptr<platform::gtk::StatusItem> makeStatusItem(std::shared_ptr<AppServices> app) {
    std::weak_ptr<AppServices> weak = app;
    // `recents` is read once, when the lambda is made, and copied into it; the document block and
    // the enabled states are worked out anew on each call.
    auto rows = [weak, recents = recentItems()] {
        auto d = weak.lock();
        return d ? statusEntries(*d, recents) : std::vector<platform::gtk::StatusMenuEntry>{};
    };
    // The first rows are built right here; the provider set below supplies the later ones. The
    // item may be null, hence the test before it is used.
    auto item = platform::gtk::StatusItem::create("quillmar", kBrand.name, "x-office-document", nullptr, rows());
    if (item) item->setMenuProvider(rows);
    return item;
}

} // namespace menubar_ui
