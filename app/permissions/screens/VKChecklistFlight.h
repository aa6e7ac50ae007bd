#pragma once
// The icon flight between a checklist row and the drag helper: a picture in a
// small borderless window that never takes the pointer or the focus, moved
// from one screen rectangle to another over a set time with the curve
// (0.2, 0.8, 0.2, 1.0), cross-fading to an end picture or fading to 20 %,
// and the bookkeeping of the flights in the air. Rectangles are in screen
// coordinates (origin at the bottom left of the first screen, y up), as the
// drag helper gives them. Main thread only.
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "menukit/VKGeometry.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// One flight's window, made by the host at the start frame showing `start`
// (and `end` over it, transparent).
class VKFlightPanel {
public:
    virtual ~VKFlightPanel() = default;
    // Moves to `to` over `duration` seconds on the flight's curve; the start
    // picture fades out and the end picture in when there is one; the whole
    // window fades to 0.2 when `fadeAtEnd`.
    virtual void animate(const VKRect &to, double duration, bool crossFade, bool fadeAtEnd) = 0;
    // Orders the window out and closes it.
    virtual void close() = 0;
};

class VKFlightHost {
public:
    virtual ~VKFlightHost() = default;
    // A flight window in front of every other, without activating the
    // application; null when the desktop cannot show one (no X11).
    virtual std::unique_ptr<VKFlightPanel> makePanel(const VKRect &from, const VKDragPicture &start,
                                                     const std::optional<VKDragPicture> &end) = 0;
    // The person asked for reduced motion.
    virtual bool reduceMotion() const = 0;
};

namespace VKChecklistFlight {

// The host; the default makes no windows and never reduces motion.
void setHost(std::shared_ptr<VKFlightHost> host);
VKFlightHost &host();
// Reduced motion, read on each call.
bool skipsMotion();

// Shows `start` at `from`, moves it to `to` in `duration` seconds, then
// (duration + 0.02 s later, on the main queue) closes it and calls
// `completion`. Without a window (the host made none) the completion runs at
// once. Returns at once.
void fly(const VKRect &from, const VKRect &to, const VKDragPicture &start,
         const std::optional<VKDragPicture> &end, double duration, bool fadeAtEnd,
         std::function<void()> completion);

// The row's picture flies into the drag helper and the helper is revealed
// when it lands; with reduced motion, or without a picture or rectangle, the
// helper is revealed at once.
void flyOut(const std::optional<VKDragPicture> &row, const std::optional<VKRect> &from,
            const std::optional<VKDragPicture> &strip, const VKRect &to);
// The helper's picture flies back into the row (fading), and the helper hides
// when it serves that permission.
void returnHome(const std::optional<VKRect> &to, const std::string &permissionID);

// Flights in the air, and the last flight number handed out (tests).
std::size_t liveCount();
int lastID();
void resetForTesting();

} // namespace VKChecklistFlight
