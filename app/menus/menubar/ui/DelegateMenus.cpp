#include "app/menus/menubar/ui/DelegateMenus.h"

#include "app/menus/menubar/StatusMenu.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/ProcessValues.h"

#include <filesystem>

namespace menubar_ui {
namespace {

std::vector<platform::gtk::StatusMenuEntry> entriesOf(const std::vector<menubar::MenuItem>& items,
                                                      const menubar::MenuState& state) {
    std::vector<platform::gtk::StatusMenuEntry> out;
    for (const auto& item : items) {
        platform::gtk::StatusMenuEntry e;
        e.separator = item.isSeparator();
        e.label = item.title;
        if (item.submenu) e.children = entriesOf(item.submenu->items, state);
        e.enabled = menubar::decide(item, state).enabled;
        if (!item.action.empty())
            e.action = [action = item.action, payload = item.payload] { runCommand(action, payload); };
        out.push_back(std::move(e));
    }
    return out;
}

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

} // namespace

Hooks delegateHooks(std::shared_ptr<AppDelegate> delegate, std::function<void()> terminate) {
    std::weak_ptr<AppDelegate> weak = delegate;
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
        if (key && key->isReader && key->web)
            key->web->evaluateJavaScript(
                "window.QuillmarShareOnline && QuillmarShareOnline.prefetch && QuillmarShareOnline.prefetch()");
    };
    hooks.terminate = std::move(terminate);
    return hooks;
}

std::vector<platform::gtk::StatusMenuEntry> statusEntries(AppDelegate& delegate,
                                                          const std::vector<RecentItem>& recents) {
    // The document block of the front document until the tab menu's block
    // is shared here: its name and "Show in File Manager".
    std::vector<menubar::MenuItem> block;
    if (auto doc = delegate.frontDocPath()) {
        menubar::MenuItem header;
        header.title = std::filesystem::path(*doc).filename().string();
        header.enabled = false;
        menubar::MenuItem reveal;
        reveal.title = "Show in File Manager";
        reveal.action = "revealPath";
        reveal.payload = *doc;
        block = {header, reveal};
    }
    auto menu = menubar::statusMenu(std::move(block), kBrand.name, recents, exists);
    return entriesOf(menu.items, delegate.menuState());
}

std::unique_ptr<platform::gtk::StatusItem> makeStatusItem(std::shared_ptr<AppDelegate> delegate) {
    std::weak_ptr<AppDelegate> weak = delegate;
    auto rows = [weak, recents = recentItems()] {
        auto d = weak.lock();
        return d ? statusEntries(*d, recents) : std::vector<platform::gtk::StatusMenuEntry>{};
    };
    auto item = platform::gtk::StatusItem::create("quillmar", kBrand.name, "x-office-document", nullptr, rows());
    if (item) item->setMenuProvider(rows);
    return item;
}

} // namespace menubar_ui
