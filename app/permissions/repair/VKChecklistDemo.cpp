/*
 * Plays a scripted pass through the permission wizard on a virtual machine. begin() checks machine
 * and style, swaps the permissions' probes for ones that read a grant file, presents the wizard
 * and queues timed steps on the main queue. Each step prints its elapsed time, then presses a row
 * or rewrites the grant file, which is how a grant reaches the wizard. The plan, start time and
 * finished flag sit in one static state that the steps look up by index. run() keeps the main loop
 * going until the last step sets the flag.
 */
#include "app/permissions/repair/VKChecklistDemo.h"

#include "app/permissions/model/VKPermission.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/model/VKSurvivalCore.h"
#include "app/permissions/repair/VKForcedWindowSwitch.h"
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "app/permissions/screens/VKWizardStyle.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char *kDemoGrantName = "vk-checklist-demo-granted";
// The grant file holds a few ids.
constexpr std::uint64_t kDemoMaxGrantBytes = 64 * 1024;

struct ChecklistDemoState {
    std::vector<VKChecklistDemo::Step> plan;
    // Taken after the wizard is presented; the elapsed times in the step lines count from here.
    platform::MonoTime start{};
    bool finished = false;
    // Empty means standard output.
    std::function<void(const std::string &)> output;
};

ChecklistDemoState &checklistDemoState() {
    static ChecklistDemoState state;
    return state;
}

// Flushed line by line, because standard output into a pipe is block buffered and the watcher
// would otherwise get the lines late.
void demoWriteLine(const std::string &line) {
    ChecklistDemoState &state = checklistDemoState();
    if (state.output) {
        state.output(line);
        return;
    }
    const std::string withEnd = line + "\n";
    std::fwrite(withEnd.data(), 1, withEnd.size(), stdout);
    std::fflush(stdout);
}

} // namespace

