/*
 * Builds the Night Mode submenu from its inputs alone and words the hint that names the light/dark
 * toggle. The caller makes the hint first and passes it in, so the schedule line can name the
 * toggle's current key.
 */
#include "app/menus/menubar/NightMenu.h"

#include "app/menus/menubar/Shortcuts.h"


namespace menubar {
std::string toggleThemeHint(const nlohmann::json &config) {
    // The table gives "theme" no default key, so without a usable override the label is empty and
    // the menu path is named instead.
    auto [key, mods] = shortcutFor(act("theme"), config);
    std::string label = shortcutLabel(key, mods);
    return label.empty() ? "View ▸ Toggle Light / Dark" : label;
}

Menu nightMenu(const NightMenuInputs &in, const std::string &toggleHint) {
    const std::string &mode = in.night.mode;
    // A mode outside these three words checks none of them, yet still gets the schedule part
    // below.
    Menu m{"Night Mode",
           {actionItem("Off", "setNightOff", mode == "off"),
            actionItem("Automatically at Night", "setNightAuto", mode == "auto"),
            actionItem("Always On", "setNightOn", mode == "on")}};
    if (mode == "off")
        return m;
    auto &v = m.items;
    v.push_back(separator());
    v.push_back(disabledLine(QmrNight::windowLabel(in.night, in.now, toggleHint)));
    if (in.baseNote) {
        v.push_back(disabledLine(*in.baseNote));
        if (in.appearance == "dark")
            v.push_back(actionItem("Set Appearance to Follow System", "setAppearanceAuto"));
    }
    if (QmrNight::manualHolds(in.night, in.now)) {
        v.push_back(disabledLine(std::string("Paused until the next change, because you chose ") +
                              (in.resolvedScheme == "dark" ? "Dark" : "Light") + " by hand."));
        v.push_back(actionItem("Resume the Schedule Now", "resumeNightSchedule"));
    }
    v.push_back(separator());
    v.push_back(actionItem("Relight Document Pages", "toggleNightPages", in.night.pages));
    v.push_back(separator());
    v.push_back(actionItem("Night Schedule…", "showNightSettings"));
    return m;
}

} // namespace menubar
