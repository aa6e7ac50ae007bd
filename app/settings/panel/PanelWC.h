#pragma once
// One of the application's own small web windows: Settings, Help, About, the
// file-access note and the agreements list. It shows one page that the panel
// script wrote into the working folder and talks to the application only
// through "qeliz" navigations, which it cancels and hands to PanelAction.
// Main thread only.
//
// Navigation: "qeliz" runs the command; "http" and "https" go to the default
// browser; the page's own file loads; every other address (another file,
// "data:", "javascript:", ...) is cancelled. The page file is removed when
// the window closes.
#include "app/settings/panel/PanelWindow.h"
#include "platform/web/WebView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class PanelCommands;

// What a panel needs of the application.
struct PanelEnvironment {
    std::shared_ptr<platform::WebViewFactory> webViews;
    PanelWindowFactory makeWindow;
    // Hands a web address to the default browser.
    std::function<void(const std::string &url)> openInBrowser;
    // The router's target; null while the application is not there.
    std::function<PanelCommands *()> commands;
    std::string productName;
    platform::Rgb lightBackground;
    platform::Rgb darkBackground;
};

class PanelWC : public std::enable_shared_from_this<PanelWC> {
public:
    struct Look {
        int width;
        int height;
        std::string title;
    };
    // The content size and title of a kind: "settings" 900 × 700 "Settings",
    // "help" 680 × 740 "<product> Help", "fda" 680 × 752 "File Access",
    // "agreements" 680 × 560 "Agreements Needing Attention", any other
    // 680 × 560 "About <product>".
    static Look lookFor(const std::string &kind, const std::string &productName);

    // Builds the window and the view, loads the page (with the query item
    // "tab" when a tab is given), centres the window and brings it forward.
    // Null when the environment cannot make a view or a window.
    static std::shared_ptr<PanelWC> make(const std::string &kind, const std::string &htmlPath,
                                         const std::optional<std::string> &tab,
                                         PanelEnvironment env);
    ~PanelWC();
    PanelWC(const PanelWC &) = delete;
    PanelWC &operator=(const PanelWC &) = delete;

    const std::string kind;
    const std::string htmlPath;
    std::shared_ptr<platform::WebView> web;

    // The policy above; exactly one answer per navigation.
    platform::NavigationPolicy decidePolicy(const platform::NavigationAction &action);
    // On screen and not minimized.
    bool isVisible() const;
    void makeKeyAndOrderFront();
    // As if the close button were pressed.
    void performClose();
    // Runs after the window closed (and its page file is gone).
    std::function<void()> onClosed;

private:
    PanelWC(std::string kind, std::string htmlPath, PanelEnvironment env);
    void windowWillClose();

    PanelEnvironment env_;
    std::unique_ptr<PanelWindow> window_;
    bool closed_ = false;
};
