#pragma once
// The status item: a StatusNotifierItem on the session bus (the tray icon of
// most Linux desktops) with a small menu served over the dbusmenu protocol.
// Free of toolkit types so core code's owners can hold one. Main thread only.
//
// Without a tray host on the bus the item still exists on the bus; nothing
// shows and nothing fails.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::gtk {

// One row of the item's menu: a command, a separator, or a submenu (an
// entry with children). A row without an action and without children, or
// with `enabled` false, shows disabled.
struct StatusMenuEntry {
    std::string label;
    std::function<void()> action;
    bool enabled = true;
    bool separator = false;
    std::vector<StatusMenuEntry> children;
};

// A round dot drawn over the item's picture, in its pixels from the top-left
// corner (a mark that asks for the person's attention).
struct StatusIconDot {
    int x = 0;
    int y = 0;
    int side = 0;          // the diameter
    std::uint32_t rgb = 0; // 0xRRGGBB, opaque
};

class StatusItem {
public:
    // The side of the item's picture, in pixels.
    static constexpr int iconSide = 18;

    virtual ~StatusItem() = default;
    // Registers the item on the session bus; nothing when there is no bus.
    // `activate` runs on a click of the icon itself.
    static std::unique_ptr<StatusItem> create(const std::string& id, const std::string& title,
                                              const std::string& iconName,
                                              std::function<void()> activate,
                                              std::vector<StatusMenuEntry> menu);
    // Whether a tray host is on the session bus to show items (the owner of
    // "org.kde.StatusNotifierWatcher"); false without a bus. Asks the bus
    // each call and waits for its answer (at most half a second).
    static bool hostPresent();
    // The bus name the item is published under.
    virtual const std::string& busName() const = 0;
    // Makes the menu afresh each time the tray host is about to show it;
    // without a provider the menu stays as created.
    virtual void setMenuProvider(std::function<std::vector<StatusMenuEntry>()> provider) = 0;
    // Runs when a person clicks the item: its icon, or its menu about to open.
    virtual void setClickHook(std::function<void()> hook) = 0;
    // Shows the picture in the PNG at `pngPath`, drawn at 18 x 18 pixels, in
    // place of the icon name (the item's IconPixmap; the name is then given
    // as empty, since hosts prefer a name they can find). False, with the
    // item as it was, when the file does not load as an image.
    virtual bool setIconImage(const std::string& pngPath) = 0;
    // Draws `dot` over the picture, which it keeps across setIconImage; none
    // restores the plain picture. Over an icon name the picture is that icon
    // from the display's theme; without a display, or when the theme has no
    // such icon, the dot alone is served beside the name (hosts that prefer
    // the name then show no dot).
    virtual void setDot(const std::optional<StatusIconDot>& dot) = 0;
    // The tooltip's text (the title given at creation until set).
    virtual void setToolTip(const std::string& text) = 0;
    // The item's title, which tray hosts give screen readers as its name.
    virtual void setAccessibleName(const std::string& text) = 0;
};

} // namespace platform::gtk
