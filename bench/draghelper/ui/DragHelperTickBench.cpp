// One tracking step of the drag helper (the 0.2 s tick: the settings
// processes, the application in front, the window list, the yield decision,
// the placement) with its panel docked under a stand-in Settings window,
// beside a bare read of the window stacking on the same display: the
// stacking list and the attributes of each window in it, the least any
// reading of what is on screen pays. The aim is a tick within twice that.
//
// Needs an X11 display (scripts/with-display). Settings is the stand-in
// program of the drag helper's tests, started as "gnome-control-center" with
// a dozen windows of this process beside it. HOME and XDG_* point into a
// temporary folder.
#include <benchmark/benchmark.h>

#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "app/permissions/screens/VKSettingsProcess.h"
#include "app/permissions/screens/ui/GtkDragHelperHost.h"
#include "platform/gtk/X11WindowList.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: X11's macros (None, Status) break what follows them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

extern char **environ;

namespace {

Display *benchDisplay() {
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

void benchPump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// The stacking list (else the root's children) and each window's attributes.
size_t bareStackingRead(Display *dpy) {
    Window root = DefaultRootWindow(dpy);
    std::vector<Window> order;
    Atom stacking = XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", True);
    if (stacking != None) {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(dpy, root, stacking, 0, 1 << 16, False, XA_WINDOW, &actual, &format,
                               &count, &after, &data) == Success &&
            data && format == 32)
            order.assign(reinterpret_cast<unsigned long *>(data),
                         reinterpret_cast<unsigned long *>(data) + count);
        if (data)
            XFree(data);
    }
    if (order.empty()) {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(dpy, root, &r, &parent, &children, &n) && children)
            order.assign(children, children + n);
        if (children)
            XFree(children);
    }
    size_t viewable = 0;
    for (Window w : order) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable)
            ++viewable;
    }
    return viewable;
}

void BM_StackingReadBare(benchmark::State &state) {
    Display *dpy = benchDisplay();
    for (auto _ : state)
        benchmark::DoNotOptimize(bareStackingRead(dpy));
}

// The tick's parts on their own: the settings processes from /proc and the
// window list.
void BM_SettingsProcessScan(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(VKSettingsProcess::running());
}

void BM_WindowList(benchmark::State &state) {
    auto windows = platform::gtk::makeX11WindowList();
    for (auto _ : state)
        benchmark::DoNotOptimize(windows->frontToBack());
}

void BM_DragHelperTick(benchmark::State &state) {
    auto &helper = VKPermissionDragHelper::shared();
    for (auto _ : state) {
        helper.tick();
        state.PauseTiming();
        benchPump();
        state.ResumeTiming();
    }
    state.counters["docked"] = helper.panel() && helper.panel()->isVisible() ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    qmtest::installTestHome();
    auto dispatcher = qmtest::ManualDispatcher::install();
    if (!gtk_init_check() || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        std::fprintf(stderr, "bench_draghelper: needs an X11 display\n");
        return 2;
    }
    // Settings: the stand-in, found among the processes by its name.
    const auto bin = qmtest::makeScratchDir("settings-bin");
    const auto program = bin / VKSettingsProcess::kProgram;
    std::filesystem::create_symlink(QM_SETTINGS_STUB, program);
    std::string programText = program.string(), panel = "universal-access";
    char *stubArgv[] = {programText.data(), panel.data(), nullptr};
    ::setenv("QM_SETTINGS_AT", "300,60", 1);
    pid_t settings = 0;
    if (::posix_spawn(&settings, programText.c_str(), nullptr, nullptr, stubArgv, environ) != 0) {
        std::fprintf(stderr, "bench_draghelper: the stand-in did not start\n");
        return 2;
    }
    // A dozen windows of our own beside it, as an application's desktop has.
    for (int i = 0; i < 12; ++i) {
        GtkWidget *window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 200 + 10 * i, 150);
        gtk_window_present(GTK_WINDOW(window));
    }

    VKPermissionDragHelper::setHost(makeGtkDragHelperHost());
    VKPermissionDragHelper::Request request;
    request.appName = "Bench";
    request.pane = VKPermissionDragHelper::Pane::accessibility;
    request.style = VKPermissionDragHelper::Style::glass;
    VKPermissionDragHelper::shared().present(request);
    // Until the panel docks under the stand-in's window.
    bool docked = false;
    for (int i = 0; i < 200 && !docked; ++i) {
        benchPump();
        VKPermissionDragHelper::shared().tick();
        dispatcher->advance(platform::seconds(1));
        auto *panel = VKPermissionDragHelper::shared().panel();
        docked = panel && panel->isVisible();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!docked)
        std::fprintf(stderr, "bench_draghelper: the panel did not dock; timing the tick anyway\n");

    benchmark::RegisterBenchmark("StackingReadBare", BM_StackingReadBare);
    benchmark::RegisterBenchmark("SettingsProcessScan", BM_SettingsProcessScan);
    benchmark::RegisterBenchmark("WindowList", BM_WindowList);
    benchmark::RegisterBenchmark("DragHelperTick", BM_DragHelperTick);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    VKPermissionDragHelper::shared().hide();
    ::kill(settings, SIGKILL);
    ::waitpid(settings, nullptr, 0);
    qmtest::removeTestFolders();
    std::_Exit(0);
}
