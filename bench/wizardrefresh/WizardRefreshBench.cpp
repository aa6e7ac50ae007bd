// One refresh() pass of the wizard's root view with the application's own
// permission, against that permission's probe alone: what the view adds to the
// probe it polls every second (the readings, the comparison, the switches).
// The probe reads the desktop's registry of the file-manager extension in a
// temporary home (HOME and XDG_* point there). Both run alternately in rounds
// so that whatever else the machine does weighs on both alike. Prints
// nanoseconds per pass for both and their ratio (the goal: at most 1.2).
#include "app/permissions/model/QmrPermissions.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "platform/testing/TestHome.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using BenchClock = std::chrono::steady_clock;

template <typename Work> double benchNanosPerPass(int passes, Work &&work) {
    const auto start = BenchClock::now();
    for (int i = 0; i < passes; ++i)
        work();
    const auto elapsed = std::chrono::duration<double, std::nano>(BenchClock::now() - start);
    return elapsed.count() / passes;
}

double benchMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    const int total = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    qmtest::installTestHome();
    VKPermissionState::fileURLOverride = qmtest::makeScratchDir("record") / "permissions.json";

    const std::vector<VKPermission> permissions = QmrPermissions::permissions();
    if (permissions.empty()) {
        std::fprintf(stderr, "wizardrefresh: the application declares no permission\n");
        return 2;
    }
    VKPermissionWizard::setCatalogue(QmrPermissions::product(), QmrPermissions::brand(),
                                     permissions);
    VKPermissionWizardView::Config config;
    config.brand = QmrPermissions::brand();
    config.product = QmrPermissions::product();
    config.permissions = permissions;
    config.style = VKWizardStyle::checklist;
    VKPermissionWizardView view(std::move(config));
    // The first pass fills the empty readings and writes the record; the
    // passes measured find nothing changed, as almost every tick does.
    view.refresh();

    const auto &probe = permissions.front().probe;
    volatile bool sink = false;
    const int rounds = 20;
    const int passes = std::max(1, total / rounds);
    std::vector<double> alone, refresh;
    for (int round = 0; round < rounds; ++round) {
        alone.push_back(benchNanosPerPass(passes, [&] { sink = probe(); }));
        refresh.push_back(benchNanosPerPass(passes, [&] { view.refresh(); }));
    }
    (void)sink;
    const double probeNs = benchMedian(alone);
    const double refreshNs = benchMedian(refresh);
    std::printf("%-44s %10.0f ns per pass\n", "refresh() with the real probe", refreshNs);
    std::printf("%-44s %10.0f ns per pass\n", "the probe alone (floor)", probeNs);
    std::printf("%-44s %10.3f   (goal: at most 1.2)\n", "ratio (refresh / probe)",
                refreshNs / probeNs);
    VKPermissionState::fileURLOverride.reset();
    qmtest::removeTestFolders();
    return 0;
}
