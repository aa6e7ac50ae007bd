#pragma once
// What the notice engine needs from the application object: the screens and
// pointer, the appearance, panel windows and card views. The toolkit layer
// installs one (VKNotice::setDisplay) once the application runs; without one
// the engine keeps its bookkeeping and shows nothing.
#include "app/notices/VKNoticeClock.h"
#include "app/notices/VKNoticeContent.h"
#include "app/notices/VKNoticePanel.h"
#include "app/notices/VKNoticeStyle.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A screen in screen coordinates (y upwards): its whole frame and the part
// not taken by panels and docks.
struct VKNoticeScreen {
    VKRect frame;
    VKRect visible;
};

// Button frames by action id, in the card's own space: origin at its
// top-left corner, y growing downwards, points.
using VKNoticeButtonFrames = std::map<std::string, VKRect>;

// Everything a card view is built from.
struct VKNoticeCardSpec {
    VKNoticeContent content;
    VKNoticeTheme theme;
    std::shared_ptr<VKNoticeClock> clock;
    double width = 344;
    std::function<void()> onClick;
    std::function<void(const std::string&)> onAction;
    std::function<void(const VKNoticeButtonFrames&)> onFrames;
    bool still = false; // dwell bar full and unmoving
};

class VKNoticeDisplay {
public:
    virtual ~VKNoticeDisplay() = default;
    // The application's appearance is dark.
    virtual bool isDark() const = 0;
    // Screens in the system's list order.
    virtual std::vector<VKNoticeScreen> screens() const = 0;
    // Index of the main screen in screens(), when there is one.
    virtual std::optional<size_t> mainScreen() const = 0;
    virtual std::optional<VKNoticePoint> pointer() const = 0;
    // The user asked for reduced motion.
    virtual bool reduceMotion() const = 0;
    // A new, hidden panel window.
    virtual std::unique_ptr<VKNoticePanel> makePanel() = 0;
    // Builds the card view for `card`, makes it the panel's content and
    // answers its fitting size (points). The panel is one this display made.
    virtual VKSize host(VKNoticePanel& panel, VKNoticeCardSpec card) = 0;
    // Speaks `text` to assistive technology, at medium priority.
    virtual void announce(VKNoticePanel& panel, const std::string& text) = 0;
};
