#pragma once
// The update settings controls: the five update switches, "Check for Updates
// Now" and a one-line status, as rules a view draws. Unlike the Software
// Update menu the controls show which switches matter: one whose setting has
// no effect under the current policy is disabled.
//
// The switches keep nothing of their own: the updater's settings are the
// truth, every change is written there at once, and the switch states are
// read back only by `refresh` (at creation and after a toggle here), so a
// change made elsewhere shows after the next toggle in these controls.
//
// Main thread only.
#include <functional>
#include <memory>
#include <string>

class VKUpdateControls : public std::enable_shared_from_this<VKUpdateControls> {
public:
    struct Switch {
        bool on = false;
        bool enabled = true;
        friend bool operator==(const Switch &, const Switch &) = default;
    };
    struct Switches {
        Switch master, check, download, install, silent;
        friend bool operator==(const Switches &, const Switches &) = default;
    };
    struct Settings {
        bool autoCheck = true;
        bool autoDownload = true;
        bool autoInstall = true;
        bool silentWhenActive = false;
    };

    // Pure: what the switches show for these settings. The master is on only
    // when check, download and install all are; download needs automatic
    // checking, install needs checking and download, silent needs install
    // enabled and on; master and check are always enabled.
    static Switches switchesFor(const Settings &settings);
    // The updater's settings as they are now.
    static Settings currentSettings();

    // Makes the controls, refreshes them and chains them into the updater's
    // status hook: each status text first goes to the callback installed
    // before, then (in a later main-queue step) into `status()` while these
    // controls still exist. The link is never removed; once the controls are
    // gone it only passes the text on.
    static std::shared_ptr<VKUpdateControls> make(std::string appName);

    const std::string &appName() const { return appName_; }
    const Switches &switches() const { return switches_; }
    const std::string &status() const { return status_; }

    // Row titles, as the view shows them.
    static constexpr const char *kHeading = "Software Update";
    std::string masterTitle() const;
    static constexpr const char *kCheckTitle = "Automatically check for updates";
    static constexpr const char *kDownloadTitle = "Automatically download updates";
    static constexpr const char *kInstallTitle = "Automatically install updates";
    std::string silentTitle() const;
    static constexpr const char *kCheckNowTitle = "Check for Updates Now";

    // Reads the switches from the settings and shows the running version
    // ("v1.2 (100)") as the status; then tells `onChange`.
    void refresh();
    // The master switch moved: check, download and install all follow it
    // (silent stays as it was); then refresh.
    void masterToggled(bool on);
    // Any of the other four moved: all four settings are written from the
    // switch positions, in the order check, download, install, silent,
    // whichever moved and whether or not it is enabled; then refresh. Each
    // write announces a policy change, so one toggle announces four.
    void anyToggled(bool check, bool download, bool install, bool silent);
    // An update check the person asked for, as the menu's item does.
    void checkNow();

    // Called after every refresh and every status text that arrives; the
    // view redraws from `switches()` and `status()`.
    std::function<void()> onChange;

private:
    explicit VKUpdateControls(std::string appName) : appName_(std::move(appName)) {}
    void chainIntoStatus();
    void showStatus(const std::string &text);

    std::string appName_;
    Switches switches_;
    std::string status_;
};
