/*
 * Turns command-line flags into one-shot tool runs that end in an exit status. launchModeTable()
 * holds the rows in a fixed order, and runFirstLaunchMode() walks them, using following() to fetch
 * the argument a mode needs and passing over a row whose need is not met. Row order decides which
 * mode wins when several flags are given, not their order on the command line. captureGateRow()
 * puts a check among the rows: it stops the search with a status or lets it go on, and modes above
 * it run without it.
 */
#include "app/shell/LaunchModes.h"

#include "app/agent/AgentBridge.h"
#include "app/accounts/QmrSignIn.h"
#include "app/accounts/pairing/PairingV2.h"
#include "app/accounts/share/QmrShareOpen.h"
#include "app/library/identity/DocIdentity.h"
#include "app/menus/commands/CloseMenu.h"
#include "app/notices/QMMenuKit.h"
#include "app/notices/QuillmarNotice.h"
#include "app/pdf/compress/CompressCLI.h"
#include "app/permissions/model/QmrFinderExtension.h"
#include "app/permissions/model/QmrFinderRequest.h"
#include "app/permissions/model/QmrPermissions.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKPermissionWindowshot.h"
#include "app/reconnect/QmrReconnect.h"
#include "app/reconnect/VKDeviceMove.h"
#include "app/review/core/EngineDataSchemeHandler.h"
#include "app/review/core/QmrScoreAsk.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/sharewatch/QmrShareWatch.h"
#include "app/settings/QmrNight.h"
#include "app/shell/CaptureGate.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/EntryProbes.h"
#include "app/shell/PermissionShot.h"
#include "app/shell/UpdateExperienceSelftestMode.h"
#include "app/shell/WelcomeShot.h"
#include "app/signing/QmrSignedName.h"
#include "app/signing/SignatureVault.h"
#include "app/support/ConfigDocument.h"
#include "app/update/QmrLiveWork.h"
#include "app/update/VKUpdate.h"
#include "app/update/VKUpdateHeadless.h"
#include "platform/Bundle.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

// The result tells two cases apart: nothing means the mode's need is not met and the row is passed
// over, while an empty string means the mode runs with no following argument. `at` is the index of
// the flag itself, so for {"app", "--shot-menu-kit", "out"} it is 1 and the candidate is args[2].
std::optional<std::string> following(const LaunchMode& mode, const std::vector<std::string>& args,
                                     size_t at) {
    bool hasNext = at + 1 < args.size();
    const std::string next = hasNext ? args[at + 1] : std::string();
    switch (mode.follow) {
    case LaunchMode::Follow::None:
        return std::string();
    case LaunchMode::Follow::Dir:
        // A flag at the end of the list has no folder to offer, so the row is passed over just as
        // it is for a name that is not a directory.
        if (hasNext && std::filesystem::is_directory(next)) return next;
        return std::nullopt;
    case LaunchMode::Follow::Optional:
        // "--light" after the flag gives an empty string and "report" gives "report"; the mode
        // runs either way.
        return (hasNext && next.rfind("--", 0) != 0) ? next : std::string();
    case LaunchMode::Follow::AnyOrEmpty:
        // Takes even a text that begins with "--"; at the end of the list `next` is already empty.
        return next;
    }
    // The four enumerators return above; this answers for a value outside them and keeps the
    // function from ending without a result.
    return std::nullopt;
}

} // namespace

