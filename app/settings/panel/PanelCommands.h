#pragma once
// What the panel commands ask of the application. The shell implements it
// over the application delegate and its services; each default does nothing,
// so an operation that is not built yet simply has no effect. Main thread.
#include <string>

class PanelWC;

class PanelCommands {
public:
    virtual ~PanelCommands() = default;

    // Whether the application delegate is there; commands that need it do
    // nothing when it is gone.
    virtual bool delegateAlive() { return true; }

    // Settings.
    virtual void applyConfig(const std::string &key, const std::string &value) {
        (void)key, (void)value;
    }
    virtual void setShortcut(const std::string &action, const std::string &combo) {
        (void)action, (void)combo;
    }
    virtual void setAppIcon(const std::string &id) { (void)id; }
    virtual void reloadSettingsPanelIfOpen() {}
    // Whether tabs open at a quit come back at the next start.
    virtual void setKeepWindows(bool on) { (void)on; }
    // Opens (or fronts) the panel of `kind` with no extra arguments or tab.
    virtual void openPanel(const std::string &kind) { (void)kind; }
    // Counts one opening of Settings in the usage statistics.
    virtual void recordSettingsOpen() {}

    // Permissions and the file manager.
    virtual void grantFullDiskAccess() {}
    virtual void openFDASettings() {}
    virtual void watchForFDA(PanelWC &panel) { (void)panel; }
    virtual void presentPermissionWizard() {}
    virtual void revealArchive() {}
    virtual void pick() {}

    // Updates and feedback ("idea", "bug" or "praise").
    virtual void checkForUpdates() {}
    virtual void showUpdateControls() {}
    virtual void presentFeedback(const std::string &intent) { (void)intent; }

    // Default applications and the agent connector.
    virtual void makeDefaultPDFApp() {}
    virtual void mcpConnect() {}
    virtual void mcpDisconnect() {}

    // The account and its library.
    virtual void signOutAccount() {}
    virtual bool accountTokenPresent() { return false; }
    virtual void joinAccountLibrary() {}
    virtual void publishThisLibrary() {}
    virtual void removeLibraryFromAccount() {}
    virtual void addLibraryToAccount() {}
    virtual void showPairSheet() {}

    // The signing service.
    virtual void vellroseConnect() {}
    virtual void vellroseDisconnect() {}
    virtual void openAgreements() {}
    virtual void openAgreementFile(const std::string &id) { (void)id; }
};
