// A small program built on the permission kit, installed by the restart
// tests as <home>/.local/bin/quillmar. Its one permission "findersync" reads
// the file <home>/flag once per process: a grant switched on after the first
// reading stays unseen by that process (a stale grant), while a fresh copy
// sees it.
//
// Started with "--permission-check": answers as a fresh copy does.
// With QMR_STANDIN_LOG set: only records its start in that file and stays
// until "<that file>.stop" exists (a stand-in the relauncher can find).
// With QMR_BACKGROUND_START=1 (the relauncher's start): settles the restart
// as the launch decision does, then stays a few seconds.
// Otherwise: reads the permission, writes <home>/ready, waits for <home>/go,
// asks a fresh copy and hands the answer to the restart decision.
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/RunLoop.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::filesystem::path driverHome() {
    const char *home = std::getenv("HOME");
    return home ? home : "/nonexistent";
}

bool flagReading() {
    static const bool once = std::filesystem::exists(driverHome() / "flag");
    return once;
}

void appendLine(const std::filesystem::path &file, const std::string &line) {
    std::ofstream out(file, std::ios::app);
    out << line << "\n";
}

std::string envOr(const char *name, const std::string &fallback) {
    const char *value = std::getenv(name);
    return value ? value : fallback;
}

double wallNow() {
    return platform::secondsSince1970(platform::Dispatch::clock().wallNow());
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    if (const char *log = std::getenv("QMR_STANDIN_LOG")) {
        appendLine(log, "start " + std::to_string(::getpid()) +
                            " background=" + envOr("QMR_BACKGROUND_START", "-"));
        // Stays until the test says so (at most a minute), as a real copy
        // stays: the relauncher must find it however slowly it looks.
        const std::filesystem::path stop = std::string(log) + ".stop";
        for (int i = 0; i < 1200 && !std::filesystem::exists(stop); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return 0;
    }

    VKPermissionWizard::setArguments(arguments);
    VKPermission extension;
    extension.id = "findersync";
    extension.title = "File Manager Extension";
    extension.settingsURL = VKPermissionProbes::Pane::loginItems();
    extension.probe = [] { return flagReading(); };
    VKPermissionWizard::setCatalogue(VKWizardProduct::make("Quillmar", "quillmar"), std::nullopt,
                                     {extension});
    if (VKPermissionWizard::isCLIQuestion())
        return VKPermissionWizard::runPermissionCheckCLI();

    const std::filesystem::path home = driverHome();
    // Every decision line of both processes, in order. (The kit's own log
    // file is left alone: a home under a temporary folder counts as a build
    // copy, which keeps no log.)
    VKPermissionWizard::onDecision = [home](const std::string &line) {
        appendLine(home / "decisions.log", line);
    };
    const bool successor = envOr("QMR_BACKGROUND_START", "") == "1";
    appendLine(home / "starts.log",
               std::string(successor ? "successor " : "first ") + std::to_string(::getpid()));

    if (successor) {
        const bool held = flagReading();
        const double now = wallNow();
        if (held)
            VKPermissionWizard::RestartSurvival::forgive({"findersync"});
        VKPermissionWizard::RestartSurvival::settle(
            held ? std::vector<std::string>{} : std::vector<std::string>{"findersync"}, now);
        const bool midSetup = VKPermissionWizard::takeMidSetupRelaunchMark(now);
        VKDecisionFile::flushForTesting();
        appendLine(home / "settled", midSetup ? "mid-setup" : "no mark");
        // Stays long enough for the relauncher to see it running.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        return 0;
    }

    const bool readBefore = flagReading();
    appendLine(home / "ready", readBefore ? "on" : "off");
    for (int i = 0; i < 400 && !std::filesystem::exists(home / "go"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    VKPermissionWizard::freshProcessGrants = [] { return VKPermissionWizard::askFreshChild(10); };
    VKPermissionWizard::restartThisProcess = [] {
        return VKPermissionWizard::restartInBackground();
    };
    VKPermissionWizard::terminateApp = [] {
        platform::RunLoop::stop();
        return true;
    };
    int status = 1;
    platform::Dispatch::main()->async([&status] {
        std::vector<std::string> outstanding;
        if (!flagReading())
            outstanding.push_back("findersync");
        auto answer = VKPermissionWizard::freshProcessGrants();
        if (VKPermissionWizard::restartOrPresent(outstanding, answer, false))
            status = 0;
        else
            platform::RunLoop::stop();
    });
    platform::RunLoop::runFor(platform::seconds(30));
    VKDecisionFile::flushForTesting();
    return status;
}
