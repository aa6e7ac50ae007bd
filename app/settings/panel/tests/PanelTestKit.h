/*
 * Lets panel code run without a desktop, so that a test can look afterwards at what it asked for.
 * The environment a Rig hands out consists of callbacks that write back into that Rig: making a
 * window adds a WindowLog and returns a fake window sharing it, and opening an address adds it to
 * the browser list. Commands go to the Rig's own recorder, and pages to its fake web view factory.
 * Because the callbacks hold the Rig's address, it must stay where it is and outlive each
 * environment made from it.
 */
#pragma once
// A panel's surroundings for tests: a window that records what was asked of
// it, the commands recording each call, and an environment over FakeWebViews.
#include "app/settings/panel/PanelCommands.h"
#include "app/settings/panel/PanelWC.h"
#include "platform/testing/FakeWebView.h"

#include <memory>
#include <string>
#include <vector>

namespace paneltest {

// Held jointly by the Rig and the fake window, so a test can still read it after the panel has
// destroyed its window.
struct WindowLog {
    PanelWindowSpec spec;
    int centred = 0;
    int fronted = 0;
    bool visible = false;
    bool closed = false;
};

class FakePanelWindow final : public PanelWindow {
public:
    explicit FakePanelWindow(std::shared_ptr<WindowLog> log) : log_(std::move(log)) {}
    void setContent(platform::ViewHandle view) override { content = view; }
    void centre() override { ++log_->centred; }
    // Each request is counted, even after closing, but a closed window does not become visible
    // again.
    void makeKeyAndOrderFrontActivating() override {
        ++log_->fronted;
        if (!log_->closed)
            log_->visible = true;
    }
    bool isVisible() const override { return log_->visible; }
    // The log is changed before the handler runs. A handler that asks for visibility sees a closed
    // window, and one that closes again returns at once, so the handler runs at most once.
    void performClose() override {
        if (log_->closed)
            return;
        log_->closed = true;
        log_->visible = false;
        if (willClose_)
            willClose_();
    }
    // Holds one handler; setting another replaces it.
    void setWillCloseHandler(std::function<void()> handler) override {
        willClose_ = std::move(handler);
    }
    platform::ViewHandle content = 0;

private:
    std::shared_ptr<WindowLog> log_;
    std::function<void()> willClose_;
};

// Turns each command into one line of text, so a test can compare the names, arguments and order
// of calls in one step. Two arguments are joined by a bar, as in "applyConfig:key|value". The two
// queries, delegateAlive and accountTokenPresent, answer from the fields below and leave no line.
class RecordingCommands final : public PanelCommands {
public:
    std::vector<std::string> calls; // "name" or "name:arg" or "name:a|b"
    bool alive = true;
    bool tokenPresent = false;

    bool delegateAlive() override { return alive; }
    void applyConfig(const std::string &k, const std::string &v) override {
        calls.push_back("applyConfig:" + k + "|" + v);
    }
    void setShortcut(const std::string &a, const std::string &c) override {
        calls.push_back("setShortcut:" + a + "|" + c);
    }
    void setAppIcon(const std::string &id) override { calls.push_back("setAppIcon:" + id); }
    void reloadSettingsPanelIfOpen() override { calls.push_back("reloadSettingsPanelIfOpen"); }
    // The switch is written as 1 or 0, so turning it on gives "setKeepWindows:1".
    void setKeepWindows(bool on) override { calls.push_back(std::string("setKeepWindows:") + (on ? "1" : "0")); }
    void openPanel(const std::string &kind) override { calls.push_back("openPanel:" + kind); }
    void recordSettingsOpen() override { calls.push_back("recordSettingsOpen"); }
    void grantFullDiskAccess() override { calls.push_back("grantFullDiskAccess"); }
    void openFDASettings() override { calls.push_back("openFDASettings"); }
    // Keeps the panel's kind and not the panel itself, so the record stays readable after the
    // panel is gone.
    void watchForFDA(PanelWC &p) override { calls.push_back("watchForFDA:" + p.kind); }
    void presentPermissionWizard() override { calls.push_back("presentPermissionWizard"); }
    void revealArchive() override { calls.push_back("revealArchive"); }
    void pick() override { calls.push_back("pick"); }
    void checkForUpdates() override { calls.push_back("checkForUpdates"); }
    void showUpdateControls() override { calls.push_back("showUpdateControls"); }
    void presentFeedback(const std::string &i) override { calls.push_back("presentFeedback:" + i); }
    void makeDefaultPDFApp() override { calls.push_back("makeDefaultPDFApp"); }
    void mcpConnect() override { calls.push_back("mcpConnect"); }
    void mcpDisconnect() override { calls.push_back("mcpDisconnect"); }
    void signOutAccount() override { calls.push_back("signOutAccount"); }
    bool accountTokenPresent() override { return tokenPresent; }
    void joinAccountLibrary() override { calls.push_back("joinAccountLibrary"); }
    void publishThisLibrary() override { calls.push_back("publishThisLibrary"); }
    void removeLibraryFromAccount() override { calls.push_back("removeLibraryFromAccount"); }
    void addLibraryToAccount() override { calls.push_back("addLibraryToAccount"); }
    void showPairSheet() override { calls.push_back("showPairSheet"); }
    void vellroseConnect() override { calls.push_back("vellroseConnect"); }
    void vellroseDisconnect() override { calls.push_back("vellroseDisconnect"); }
    void openAgreements() override { calls.push_back("openAgreements"); }
    void openAgreementFile(const std::string &id) override {
        calls.push_back("openAgreementFile:" + id);
    }
};

struct Rig {
    std::shared_ptr<qmtest::FakeWebViewFactory> views =
        std::make_shared<qmtest::FakeWebViewFactory>();
    // One log for each window made, in the order of making; closed windows stay in the list, so
    // back() is the newest window and not necessarily an open one.
    std::vector<std::shared_ptr<WindowLog>> windows;
    std::vector<std::string> browser;
    RecordingCommands commands;

    PanelEnvironment environment() {
        PanelEnvironment env;
        env.webViews = views;
        env.makeWindow = [this](const PanelWindowSpec &spec) -> std::unique_ptr<PanelWindow> {
            auto log = std::make_shared<WindowLog>();
            log->spec = spec;
            windows.push_back(log);
            return std::make_unique<FakePanelWindow>(log);
        };
        env.openInBrowser = [this](const std::string &url) { browser.push_back(url); };
        // Gives out a plain pointer to the recorder inside the Rig; the receiver does not own it.
        env.commands = [this]() -> PanelCommands * { return &commands; };
        env.productName = "Quillmar";
        return env;
    }
};

} // namespace paneltest
