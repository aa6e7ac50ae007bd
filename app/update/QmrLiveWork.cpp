#include "app/update/QmrLiveWork.h"

#include "app/update/VKUpdate.h"
#include "platform/SystemLog.h"

#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace QmrLiveWork {
namespace {

constexpr const char *kLiveWorkLogPrefix = "[VKUpdate] live work: ";

struct LiveWorkSets {
    std::mutex lock;
    std::set<WindowID> unsavedEditors;
    std::set<WindowID> signingRuns;
};

// Created on first use and never destroyed: the updater's queue may still ask
// while the process exits.
LiveWorkSets &liveWorkSets() {
    static auto *sets = new LiveWorkSets;
    return *sets;
}

void liveWorkNote(std::set<WindowID> LiveWorkSets::*which, WindowID window, bool on) {
    LiveWorkSets &s = liveWorkSets();
    std::lock_guard guard(s.lock);
    if (on)
        (s.*which).insert(window);
    else
        (s.*which).erase(window);
}

} // namespace

void noteEditorDirty(WindowID window, bool dirty) {
    liveWorkNote(&LiveWorkSets::unsavedEditors, window, dirty);
}

void noteSigningRun(WindowID window, bool running) {
    liveWorkNote(&LiveWorkSets::signingRuns, window, running);
}

void forget(WindowID window) {
    LiveWorkSets &s = liveWorkSets();
    std::lock_guard guard(s.lock);
    s.unsavedEditors.erase(window);
    s.signingRuns.erase(window);
}

void clear() {
    LiveWorkSets &s = liveWorkSets();
    std::lock_guard guard(s.lock);
    s.unsavedEditors.clear();
    s.signingRuns.clear();
}

std::optional<std::string> holdReason() {
    std::optional<std::string> reason;
    {
        LiveWorkSets &s = liveWorkSets();
        std::lock_guard guard(s.lock);
        reason = QmrLiveWorkPolicy::holdReason(static_cast<int>(s.unsavedEditors.size()),
                                               static_cast<int>(s.signingRuns.size()));
    }
    if (reason)
        platform::SystemLog::write(kLiveWorkLogPrefix + *reason);
    return reason;
}

void wireUpdater() {
    VKUpdate::setMustNotInstallNow([] { return holdReason().has_value(); });
}

namespace {

// The walk through typical window events: after each, the record must hold
// the install or let it go ahead.
void liveWorkSnapshotSteps(std::vector<std::string> &failures) {
    clear();
    // Two fresh objects stand for two windows.
    auto a = std::make_unique<char>('A');
    auto b = std::make_unique<char>('B');
    auto expect = [&failures](const char *label, bool hold) {
        if (holdReason().has_value() != hold)
            failures.push_back(std::string("snapshot: ") + label + " wanted " +
                               (hold ? "hold" : "install"));
    };
    expect("fresh launch, nothing edited", false);
    noteEditorDirty(a.get(), true);
    expect("window A edited", true);
    noteEditorDirty(a.get(), false);
    expect("window A saved", false);
    noteEditorDirty(a.get(), true);
    noteEditorDirty(b.get(), true);
    noteEditorDirty(a.get(), false);
    expect("A saved but B still unsaved", true);
    forget(b.get());
    expect("B closed (discarded)", false);
    noteSigningRun(a.get(), true);
    expect("signed-copies run started", true);
    noteSigningRun(a.get(), false);
    expect("signed-copies run finished", false);
    noteSigningRun(b.get(), true);
    forget(b.get());
    expect("window closed mid-run", false);
    clear();
}

// The updater's hook, pointed here by wireUpdater, answers as the record
// does. The updater gives no way to read a hook back, so the one found before
// cannot be set aside: the hook stays on the record, emptied, which answers
// false as the unset hook does, and is what start-up wires anyway.
void liveWorkWiringSteps(std::vector<std::string> &failures) {
    clear();
    wireUpdater();
    auto a = std::make_unique<char>('A');
    auto b = std::make_unique<char>('B');
    noteEditorDirty(a.get(), true);
    if (!VKUpdate::mustNotInstallNow())
        failures.push_back(
            "wiring: unsaved edits set, VKUpdate.mustNotInstallNow() answered false");
    noteEditorDirty(a.get(), false);
    if (VKUpdate::mustNotInstallNow())
        failures.push_back("wiring: edits saved, VKUpdate.mustNotInstallNow() still answered true");
    noteSigningRun(b.get(), true);
    if (!VKUpdate::mustNotInstallNow())
        failures.push_back("wiring: signing run set, VKUpdate.mustNotInstallNow() answered false");
    clear();
}

} // namespace

int selftestCLI() {
    std::vector<std::string> failures = QmrLiveWorkPolicy::selftest();
    liveWorkSnapshotSteps(failures);
    liveWorkWiringSteps(failures);
    if (failures.empty()) {
        std::printf(
            "live-work selftest OK (%d policy decoys held, %d controls installed, 8 snapshot "
            "steps, wiring through VKUpdate.mustNotInstallNow)\n",
            QmrLiveWorkPolicy::kSelftestDecoys, QmrLiveWorkPolicy::kSelftestControls);
        std::fflush(stdout);
        return 0;
    }
    std::printf("live-work selftest FAILED (%zu):\n", failures.size());
    for (const auto &line : failures)
        std::printf("  %s\n", line.c_str());
    std::fflush(stdout);
    return 1;
}

} // namespace QmrLiveWork

namespace QmrLiveWorkPolicy {

std::optional<std::string> holdReason(int unsavedEditors, int signingRuns) {
    if (signingRuns == 1)
        return "signed copies are being written";
    if (signingRuns > 1)
        return std::to_string(signingRuns) + " signed-copy runs are being written";
    if (unsavedEditors == 1)
        return "a document has unsaved edits";
    if (unsavedEditors > 1)
        return std::to_string(unsavedEditors) + " documents have unsaved edits";
    return std::nullopt;
}

namespace {
struct LiveWorkPolicyFixture {
    const char *label;
    int editors;
    int runs;
    std::optional<std::string> wanted; // none: the install goes ahead
};
} // namespace

std::vector<std::string> selftest() {
    // Decoys: live work that must hold the install, with its sentence.
    // Controls: nothing live, which must let it go ahead.
    const LiveWorkPolicyFixture fixtures[] = {
        {"one unsaved editor", 1, 0, "a document has unsaved edits"},
        {"three unsaved editors", 3, 0, "3 documents have unsaved edits"},
        {"a signed-copies run in flight", 0, 1, "signed copies are being written"},
        {"both at once", 2, 1, "signed copies are being written"},
        {"two signed-copy runs", 4, 2, "2 signed-copy runs are being written"},
        {"nothing live", 0, 0, std::nullopt},
        {"counts below one", -1, -2, std::nullopt},
    };
    static_assert(std::size(fixtures) == kSelftestDecoys + kSelftestControls);
    std::vector<std::string> failures;
    for (const auto &f : fixtures) {
        auto got = holdReason(f.editors, f.runs);
        if (got == f.wanted)
            continue;
        failures.push_back(std::string("policy: ") + f.label + " wanted " +
                           (f.wanted ? "hold" : "install") + ", got " +
                           (got ? *got : std::string("install")));
    }
    return failures;
}

} // namespace QmrLiveWorkPolicy
