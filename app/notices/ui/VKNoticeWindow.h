#pragma once
// The notice panel on screen: a borderless, transparent GTK window that the
// window manager never gives focus to (it is placed by us and takes no
// keyboard input), mirroring VKNoticePanel's frame, alpha and visibility.
// Left-button presses are taken before the card sees them and handed to
// VKNoticePanel::sendEvent; hover and other buttons reach the card.
//
// Screen coordinates here are the engine's (y upwards from the bottom of the
// screen area); the window system's (y downwards) are converted in one place.
#include "app/notices/VKNoticeDisplay.h"
#include "app/notices/VKNoticePanel.h"

#include <gtk/gtk.h>

#include <optional>

class VKNoticeWindow : public VKNoticePanel {
public:
    VKNoticeWindow();
    ~VKNoticeWindow() override;

    GtkWindow* window() const { return window_; }
    // Makes `cardWidget` the panel's content (the old one goes).
    void setContent(GtkWidget* cardWidget);

    double contentHeight() const override;
    std::optional<VKRect> screenVisibleFrame() const override;

    // The conversion between the window system's rectangles (top-left
    // origin, y down) and the engine's (bottom-left origin, y up), over the
    // height of the whole screen area.
    static VKRect toEngine(const VKRect& systemRect);
    static VKRect toSystem(const VKRect& engineRect);
    static double screenAreaHeight();

protected:
    void frameChanged() override;
    void alphaChanged() override;
    void visibilityChanged() override;

private:
    static gboolean onEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer self);
    void keepOffFocus();

    GtkWindow* window_ = nullptr;
    GtkWidget* content_ = nullptr;
};

// The notice engine's display over GTK: monitors, pointer, appearance,
// panel windows and card views. Install it once the application runs:
//   VKNotice::setDisplay(std::make_shared<VKNoticeGtkDisplay>());
class VKNoticeGtkDisplay : public VKNoticeDisplay {
public:
    bool isDark() const override;
    std::vector<VKNoticeScreen> screens() const override;
    std::optional<size_t> mainScreen() const override;
    std::optional<VKNoticePoint> pointer() const override;
    bool reduceMotion() const override;
    std::unique_ptr<VKNoticePanel> makePanel() override;
    VKSize host(VKNoticePanel& panel, VKNoticeCardSpec card) override;
    void announce(VKNoticePanel& panel, const std::string& text) override;
};