// Looks up each row's flag in the arguments, so the first matching row of the table wins: with
// "--selftest-vault --night-selftest" the night self-test runs, being higher in the table. An
// empty result tells the caller that no mode took the launch and no checkpoint stopped it.
std::optional<int> runFirstLaunchMode(const std::vector<LaunchMode>& table,
                                      const std::vector<std::string>& args) {
    for (const LaunchMode& mode : table) {
        // Checkpoint rows are handled first because their flag and run are left empty: treated as
        // a mode, the row would match an empty argument and then call an empty std::function,
        // which throws.
        if (mode.checkpoint) {
            bool present = std::any_of(mode.anyOf.begin(), mode.anyOf.end(), [&](const std::string& flag) {
                return std::find(args.begin(), args.end(), flag) != args.end();
            });
            if (!present) continue;
            // Any status, 0 included, ends the search here; the test is for a value being present,
            // not for it being non-zero.
            if (auto status = mode.checkpoint()) return status;
            continue;
        }
        auto it = std::find(args.begin(), args.end(), mode.flag);
        if (it == args.end()) continue;
        // Only the first occurrence of the flag counts: if that one lacks its folder, a later
        // repeat is not tried.
        auto next = following(mode, args, static_cast<size_t>(it - args.begin()));
        if (!next) continue; // passed over: the search goes on down the table
        return mode.run(args, *next);
    }
    return std::nullopt;
}

bool hasDashArgument(const std::vector<std::string>& args) {
    // The step past argument 0 is taken only when there is one, since moving begin() of an empty
    // vector forward is undefined; an empty list gives false.
    return std::any_of(args.begin() + (args.empty() ? 0 : 1), args.end(),
                       [](const std::string& a) { return a.rfind("--", 0) == 0; });
}

// Only anyOf and checkpoint are filled in, and the checkpoint is what makes runFirstLaunchMode()
// treat the row as a check. A screenshot mode added to the table is gated only if its flag is
// listed here and its row stands below this one.
LaunchMode captureGateRow() {
    LaunchMode row;
    row.anyOf = {"--notice-shot", "--permission-shot", "--welcome-shot", "--reconnect-windowshot",
                 "--permission-windowshot"};
    row.checkpoint = []() -> std::optional<int> {
        auto answer = CaptureGate::check();
        if (answer.ok) return std::nullopt;
        std::fprintf(stderr, "capture refused: %s\n", answer.why.c_str());
        return CaptureGate::refusalExit;
    };
    return row;
}

