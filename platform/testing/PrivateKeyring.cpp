/*
 * Runs a Secret Service for one test in two steps. startBus must succeed first: it makes the
 * scratch folder and exports the bus address, and startKeyring then starts the daemon on that bus
 * with its data in that folder. When either returns false, skipReason says why.
 */
#include "platform/testing/PrivateKeyring.h"

#include "platform/Process.h"
#include "platform/testing/TestHome.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;

namespace qmtest {

bool PrivateKeyring::startBus() {
    if (platform::Process::which("gnome-keyring-daemon").empty()) {
        skipReason = "gnome-keyring-daemon is not installed (scripts/bootstrap installs it)";
        return false;
    }
    if (!bus_.start()) {
        skipReason = bus_.skipReason;
        return false;
    }
    dir_ = makeScratchDir("keyring").string();
    busAddress = bus_.address;
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
    return true;
}

bool PrivateKeyring::startKeyring(platform::SecretStore &store) {
    const fs::path dir = dir_;
    fs::create_directories(dir / "data");
    // The daemon reads the password that unlocks its new keyring from its
    // standard input.
    auto started = bus_.startService(
        {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        {"XDG_DATA_HOME=" + (dir / "data").string(), "HOME=" + dir.string()},
        "quillmar-test-password");
    if (!started) {
        skipReason = "gnome-keyring-daemon could not be started";
        return false;
    }
    // With --foreground the daemon does not fork away, so this id is the daemon's own and waitpid
    // below can watch it.
    keyring_ = *started;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        // Any status but unavailable counts as ready; the value read is ignored.
        if (store.read("com.example.test", "ready").status != platform::SecretStatus::unavailable)
            return true;
        int status = 0;
        // WNOHANG returns 0 while the daemon runs, so an early exit ends the wait before the 15
        // seconds are up.
        if (waitpid(keyring_, &status, WNOHANG) == keyring_) {
            keyring_ = -1;
            skipReason = "gnome-keyring-daemon exited before it served the Secret Service";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    skipReason = "gnome-keyring-daemon did not serve the Secret Service within 15 s";
    return false;
}

void PrivateKeyring::stop() {
    bus_.stop();
    keyring_ = -1;
    // Empty unless startBus succeeded, so a stop without a bus leaves the variable as it was.
    if (!busAddress.empty())
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    busAddress.clear();
}

} // namespace qmtest