namespace VKChecklistDemo {

fs::path grantFile() {
    return platform::Paths::tempDir() / kDemoGrantName;
}

// The last line needs no line feed: its end is the text's size, and begin then moves past the size
// and ends the loop. For "a\n\nb" (size 4) the ranges are 0-1, 2-2 and 3-4; the empty one is
// skipped, giving "a" and "b".
std::set<std::string> grantedIDs(const std::string &text) {
    std::set<std::string> ids;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        if (end > begin)
            ids.insert(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return ids;
}

// Reads the file anew on each call, so a grant counts from the next probe on. A file that cannot
// be read means not granted.
bool isGranted(const std::string &id) {
    const fs::path file = grantFile();
    if (!VKForcedWindowSwitch::trusted(file))
        return false;
    const auto text = platform::FileIO::read(file, kDemoMaxGrantBytes);
    return text && grantedIDs(*text).count(id) > 0;
}

bool writeGrants(const std::vector<std::string> &ids) {
    std::string text;
    for (const std::string &id : ids) {
        if (!text.empty())
            text += '\n';
        text += id;
    }
    const fs::path target = grantFile();
    // The temporary file sits in the target's own folder, since rename cannot cross file systems.
    // mkstemp replaces the X's in place, so pattern is the real file name from then on.
    std::string pattern =
        (target.parent_path() / (std::string(kDemoGrantName) + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return false;
    // Synced before the rename, so that the final name does not come to stand for contents that
    // have not reached the disk.
    const bool written = platform::FileIO::writeAll(fd, text).ok && ::fsync(fd) == 0;
    ::close(fd);
    // On failure the earlier grant file is left as it was and only the temporary one goes.
    if (!written || ::rename(pattern.c_str(), target.c_str()) != 0) {
        ::unlink(pattern.c_str());
        return false;
    }
    return true;
}

// For two ids: press at 2 s, grant 1 at 6, press at 9, grant 2 at 13, finish at 17. With no ids
// only the finish remains, at 3 s. The steps capture by value because they run long after this
// call has returned.
std::vector<Step> buildPlan(const std::vector<std::string> &ids,
                            const std::function<void(const std::string &)> &press,
                            const std::function<void(std::size_t)> &grant,
                            const std::function<void()> &finish) {
    std::vector<Step> steps;
    double t = 2;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        steps.push_back({t, [press, id = ids[k]] { press(id); }});
        // Passes a count, not an id: each grant rewrites the list with the first k + 1 ids, so
        // earlier rows stay granted.
        steps.push_back({t + 4, [grant, count = k + 1] { grant(count); }});
        t += 7;
    }
    steps.push_back({t + 1, finish});
    return steps;
}

const std::vector<Step> &plan() {
    return checklistDemoState().plan;
}

platform::MonoTime start() {
    return checklistDemoState().start;
}

void runStep(std::size_t i) {
    ChecklistDemoState &state = checklistDemoState();
    // A step still queued after resetForTesting() finds an empty plan and does nothing.
    if (i >= state.plan.size())
        return;
    // The measured time, not the planned one, so a late step shows its delay.
    const double elapsed =
        std::chrono::duration<double>(platform::Dispatch::clock().now() - state.start).count();
    demoWriteLine(stepLine(elapsed));
    // A copy: the step may be the last, which leaves the plan to the caller.
    const std::function<void()> action = state.plan[i].run;
    if (action)
        action();
}

std::string refusedMachineLine(const std::string &hwModel) {
    nlohmann::ordered_json line;
    line["refused"] = "--checklist-demo runs only in a test Mac";
    line["hw_model"] = hwModel;
    // Invalid UTF-8 in the model name is replaced; the default handler would throw.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string refusedStyleLine() {
    nlohmann::ordered_json line;
    line["refused"] = "set VK_PERMISSION_WIZARD_STYLE=checklist";
    return line.dump();
}

std::string startLine(const std::vector<std::string> &ids, const std::string &hwModel) {
    nlohmann::ordered_json line;
    line["demo"] = "checklist";
    line["ids"] = ids;
    line["hw_model"] = hwModel;
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Formatted by hand to keep two decimals: 6 s gives {"t":6.00}.
std::string stepLine(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "{\"t\":%.2f}", seconds);
    return text;
}

// Both refusals come before anything is changed, so a refused call leaves the grant file, the
// catalogue and the plan alone.
std::optional<int> begin(const std::vector<std::string> &) {
    const std::string hwModel = VKForcedWindowSwitch::hwModel();
    if (!VKSurvivalCore::isVirtualMachine(hwModel)) {
        demoWriteLine(refusedMachineLine(hwModel));
        return refusedMachine;
    }
    if (VKWizardStyles::current() != VKWizardStyle::checklist) {
        demoWriteLine(refusedStyleLine());
        return refusedStyle;
    }
    std::error_code ignored;
    // A file left by an earlier run would show rows as granted before they are pressed.
    fs::remove(grantFile(), ignored);

    std::vector<VKPermission> demoPermissions;
    std::vector<std::string> ids;
    for (const VKPermission &p : VKPermissionWizard::configuredPermissions()) {
        // Texts and options are carried over, but the probe asks the grant file for this id. The
        // id is copied into the lambda because p ends with the loop pass.
        demoPermissions.push_back(VKPermission::make(
            p.id, p.title, p.benefit, p.bullets, p.boundary, p.settingsURL,
            [id = p.id] { return isGranted(id); }, {}, {}, p.isOptional, p.costOfSkipping,
            p.rowsToTick, p.rowNote, p.rowsAreAllRequired, std::nullopt, {}, false, false));
        ids.push_back(p.id);
    }
    // Set before present(), so that the wizard opens on the replaced probes.
    VKPermissionWizard::setCatalogue(VKPermissionWizard::product(), VKPermissionWizard::brand(),
                                     std::move(demoPermissions));
    VKPermissionWizard::present(true);

    ChecklistDemoState &state = checklistDemoState();
    state.finished = false;
    state.start = platform::Dispatch::clock().now();
    demoWriteLine(startLine(ids, hwModel));
    state.plan = buildPlan(
        ids, [](const std::string &id) { VKPermissionWizardView::postDemoAct(id); },
        [ids](std::size_t count) {
            // A grant that cannot be written leaves the row off; the demo
            // still ends on time.
            (void)writeGrants(std::vector<std::string>(ids.begin(), ids.begin() + count));
        },
        [] {
            // The flag is set before the loop is stopped; otherwise run() would see it unset and
            // enter the loop again.
            checklistDemoState().finished = true;
            platform::RunLoop::stop();
        });
    // The plan must be stored by now: the timers carry only an index and look the step up when
    // they fire.
    for (std::size_t i = 0; i < state.plan.size(); ++i) {
        platform::Dispatch::asyncAfter(platform::Dispatch::main(),
                                       platform::seconds(state.plan[i].at), [i] { runStep(i); });
    }
    return std::nullopt;
}

int run(const std::vector<std::string> &args) {
    if (const auto refused = begin(args))
        return *refused;
    // The loop may return for other reasons than the last step, so it is entered again until the
    // flag is set.
    while (!finished())
        platform::RunLoop::run();
    return 0;
}

bool finished() {
    return checklistDemoState().finished;
}

void setOutputForTesting(std::function<void(const std::string &)> output) {
    checklistDemoState().output = std::move(output);
}

// Leaves the output as it is; setOutputForTesting() with an empty function restores standard
// output.
void resetForTesting() {
    ChecklistDemoState &state = checklistDemoState();
    state.plan.clear();
    state.start = {};
    state.finished = false;
}

} // namespace VKChecklistDemo
