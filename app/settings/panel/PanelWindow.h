#pragma once
// The plain window a panel lives in, as core code sees it: titled, closable
// and minimizable, fixed in size, with no tabs. The GTK layer makes it
// (app/settings/panel/ui/GtkPanelWindow.h); tests use a fake. Main thread only.
#include "platform/Appearance.h"
#include "platform/web/WebView.h"

#include <functional>
#include <memory>
#include <string>

class PanelWindow {
public:
    virtual ~PanelWindow() = default;
    // The view that fills the window (the panel's web view).
    virtual void setContent(platform::ViewHandle view) = 0;
    // Centres the window on the screen that shows the pointer (where the
    // window system lets a client place windows).
    virtual void centre() = 0;
    // Shows the window, makes it key and brings the application forward even
    // while another application is in front.
    virtual void makeKeyAndOrderFrontActivating() = 0;
    // On screen and not minimized; false once closed.
    virtual bool isVisible() const = 0;
    // Closes as the close button would (will-close runs once).
    virtual void performClose() = 0;
    // Runs once, just before the window goes: by the person or by code.
    virtual void setWillCloseHandler(std::function<void()> handler) = 0;
};

struct PanelWindowSpec {
    std::string title;
    int width = 0; // content size
    int height = 0;
    // The review windows' background, light and dark; the window shows the
    // one of the application's look.
    platform::Rgb lightBackground;
    platform::Rgb darkBackground;
};

using PanelWindowFactory = std::function<std::unique_ptr<PanelWindow>(const PanelWindowSpec &)>;
