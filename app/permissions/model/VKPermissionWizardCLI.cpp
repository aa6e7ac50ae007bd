/*
 * Answers the permission questions a program can be asked on its command line, and tells a tool
 * run from a normal one. The check prints each probe's reading as one JSON line; the lint prints
 * advice and findings, or hands over to a self-test or demo. Both read the configured catalogue,
 * so configure() has to run first; with an empty catalogue they return 2, which means not measured
 * and not failed.
 */
#include "app/permissions/model/VKPermissionSpecLint.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/model/VKSurvivalCore.h"
#include "app/permissions/repair/VKChecklistDemo.h"
#include "app/permissions/repair/VKDragDemo.h"
#include "app/permissions/screens/VKDragCompanion.h"
#include "platform/Bundle.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

// Matched as plain substrings of the executable path. The slash at both ends keeps a longer name
// out: "/home/a/build/app" matches "/build/", "/home/a/rebuild/app" does not.
std::vector<std::string> VKPermissionWizard::toolRunBuildFolders = {
    "/build.noindex/", "/.build/", "/DerivedData/", "/build/", "/dist/"};

bool VKPermissionWizard::isCLIQuestion(const std::vector<std::string> &arguments) {
    static const std::vector<std::string> questions = {"--permission-lint", "--permission-check",
                                                       "--permission-windowshot",
                                                       "--permission-repair-legacy"};
    // Whole arguments are compared, so "--permission-check=1" is no question. configure() uses the
    // answer to leave the stored marks and the record alone.
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string &argument) {
        return std::find(questions.begin(), questions.end(), argument) != questions.end();
    });
}

bool VKPermissionWizard::isCLIQuestion() {
    return isCLIQuestion(arguments());
}

// True for a command-line option or for a copy inside a build folder. askOnlyWhenMissing then logs
// the reading and opens no pane.
bool VKPermissionWizard::isToolRun(const std::vector<std::string> &arguments,
                                   const std::string &bundlePath) {
    // Starts at 1 because argument 0 is the program's own path.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].rfind("--", 0) == 0)
            return true;
    }
    return std::any_of(
        toolRunBuildFolders.begin(), toolRunBuildFolders.end(),
        [&](const std::string &folder) { return bundlePath.find(folder) != std::string::npos; });
}

bool VKPermissionWizard::isToolRun() {
    return isToolRun(arguments(), platform::Bundle::executablePath().string());
}

// Returns 0 once the line is written and 2 when there is nothing to report; a permission that is
// off does not change the exit code.
int VKPermissionWizard::runPermissionCheckCLI() {
    const auto &permissions = configuredPermissions();
    if (permissions.empty()) {
        std::fputs("permission-check: NOT MEASURED (configure() has not run)\n", stderr);
        return 2;
    }
    // A repeated id keeps the later permission's reading.
    std::map<std::string, bool> readings;
    for (const VKPermission &permission : permissions) {
        // A permission without a probe is reported as false, not left out.
        readings[permission.id] = permission.probe ? permission.probe() : false;
    }
    std::string line;
    // dump() throws when an id is not valid UTF-8; standard output then stays empty.
    try {
        line = nlohmann::json(readings).dump();
    } catch (const nlohmann::json::exception &) {
        return 2;
    }
    // parseFreshOutput looks for a line that begins with "{", so the object has to stay on one
    // line of its own.
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return 0;
}

int VKPermissionWizard::runLintCLI(const std::vector<std::string> &arguments) {
    const auto has = [&](const char *flag) {
        return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
    };
    // The sub-modes, first match wins whatever their order on the line.
    if (has("--selftest")) {
        // The kit's self-tests, in order; each prints its own line, and every
        // one runs even after one failed.
        bool passed = VKPermissionSpecLint::selftest();
        // The call stands left of "&& passed" so that an earlier failure cannot short-circuit it
        // away.
        passed = staleSelftest() && passed;
        passed = VKDragCompanion::selftest() && passed;
        passed = VKSurvivalCore::selftest() && passed;
        passed = checklistSelftest() && passed;
        return passed ? 0 : 1;
    }
    if (has("--checklist-demo"))
        return VKChecklistDemo::run(arguments);
    if (const auto flag = std::find(arguments.begin(), arguments.end(), "--drag-demo");
        flag != arguments.end()) {
        // With nothing after the flag, the pane falls back to "accessibility".
        const std::string pane = flag + 1 != arguments.end() ? *(flag + 1) : "accessibility";
        return VKDragDemo::runDragDemo(pane, arguments);
    }

    const auto &permissions = configuredPermissions();
    if (permissions.empty()) {
        std::fputs("permission-lint: NOT MEASURED (configure() has not run, or this app declares "
                   "no permissions)\n",
                   stderr);
        return 2;
    }
    const auto findings = VKPermissionSpecLint::check(permissions);
    // The collision is advice, printed before any finding; it still fails the lint.
    const bool collision = VKPermissionState::defaultFileHeldByAnotherWriter();
    if (collision)
        std::printf("%s\n", VKPermissionState::collisionLine().c_str());
    for (const VKPermissionLintFinding &finding : findings)
        std::printf("%s\n", finding.description().c_str());
    if (findings.empty() && !collision)
        std::printf("permission-lint: %zu permission(s) meet the bar\n", permissions.size());
    std::fflush(stdout);
    // Zero needs both no findings and no collision; a collision alone gives 1.
    return findings.empty() && !collision ? 0 : 1;
}
