#pragma once
// The shell's side of the application's panels: what a panel needs of the
// desktop (set once by the program entry, so that a process that never sets
// it, a unit test for one, opens no panel and runs no script), and the panel
// commands carried out by the application delegate and its services.
#include "app/settings/panel/PanelCommands.h"
#include "app/settings/panel/PanelWindow.h"
#include "platform/Process.h"

#include <functional>
#include <memory>

class AppDelegate;

struct ShellPanelHost {
    // The panels' windows; empty: no panel opens.
    PanelWindowFactory makeWindow;
    // Runs the panel script; empty: platform::Process::run.
    std::function<platform::ProcessResult(const platform::ProcessSpec &)> run;
};
ShellPanelHost &shellPanelHost();

class ShellPanelCommands final : public PanelCommands {
public:
    explicit ShellPanelCommands(std::weak_ptr<AppDelegate> delegate)
        : delegate_(std::move(delegate)) {}

    bool delegateAlive() override { return !delegate_.expired(); }
    void applyConfig(const std::string &key, const std::string &value) override;
    void setShortcut(const std::string &action, const std::string &combo) override;
    void setAppIcon(const std::string &id) override;
    void reloadSettingsPanelIfOpen() override;
    void setKeepWindows(bool on) override;
    void openPanel(const std::string &kind) override;
    void recordSettingsOpen() override;
    void grantFullDiskAccess() override;
    void openFDASettings() override {
    } // no such settings page here: every file this account reads is readable
    void watchForFDA(PanelWC &panel) override;
    void presentPermissionWizard() override;
    void revealArchive() override;
    void pick() override;
    void checkForUpdates() override;
    void showUpdateControls() override;
    void presentFeedback(const std::string &intent) override;
    void makeDefaultPDFApp() override;
    void mcpConnect() override;
    void mcpDisconnect() override;
    void signOutAccount() override;
    bool accountTokenPresent() override;
    void joinAccountLibrary() override;
    void publishThisLibrary() override;
    void removeLibraryFromAccount() override;
    void addLibraryToAccount() override;
    void showPairSheet() override;
    void vellroseConnect() override;
    void vellroseDisconnect() override;
    void openAgreements() override;
    void openAgreementFile(const std::string &id) override;

private:
    std::weak_ptr<AppDelegate> delegate_;
};