// Built once, on the first call, and shared by reference afterwards. Rows written with three
// values leave anyOf and checkpoint empty, so they are plain modes.
const std::vector<LaunchMode>& launchModeTable() {
    // Rows join this table, in their fixed order, as their owners are built.
    static const std::vector<LaunchMode> table = {
        {"--permission-lint", LaunchMode::Follow::None,
         [](const auto& args, const auto&) {
             // The lint reads the application's own catalogue; the self-test
             // checks the kit's rules on fixtures of its own.
             if (std::find(args.begin(), args.end(), "--selftest") == args.end())
                 QmrPermissions::configure(false);
             return VKPermissionWizard::runLintCLI(args);
         }},
        {"--night-selftest", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return QmrNight::selftest(); }},
        {"--compress-run", LaunchMode::Follow::None,
         [](const auto& args, const auto&) { return CompressCLI::run(args); }},
        {"--compress-capture", LaunchMode::Follow::None,
         [](const auto& args, const auto&) { return CompressCLI::capture(args); }},
        {"--selftest-finder-extension-state", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return QmrFinderExtension::selftestElectedState() ? 0 : 1; }},
        {"--finder-url-selftest", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return QmrFinderRequest::selftest() ? 0 : 1; }},
        {"--selftest-signin", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return QmrSignIn::selftestCLI(); }},
        {"--selftest-live-work", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return QmrLiveWork::selftestCLI(); }},
        {"--headless-update", LaunchMode::Follow::None,
         [](const auto& args, const auto&) {
             // The feed key as the launch sets it; the run exits on its own.
             VKUpdate::appKey = AppDelegate::updateFeedKeyFor(platform::Bundle::identifier());
             VKUpdate::runHeadlessCommand(args);
             // Reached only if runHeadlessCommand() comes back, which is reported as a failure.
             return 1;
         }},
        {"--selftest-update-experience", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return UpdateExperienceSelftestMode::run(); }},
        {"--selftest-share-watch", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return QmrShareWatch::selftest(); }},
        {"--selftest-share-open", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return QmrShareOpen::selftest(); }},
        {"--selftest-finder-read", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return EntryProbes::finderRead(); }},
        {"--selftest-config-atomic", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return qmrConfigAtomicSelftest(); }},
        {"--selftest-score-ask", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return QmrScoreAsk::selftestCLI(); }},
        {"--selftest-theme-audit", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return ReviewWC::themeSelftestCLI(); }},
        {"--selftest-close-menu", LaunchMode::Follow::None,
         [](const auto&, const auto&) {
             return CloseMenu::selftestCloseMenu([](const std::string& line) { std::printf("%s\n", line.c_str()); });
         }},
        {"--selftest-account-isolation", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return EntryProbes::accountIsolation(); }},
        {"--selftest-bridge-owner", LaunchMode::Follow::None,
         [](const auto&, const auto&) {
             const bool passed = AgentBridge::selftestOwnership();
             std::printf("%s\n", passed ? "bridge-owner selftest OK (2 decoys, 2 controls, 3 path rules, the "
                                           "running check, stop() both ways, the written file)"
                                         : "bridge-owner selftest FAILED");
             // The self-test answers true for passed, while an exit status needs 0 for success, so
             // the value is turned round.
             return passed ? 0 : 1;
         }},
        {"--selftest-pair-v2", LaunchMode::Follow::AnyOrEmpty,
         [](const auto&, const std::string& path) { return PairingV2::selftestCLI(path); }},
        // Between the self-tests and the first screenshot mode.
        captureGateRow(),
        {"--permission-windowshot", LaunchMode::Follow::Dir,
         [](const auto&, const std::string& dir) {
             // Every screen of the permission guide and the drag helper's
             // card, painted to files; the record stays as it is.
             QmrPermissions::configure(false);
             return VKPermissionWindowshot::runWindowshotCLI(dir);
         }},
        {"--selftest-menu-kit", LaunchMode::Follow::None,
         [](const auto&, const auto&) {
             auto [report, status] = QMMenuKit::selftest();
             std::printf("%s\n", report.c_str());
             return status;
         }},
        {"--shot-menu-kit", LaunchMode::Follow::Dir,
         [](const auto&, const std::string& dir) {
             std::vector<std::string> written = QMMenuKit::writeShots(dir);
             for (const std::string& path : written) std::printf("%s\n", path.c_str());
             // An empty list, meaning no picture was written, is what makes this mode fail.
             return written.empty() ? 1 : 0;
         }},
        {"--selftest-notice", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return QuillmarNotice::selftest(); }},
        {"--notice-shot", LaunchMode::Follow::Dir,
         [](const auto&, const std::string& dir) { return QuillmarNotice::writeShots(dir); }},
        {"--selftest-vault", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return SignatureVault::selftestCLI(); }},
        {"--reconnect-selftest", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return VKDeviceMove::selftest() ? 0 : 1; }},
        {"--reconnect-windowshot", LaunchMode::Follow::Dir,
         [](const auto&, const std::string& dir) { return QmrReconnect::windowshot(dir); }},
        {"--selftest-identity", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return qmrIdentitySelftestCLI(); }},
        {"--selftest-signed-name", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return QmrSignedName::selftest() ? 0 : 1; }},
        {"--selftest-engine-scheme", LaunchMode::Follow::None,
         [](const auto&, const auto&) { return EngineDataSchemeHandler::selftest() ? 0 : 1; }},
        {"--selftest-tab-restore", LaunchMode::Follow::None,
         [](const auto&, const auto&) {
             bool passed = AppDelegate::selftestTabRestore(
                 [](const std::string& line) { std::printf("%s\n", line.c_str()); });
             return passed ? 0 : 1;
         }},
        {"--permission-shot", LaunchMode::Follow::None,
         [](const auto& args, const auto&) { return PermissionShot::run(args); }},
        {"--welcome-shot", LaunchMode::Follow::None,
         [](const auto& args, const auto&) { return WelcomeShot::run(args); }},
    };
    return table;
}
