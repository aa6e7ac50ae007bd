#pragma once
// The "Tell us" capsule as a painter: a dark capsule with the trigger's
// icon, its title, the rewards line, "Tell us" on the accent and a close
// cross, its shadow drawn in the panel's margins. The panel lays real,
// invisible buttons over the two button rectangles, so that clicks and
// assistive technology reach them; the painter only draws. Main thread.
#include "menukit/VKColor.h"
#include "menukit/VKGeometry.h"
#include "platform/gtk/Painter.h"

#include <string>

namespace FeedbackBannerView {

inline constexpr const char *kScreenshotTitle = "Screenshot taken";
inline constexpr const char *kShakeTitle = "Shake detected";
inline constexpr const char *kRewardsLine = "Ideas we build and bugs we confirm earn $10.";
inline constexpr const char *kTellUs = "Tell us";
inline constexpr const char *kTellUsLabel = "Share an idea or report a problem";
inline constexpr const char *kDismissLabel = "Dismiss";

// The capsule fill, sRGB (0.1, 0.11, 0.145), and the rewards line's ink.
inline constexpr VKColor capsuleColor{0.1, 0.11, 0.145, 1};
inline constexpr VKColor subtitleInk{0.659, 0.675, 0.722, 1};

struct Model {
    bool shake = false; // the trigger: a shake, else a screenshot
    VKColor accent;
    // How far the slide-in has come: 0 above its place and clear, 1 in place.
    double appearance = 1;
    // Whether the margins may hold the drawn shadow (false on a display that
    // cannot show a transparent window: the margins are then cut away).
    bool shadow = true;
};

// Where the parts sit in a panel of the given width (panel coordinates).
struct Layout {
    VKRect capsule;
    VKRect icon;
    VKRect title;
    VKRect subtitle;
    VKRect tellUs;
    VKRect close;
};
Layout layout(double panelWidth);

// Draws the panel (capsule and shadow) for `model`.
platform::gtk::Painter painter(const Model &model);

} // namespace FeedbackBannerView
