#pragma once
// An application object for tests: windows, activity, hidden state and the
// Option key are set by the test; notifications are sent with post(); every
// policy change and every window action is recorded in order.
#include "platform/Application.h"

#include <map>

namespace qmtest {

class FakeApplication final : public platform::Application {
public:
    platform::ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(platform::ActivationPolicy p) override;
    bool isActive() const override { return active; }
    bool isHidden() const override { return hidden; }
    std::vector<platform::WindowInfo> windows() const override { return windowList; }
    platform::WindowId keyWindow() const override { return key; }
    platform::WindowId mainWindow() const override { return main; }
    ObserverToken observe(platform::AppEvent event, std::function<void()> handler) override;
    void removeObserver(ObserverToken token) override;
    bool optionKeyHeld() const override { return optionHeld; }
    // Asks the delegate (when set) and records the quit when it agrees.
    void terminate() override;

    void setKeyMonitor(std::function<bool(const platform::KeyDown&)> m) override { monitor = std::move(m); }
    platform::WindowId modalWindow() const override { return modal; }
    bool isClosable(platform::WindowId w) const override { return win(w).closable; }
    bool overridesPerformClose(platform::WindowId w) const override { return win(w).overridesClose; }
    platform::WindowId sheetParent(platform::WindowId w) const override { return win(w).sheetParent; }
    bool isPopover(platform::WindowId w) const override { return win(w).popover; }
    bool isVisible(platform::WindowId w) const override { return win(w).visible; }
    void performClose(platform::WindowId w) override { act("performClose", w); }
    bool delegateRefusesClose(platform::WindowId w) override { return win(w).refusesClose; }
    bool clearFirstResponder(platform::WindowId w) override { return !win(w).keepsFocus; }
    void closeNow(platform::WindowId w) override { act("closeNow", w); }
    bool sendCancel(platform::WindowId w) override {
        act("sendCancel", w);
        return win(w).handlesCancel;
    }
    void endSheet(platform::WindowId parent, platform::WindowId sheet, int code) override {
        actions.push_back("endSheet(" + std::to_string(parent) + "," + std::to_string(sheet) + "," +
                          std::to_string(code) + ")");
    }
    void orderOut(platform::WindowId w) override { act("orderOut", w); }
    bool clickEscapeButton(platform::WindowId w) override {
        if (!win(w).escapeButton) return false;
        act("clickEscape", w);
        return true;
    }

    // Delivers a key-down to the installed monitor; true when it consumed it
    // (false without a monitor).
    bool sendKey(const platform::KeyDown& event) { return monitor && monitor(event); }

    // How each fake window answers the window primitives.
    struct Window {
        bool closable = true;
        bool overridesClose = false;
        platform::WindowId sheetParent = 0;
        bool popover = false;
        bool visible = true;
        bool refusesClose = false;
        bool keepsFocus = false;
        bool handlesCancel = false;
        bool escapeButton = false;
    };
    std::map<platform::WindowId, Window> windowKinds;
    platform::WindowId modal = 0;
    std::function<bool(const platform::KeyDown&)> monitor;
    // Window actions in order, e.g. "performClose(3)".
    std::vector<std::string> actions;

    // Sends a notification to its observers (handlers may remove themselves).
    void post(platform::AppEvent event);
    // Observers registered for one notification now.
    size_t observerCount(platform::AppEvent event) const;

    platform::ActivationPolicy policy = platform::ActivationPolicy::regular;
    std::vector<platform::ActivationPolicy> policyChanges;
    bool active = false;
    bool hidden = false;
    bool optionHeld = false;
    std::vector<platform::WindowInfo> windowList;
    platform::WindowId key = 0;
    platform::WindowId main = 0;
    platform::ApplicationDelegate* delegate = nullptr;
    int terminateRequests = 0;
    bool terminated = false;

private:
    const Window& win(platform::WindowId w) const;
    void act(const char* what, platform::WindowId w) {
        actions.push_back(std::string(what) + "(" + std::to_string(w) + ")");
    }

    ObserverToken next_ = 1;
    std::map<ObserverToken, std::pair<platform::AppEvent, std::function<void()>>> observers_;
};

} // namespace qmtest
