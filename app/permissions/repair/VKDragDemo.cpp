/*
 * Shows the drag helper for one permission pane and samples once a second where its panel sits
 * against the settings window, writing JSON lines to standard output and, if asked, to a file.
 * runDragDemo() passes the gate, writes the header, presents the helper, starts the timer and
 * enters the main loop. The run ends through DragDemoRun::finish(), called by the helper's grant
 * callback or by the tick that reaches the run's length. Both share one DragDemoRun, and the
 * replaceable seams supply the idle time, the front program, the loop and the process's end.
 */
#include "app/permissions/repair/VKDragDemo.h"

#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/screens/VKDragHelperHost.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/RunLoop.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <sys/utsname.h>
#include <unistd.h>

namespace {

using DragDemoJSON = nlohmann::ordered_json;

const char *const kDragDemoRefusal = "needs VK_DRAG_DEMO=1 and 120 s with nobody at this computer";

// Program names and paths may hold bytes that are not UTF-8; they are replaced, where the default
// handler would throw.
std::string dragDemoDump(const DragDemoJSON &record) {
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A missing rectangle becomes JSON null. Otherwise x, y, width and height are cut toward zero:
// 812.9 gives 812 and -0.5 gives 0.
DragDemoJSON dragDemoFrame(const std::optional<VKRect> &rect) {
    if (!rect)
        return nullptr;
    const auto whole = [](double v) { return static_cast<long long>(std::trunc(v)); };
    return DragDemoJSON::array(
        {whole(rect->minX()), whole(rect->minY()), whole(rect->width), whole(rect->height)});
}

VKDragDemo::Seams dragDemoDefaultSeams() {
    VKDragDemo::Seams seams;
    // No value here; runDragDemo() counts that as 0 seconds idle.
    seams.idleSeconds = [] { return std::optional<double>(); };
    seams.runLoop = [] { platform::RunLoop::run(); };
    // Does not return. Background work is told to stop first, because std::exit destroys static
    // objects that such work might still use.
    seams.end = [](int status) {
        std::fflush(nullptr);
        platform::Dispatch::stopBackgroundWork(std::chrono::milliseconds(500));
        std::exit(status);
    };
    // This process is reported by its bundle identifier, another by the name in /proc, which Linux
    // cuts to 15 characters. If that process has ended meanwhile the file cannot be read and there
    // is no value, which the tick writes as "?".
    seams.frontmost = []() -> std::optional<std::string> {
        const auto pid = VKPermissionDragHelper::host().frontmostPID();
        if (!pid)
            return std::nullopt;
        if (*pid == static_cast<std::int32_t>(::getpid()))
            return platform::Bundle::identifier();
        // Another program: the name its process goes by.
        std::ifstream comm("/proc/" + std::to_string(*pid) + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name.empty())
            return std::nullopt;
        return name;
    };
    return seams;
}

std::string dragDemoOSVersion() {
    struct utsname names {};
    if (::uname(&names) != 0)
        return "?";
    return std::string(names.sysname) + " " + names.release;
}

std::function<bool()> dragDemoProbe(VKPermissionDragHelper::Pane pane) {
    switch (pane) {
    case VKPermissionDragHelper::Pane::accessibility:
        return [] { return VKPermissionProbes::accessibility(); };
    case VKPermissionDragHelper::Pane::screenRecording:
        return [] { return VKPermissionProbes::screenRecording(); };
    case VKPermissionDragHelper::Pane::inputMonitoring:
        // Held unless the input devices are denied.
        return [] { return !VKPermissionProbes::listenEventDenied(); };
    case VKPermissionDragHelper::Pane::fullDiskAccess:
        return [] { return VKPermissionProbes::fullDiskAccess(); };
    }
    // Reached only by a value outside the listed panes, which then counts as not granted.
    return [] { return false; };
}

// What the timer shares with the start.
struct DragDemoRun {
    int length = VKDragDemo::defaultSeconds;
    // Decides how the run is judged: on placement if the permission was already held, on a grant
    // arriving if not.
    bool grantedAtStart = false;
    std::function<bool()> probe;
    int ticks = 0;
    // Ticks on which both the panel and the settings window were found, so that a placement could
    // be judged.
    int panelTicks = 0;
    // The part of panelTicks in which the panel was neither under the window nor at its inner
    // bottom edge.
    int offTicks = 0;
    int authTicks = 0;
    // Stays at this value unless finish() is given another status or the placement passes.
    int status = VKDragDemo::unmeasuredStatus;
    // Makes finish() act once, though both the grant callback and the last tick can call it.
    bool ended = false;
    // Null when no folder was given or the file could not be opened.
    std::unique_ptr<std::ofstream> file;
    platform::Timer timer;

    // Each record is flushed at once, so the lines survive an abrupt end. After a failed write the
    // stream tests false and only standard output goes on.
    void emit(const std::string &record) {
        const std::string line = record + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        if (file && *file) {
            file->write(line.data(), static_cast<std::streamsize>(line.size()));
            file->flush();
        }
    }
    // The order matters: the flag goes up first so that a second call returns, and the file is
    // closed before the end seam, whose default exits the process without destroying the run. A
    // seam that returns lets runDragDemo() hand back the stored status.
    void finish(int exitStatus) {
        if (ended)
            return;
        ended = true;
        status = exitStatus;
        timer.cancel();
        if (file)
            file->close();
        VKDragDemo::seams().end(exitStatus);
    }
};

void dragDemoTick(const std::shared_ptr<DragDemoRun> &run) {
    // A tick that comes after the end must not write to the closed file or count further.
    if (run->ended)
        return;
    run->ticks += 1;

    // One window list serves both the dialog check and the settings frame, so the two describe the
    // same moment.
    const auto windows = VKPermissionDragHelper::onScreenWindows();
    const bool authDialog =
        VKDragDemo::authDialogUp(windows, VKPermissionDragHelper::host().settingsPIDs());

    std::optional<VKRect> panel;
    if (VKDragHelperPanelWindow *window = VKPermissionDragHelper::shared().panel();
        window && window->isVisible())
        panel = window->frame();
    std::optional<VKRect> settings;
    // Converted so that the frame can be compared with the panel's own; placement() needs both in
    // one coordinate system with y growing upward.
    if (const auto frame = VKPermissionDragHelper::settingsWindowFrame(windows))
        settings = VKPermissionDragHelper::appKitRect(*frame);

    const VKDragDemo::Placement where = VKDragDemo::placement(panel, settings);
    if (where.placement != "none")
        run->panelTicks += 1;
    if (where.placement == "off")
        run->offTicks += 1;
    // The seam may be left empty by a test; the front program is then unknown.
    const auto front =
        VKDragDemo::seams().frontmost ? VKDragDemo::seams().frontmost() : std::nullopt;
    const bool granted = run->probe && run->probe();
    run->emit(VKDragDemo::tickRecord(run->ticks, panel, settings, where, front.value_or("?"),
                                     authDialog, granted));
    if (authDialog)
        run->authTicks += 1;
    // With a length of 3, records 1, 2 and 3 are written and the closing one follows the third. A
    // length of 0 or less ends the run after its first tick.
    if (run->ticks < run->length)
        return;

    std::string verdict = "no grant in the run";
    // Without a grant at the start the status stays as it was, since a grant during the run ends
    // it through the callback instead. With one, a pass needs at least one judged tick and none
    // "off"; "inside-bottom" does not count against it.
    if (run->grantedAtStart) {
        if (run->panelTicks >= 1 && run->offTicks == 0) {
            run->status = 0;
            verdict = "placement PASS (grant already held, so no grant measured)";
        } else {
            verdict = "placement FAIL";
        }
    }
    // Written before finish(), which closes the file. The probe is asked once more, so the record
    // can differ from the last tick.
    run->emit(VKDragDemo::closingRecord(run->authTicks > 0, run->probe && run->probe(),
                                        run->panelTicks, run->offTicks, verdict));
    VKPermissionDragHelper::shared().hide();
    run->finish(run->status);
}

} // namespace

namespace VKDragDemo {

// Returns a reference to the one set in use, so a test can swap single members; resetSeams() puts
// the defaults back.
Seams &seams() {
    static Seams current = dragDemoDefaultSeams();
    return current;
}

void resetSeams() {
    seams() = dragDemoDefaultSeams();
}

// "45" and "+45" give 45; " 45", "4-5", "45x" and a number outside int give the default. Only the
// first "--seconds" is looked at.
int runLength(const std::vector<std::string> &args) {
    const auto it = std::find(args.begin(), args.end(), "--seconds");
    if (it == args.end() || it + 1 == args.end())
        return defaultSeconds;
    const std::string &text = *(it + 1);
    if (text.empty())
        return defaultSeconds;
    // strtoll leaves errno alone on success, so an older ERANGE would pass for an overflow.
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // strtoll also takes leading spaces: only a sign and digits count here.
    const bool signedDigits = text.find_first_not_of("+-0123456789") == std::string::npos &&
                              text.find_first_of("+-", 1) == std::string::npos;
    if (!signedDigits || errno == ERANGE || *end != '\0' || end == text.c_str() ||
        value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return defaultSeconds;
    return static_cast<int>(value);
}

std::optional<std::string> outDir(const std::vector<std::string> &args) {
    const auto it = std::find(args.begin(), args.end(), "--out");
    if (it == args.end() || it + 1 == args.end())
        return std::nullopt;
    return *(it + 1);
}

// Two signs are enough by themselves: a window whose owner is one of the known prompt names, or a
// window of a settings process on a layer above 0.
bool authDialogUp(const std::vector<VKPermissionDragHelper::WindowInfo> &windows,
                  const std::vector<std::int32_t> &settingsPIDs) {
    const auto &prompts = VKPermissionDragHelper::authOwnerNames();
    return std::any_of(
        windows.begin(), windows.end(), [&](const VKPermissionDragHelper::WindowInfo &window) {
            if (prompts.count(window.owner))
                return true;
            const bool ofSettings = std::find(settingsPIDs.begin(), settingsPIDs.end(),
                                              window.pid) != settingsPIDs.end();
            return ofSettings && window.layer > 0;
        });
}

// Only heights are compared, with y growing upward. "under" means the panel's top is no higher
// than the window's bottom edge plus the tuck and half a point. Failing that, with a window from
// 200 to 800, a panel from 214 to 314 is "inside-bottom" (bottom edge within 1 of 214), and one
// from 230 to 330 is "off".
Placement placement(const std::optional<VKRect> &visiblePanel,
                    const std::optional<VKRect> &settings) {
    if (!visiblePanel || !settings)
        return {std::nullopt, "none"};
    const VKRect &panel = *visiblePanel;
    const bool under = panel.maxY() <= settings->minY() + VKPermissionDragHelper::tuck + 0.5;
    if (under)
        return {true, "under"};
    if (std::abs(panel.minY() - (settings->minY() + 14)) <= 1 && panel.maxY() <= settings->maxY())
        return {false, "inside-bottom"};
    return {false, "off"};
}

std::string refusalRecord(double idleSeconds) {
    DragDemoJSON record;
    record["refused"] = kDragDemoRefusal;
    // Cut, not rounded: 119.9 s is reported as 119, so the record does not show more idle time
    // than there was.
    record["idle_s"] = static_cast<long long>(std::trunc(idleSeconds));
    return dragDemoDump(record);
}

std::string unknownPaneRecord(const std::string &paneName) {
    DragDemoJSON record;
    record["error"] = "unknown pane " + paneName +
                      "; use accessibility, screenRecording, inputMonitoring or fullDiskAccess";
    return dragDemoDump(record);
}

std::string headerRecord(const std::string &pane, const std::string &title, const std::string &os,
                         const std::string &bundle, bool grantedAtStart) {
    DragDemoJSON record;
    record["pane"] = pane;
    record["title"] = title;
    record["os"] = os;
    record["bundle"] = bundle;
    record["granted_at_start"] = grantedAtStart;
    return dragDemoDump(record);
}

std::string tickRecord(int tick, const std::optional<VKRect> &panel,
                       const std::optional<VKRect> &settings, const Placement &where,
                       const std::string &front, bool authDialog, bool granted) {
    DragDemoJSON record;
    record["t"] = tick;
    record["panel"] = dragDemoFrame(panel);
    record["settings"] = dragDemoFrame(settings);
    // Null when nothing could be judged, which differs from false, a panel seen elsewhere. Both
    // branches are wrapped because the conditional needs one type.
    record["docked_under"] =
        where.dockedUnder ? DragDemoJSON(*where.dockedUnder) : DragDemoJSON(nullptr);
    record["placement"] = where.placement;
    record["front"] = front;
    record["auth_dialog"] = authDialog;
    record["granted"] = granted;
    return dragDemoDump(record);
}

// Has no "t", which tells it from a tick record that also says granted.
std::string grantRecord() {
    DragDemoJSON record;
    record["granted"] = true;
    return dragDemoDump(record);
}

std::string closingRecord(bool authSeen, bool granted, int panelTicks, int offTicks,
                          const std::string &verdict) {
    DragDemoJSON record;
    record["done"] = true;
    record["auth_dialog_seen"] = authSeen;
    record["granted"] = granted;
    record["panel_ticks"] = panelTicks;
    record["off_ticks"] = offTicks;
    record["verdict"] = verdict;
    return dragDemoDump(record);
}

int runDragDemo(const std::string &paneName, const std::vector<std::string> &args) {
    auto run = std::make_shared<DragDemoRun>();
    // Opened before the gate, so that a refusal or an unknown pane is recorded in the file too. An
    // earlier file of that name is emptied.
    if (const auto dir = outDir(args)) {
        auto file = std::make_unique<std::ofstream>(std::filesystem::path(*dir) / outFileName,
                                                    std::ios::binary | std::ios::trunc);
        if (*file)
            run->file = std::move(file);
    }

    const std::optional<double> idle = seams().idleSeconds ? seams().idleSeconds() : std::nullopt;
    const double idleNow = idle.value_or(0);
    const char *gate = std::getenv(gateVariable);
    // Written as a negated >= so that an idle time that is not a number is refused as well.
    if (!gate || std::string(gate) != "1" || !(idleNow >= idleNeeded)) {
        run->emit(refusalRecord(idleNow));
        return refusedStatus;
    }

    std::optional<VKPermissionDragHelper::Pane> pane;
    for (const auto candidate : VKPermissionDragHelper::allPanes)
        if (VKPermissionDragHelper::rawValue(candidate) == paneName)
            pane = candidate;
    if (!pane) {
        run->emit(unknownPaneRecord(paneName));
        return unknownPaneStatus;
    }

    run->length = runLength(args);
    run->probe = dragDemoProbe(*pane);
    // Asked before the helper is presented, so a grant made with its help is not taken for one
    // held from the start.
    run->grantedAtStart = run->probe();
    run->emit(headerRecord(VKPermissionDragHelper::rawValue(*pane),
                           VKPermissionDragHelper::title(*pane), dragDemoOSVersion(),
                           platform::Bundle::root().string(), run->grantedAtStart));

    VKPermissionDragHelper::Request request;
    request.appName = VKPermissionWizard::product().name;
    request.pane = *pane;
    request.mode = VKPermissionDragHelper::Mode::add;
    request.openSettings = true;
    // With the permission already held the request carries no probe, and the run is judged on
    // placement at its last tick.
    if (!run->grantedAtStart)
        request.probe = run->probe;
    // The callbacks hold the run weakly: the run owns the timer and the timer its callback, so a
    // strong pointer there would make a cycle and keep the run alive.
    std::weak_ptr<DragDemoRun> weak = run;
    request.onGranted = [weak] {
        if (auto live = weak.lock()) {
            live->emit(grantRecord());
            live->finish(0);
        }
    };
    VKPermissionDragHelper::shared().present(std::move(request));

    run->timer =
        platform::Dispatch::repeating(platform::Dispatch::main(), platform::seconds(1), [weak] {
            if (auto live = weak.lock())
                dragDemoTick(live);
        });
    // Blocks until the loop stops; with the default end seam the process exits from inside it.
    if (seams().runLoop)
        seams().runLoop();
    // Needed when the loop returns before finish() was called, as a test's loop seam may do.
    run->timer.cancel();
    return run->status;
}

} // namespace VKDragDemo
