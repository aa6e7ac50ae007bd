#pragma once
// The reconnect page: a painter over VKReconnectViewContent that lays out the
// illustration, the title and subtitle, the sections with their rows and the
// Done button in one 540-point column. Every button is a VKDrawnButton that
// the page hit-tests itself. The same layout and painter serve the window
// (create()) and the still renderer.
#include "app/reconnect/VKReconnectContrast.h"
#include "app/reconnect/VKReconnectModel.h"
#include "app/reconnect/VKReconnectViewContent.h"
#include "app/reconnect/ui/VKDrawnButton.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct VKReconnectViewLayout {
    struct Header {
        std::string text;
        VKRect frame;
    };
    struct Row {
        VKReconnectViewContent::Row content;
        VKRect frame; // the whole row, padding included
        VKRect icon;  // the 36 × 36 tile
        VKRect title;
        VKRect status;
        VKRect trailing; // spinner, mark or button frame
        std::optional<VKRect> divider;
        int button = -1; // index into buttons, or -1
    };
    struct Button {
        VKDrawnButton face;
        VKRect frame;
        std::string rowId; // empty: Done
        bool isDone() const { return rowId.empty(); }
    };

    static constexpr double kWidth = 540;

    VKReconnectViewContent content;
    bool dark = false;
    VKColor accent;
    VKSize size;
    VKRect illustration;
    VKRect title;
    VKRect subtitle;
    std::vector<Header> headers;
    std::vector<Row> rows;
    // The fix buttons in row order, then Done (always last).
    std::vector<Button> buttons;

    static VKReconnectViewLayout of(const VKReconnectModel &model, const VKAppearanceColor &accent,
                                    bool dark);
    const Button &done() const { return buttons.back(); }
    // The button under a point of the page; -1 for none.
    int buttonAt(double x, double y) const;
};

namespace VKReconnectView {

struct State {
    int focused = -1; // index into the layout's buttons, or -1
    int pressed = -1;
    double spinTurns = 0; // the spinners' turn, 0..1
    bool ground = true;   // fill the page's ground first
};

// The page's ground: white 0.98 (light) or 0.16 (dark).
VKColor ground(bool dark);
// Near black in light, near white in dark.
VKColor primary(bool dark);

void paint(cairo_t *cr, const VKReconnectViewLayout &layout, const State &state);
VKSize size(const VKReconnectModel &model, bool dark);

// The page as a focusable widget observing the model. Clicks on the drawn
// buttons, Tab / Shift+Tab between them, Return or space on the focused one
// (Return on Done when none has focus) and Escape (closes the window). The
// appearance follows the desktop's.
GtkWidget *create(std::shared_ptr<VKReconnectModel> model, VKAppearanceColor accent,
                  std::function<void()> onDone);
// For tests: the layout the widget shows now and its focused button.
const VKReconnectViewLayout *layoutOf(GtkWidget *view);
int focusedButtonOf(GtkWidget *view);

} // namespace VKReconnectView
