#pragma once
// The update items placed into a host's application menu by the update
// experience itself. This application builds its own main menu with the same
// submenu and adopts with add-menu off, so here `ensureMenu` only ever
// changes a probe menu the self-test installs. Main thread only.
#include "app/update/VKMenu.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VKUpdateExperience {

// The main menu as the update kit sees it: its first item's submenu is the
// application menu. None (the start): there is no main menu to change.
void setMainMenu(std::shared_ptr<VKMenu> menu);
std::shared_ptr<VKMenu> mainMenu();

// Once per application menu: with add-menu on and an application menu
// present, and no item there titled "Software Update" yet, places the
// Software Update submenu (named with the adopted name) right after the
// first item whose title begins "Check for Update"; without one, first
// inserts "Check for Updates…" right after the first "About" item (at the
// top when there is none). Repeated calls add nothing. The experience's
// `ensureMenu` hook starts as this.
void ensureMainMenu();
// The placement of ensureMainMenu without its guards (add-menu, an earlier
// submenu): the self-test's seam for a placement that runs on every call.
void insertUpdateItems(VKMenu &applicationMenu);
// Makes ensureMainMenu the `ensureMenu` hook again, whatever replaced it.
void installMenuHook();

// "Check for Updates…" (action checkNow) and the Software Update submenu, to
// place by hand. The name: `appName`, else the adopted one when not empty,
// else the product's display name.
std::vector<std::shared_ptr<VKMenuItem>> menuItems(const std::optional<std::string> &appName);

} // namespace VKUpdateExperience

// The "Software Update" menu of a host whose menus are declared rather than
// built: toggles bound to the switches through the updater's setters, and a
// `tick` that moves after every change so the host rebuilds the menu and the
// toggles read the switches afresh.
class VKUpdateSoftwareUpdateMenu {
public:
    explicit VKUpdateSoftwareUpdateMenu(std::string appName) : appName_(std::move(appName)) {}

    struct Toggle {
        std::string title;
        bool on = false;               // the switch when the menu was drawn
        std::function<void(bool)> set; // writes the switch, then moves tick
    };
    struct Body {
        std::string title; // "Software Update"
        int id = 0;        // the tick it was drawn at
        // The master toggle, then the four switches; the divider sits after
        // the first entry.
        std::vector<Toggle> toggles;
    };
    Body body();
    int tick() const { return *tick_; }

private:
    Toggle bind(std::string title, bool (*get)(), void (*set)(bool));

    std::string appName_;
    std::shared_ptr<int> tick_ = std::make_shared<int>(0);
};

// The declared command group, after the application-info group: a
// "Check for Updates…" button (an interactive check) and the menu above.
struct VKUpdateCommands {
    std::string appName;

    struct Body {
        std::string checkTitle = "Check for Updates…";
        std::function<void()> check;
        VKUpdateSoftwareUpdateMenu menu;
    };
    Body body() const;
};
