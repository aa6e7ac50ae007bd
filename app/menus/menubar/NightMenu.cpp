#include "app/menus/menubar/NightMenu.h"

#include "app/menus/menubar/Shortcuts.h"


namespace menubar {
namespace {

MenuItem nightAction(std::string title, std::string action, bool checked = false) {
    MenuItem i;
    i.title = std::move(title);
    i.action = std::move(action);
    i.checked = checked;
    return i;
}

} // namespace

std::string toggleThemeHint(const nlohmann::json &config) {
    auto [key, mods] = shortcutFor(act("theme"), config);
    std::string label = shortcutLabel(key, mods);
    return label.empty() ? "View ▸ Toggle Light / Dark" : label;
}

Menu nightMenu(const NightMenuInputs &in, const std::string &toggleHint) {
    const std::string &mode = in.night.mode;
    Menu m{"Night Mode",
           {nightAction("Off", "setNightOff", mode == "off"),
            nightAction("Automatically at Night", "setNightAuto", mode == "auto"),
            nightAction("Always On", "setNightOn", mode == "on")}};
    if (mode == "off")
        return m;
    auto &v = m.items;
    v.push_back(separator());
    v.push_back(disabledLine(QmrNight::windowLabel(in.night, in.now, toggleHint)));
    if (in.baseNote) {
        v.push_back(disabledLine(*in.baseNote));
        if (in.appearance == "dark")
            v.push_back(nightAction("Set Appearance to Follow System", "setAppearanceAuto"));
    }
    if (QmrNight::manualHolds(in.night, in.now)) {
        v.push_back(disabledLine(std::string("Paused until the next change, because you chose ") +
                              (in.resolvedScheme == "dark" ? "Dark" : "Light") + " by hand."));
        v.push_back(nightAction("Resume the Schedule Now", "resumeNightSchedule"));
    }
    v.push_back(separator());
    v.push_back(nightAction("Relight Document Pages", "toggleNightPages", in.night.pages));
    v.push_back(separator());
    v.push_back(nightAction("Night Schedule…", "showNightSettings"));
    return m;
}

} // namespace menubar
