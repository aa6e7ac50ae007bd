// The window list and the pane opening against a stand-in settings program
// (SettingsStub) on the virtual display: its frame, process, class, layer
// and stacking as the list reads them, and which of its processes openPane
// quits and which it leaves alone.
#include <gtest/gtest.h>

#include "app/permissions/screens/VKDragHelperHost.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "app/permissions/screens/VKSettingsProcess.h"
#include "app/permissions/screens/tests/ProcessOnlyHost.h"

#include "platform/gtk/X11WindowList.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: X11's macros (None, Status) break what follows them.
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;

// Starts the stand-in with these variables laid over our environment.
pid_t spawnSettingsStub(const std::string &program, const std::vector<std::string> &args,
                        const std::map<std::string, std::string> &vars) {
    // A variable of ours that `vars` also sets is left out of the copy. With both entries in the
    // block, getenv in the child could find our old value first.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        // The name runs up to the first '=', so "QM_SETTINGS_AT=40,30" is looked up as
        // "QM_SETTINGS_AT", and a value with its own '=' does no harm.
        if (!vars.count(entry.substr(0, entry.find('='))))
            env.push_back(entry);
    }
    for (const auto &[key, value] : vars)
        env.push_back(key + "=" + value);
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    // These hold bare pointers into argvText and env. Both must be complete by now, since a later
    // push_back could move the strings and leave the pointers dangling.
    std::vector<char *> argv, envp;
    for (auto &a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn takes a path and does not search PATH. It returns an error number, not -1, and 0
    // stands for failure here because no child has that pid. The caller has to end and reap the
    // child with endStub.
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return 0;
    return pid;
}

// Gives a copy, so it stays valid when the list is read again. With several windows of one pid,
// the first in the list wins.
std::optional<platform::ListedWindow> listedFor(const std::vector<platform::ListedWindow> &list,
                                                long pid) {
    for (const auto &w : list)
        if (w.pid == pid)
            return w;
    return std::nullopt;
}

// A pid without a window gives list.size(), so in comparisons it counts as lying behind each
// listed window.
size_t indexFor(const std::vector<platform::ListedWindow> &list, long pid) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].pid == pid)
            return i;
    return list.size();
}

// Pumps until the list shows (or stops showing) a window of each of `pids`.
std::vector<platform::ListedWindow> awaitListed(platform::WindowList &windows,
                                                const std::vector<long> &pids, bool shown = true) {
    // Filled anew on each round and returned even when the ten seconds run out, so a caller has to
    // check the result itself. With `shown` false the wait ends once none of the pids has a
    // window.
    std::vector<platform::ListedWindow> list;
    qmtest::gtk::pumpUntil(
        [&] {
            list = windows.frontToBack();
            return std::all_of(pids.begin(), pids.end(),
                               [&](long pid) { return listedFor(list, pid).has_value() == shown; });
        },
        10);
    return list;
}

void endStub(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(X11WindowList, ReadsTheStandInsFrameOwnerLayerTitleAndOrder) {
    QM_REQUIRE_DISPLAY();
    if (!qmtest::gtk::isX11Display())
        GTEST_SKIP() << "not an X11 display";
    auto windows = platform::gtk::makeX11WindowList();

    struct Stub {
        std::map<std::string, std::string> vars;
        std::string owner;
        int layer;
        double x, y;
        pid_t pid = 0;
        std::string title = "Settings";
    };
    // The place in this vector is the order of starting and so the expected stacking: stubs[5]
    // ends up in front, stubs[0] at the back.
    std::vector<Stub> stubs = {
        {{{"QM_SETTINGS_AT", "40,30"}},
         "draghelper_settings_stub",
         platform::WindowLayer::normal,
         40,
         30},
        {{{"QM_SETTINGS_AT", "300,60"},
          {"QM_SETTINGS_CLASS", "Gcr-prompter"},
          {"QM_SETTINGS_TITLE", "Déverrouiller — trousseau ✓"}},
         "Gcr-prompter",
         platform::WindowLayer::normal,
         300,
         60,
         0,
         "Déverrouiller — trousseau ✓"},
        {{{"QM_SETTINGS_AT", "500,10"}, {"QM_SETTINGS_ABOVE", "1"}},
         "draghelper_settings_stub",
         platform::WindowLayer::floating,
         500,
         10},
        {{{"QM_SETTINGS_AT", "520,20"}, {"QM_SETTINGS_TYPE", "utility"}},
         "draghelper_settings_stub",
         platform::WindowLayer::floating,
         520,
         20},
        {{{"QM_SETTINGS_AT", "0,0"}, {"QM_SETTINGS_TYPE", "dock"}},
         "draghelper_settings_stub",
         platform::WindowLayer::dock,
         0,
         0},
        {{{"QM_SETTINGS_AT", "600,40"}, {"QM_SETTINGS_TYPE", "notification"}},
         "draghelper_settings_stub",
         platform::WindowLayer::notification,
         600,
         40},
    };
    std::vector<long> pids;
    for (auto &stub : stubs) {
        stub.pid = spawnSettingsStub(QM_SETTINGS_STUB, {}, stub.vars);
        // Stops the test before a failed start's 0 can reach endStub.
        ASSERT_NE(stub.pid, 0);
        pids.push_back(stub.pid);
        // One at a time, so the stacking order is the order of starting.
        awaitListed(*windows, {stub.pid});
    }
    // The class and place are set once the window shows; wait for the last.
    std::vector<platform::ListedWindow> list;
    qmtest::gtk::pumpUntil(
        [&] {
            list = windows->frontToBack();
            return std::all_of(stubs.begin(), stubs.end(), [&](const Stub &s) {
                auto w = listedFor(list, s.pid);
                return w && w->owner == s.owner && w->x == s.x && w->y == s.y &&
                       w->layer == s.layer;
            });
        },
        10);
    for (const auto &stub : stubs) {
        SCOPED_TRACE(stub.owner + " " + std::to_string(stub.layer));
        auto w = listedFor(list, stub.pid);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->owner, stub.owner);
        EXPECT_EQ(w->layer, stub.layer);
        EXPECT_EQ(w->x, stub.x);
        EXPECT_EQ(w->y, stub.y);
        EXPECT_EQ(w->width, 754);
        EXPECT_EQ(w->height, 888);
        EXPECT_EQ(w->title, stub.title);
        EXPECT_NE(w->id, 0u);
    }
    // Front to back: the last started is in front.
    for (size_t i = 1; i < stubs.size(); ++i)
        EXPECT_LT(indexFor(list, stubs[i].pid), indexFor(list, stubs[i - 1].pid));

    // Raising the first puts it in front of all of them.
    Display *dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XRaiseWindow(dpy, static_cast<Window>(listedFor(list, stubs[0].pid)->id));
    // Xlib only queues requests; the flush sends the raise now rather than with some later call.
    XFlush(dpy);
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] {
        list = windows->frontToBack();
        return indexFor(list, stubs[0].pid) < indexFor(list, stubs.back().pid);
    }));
    // From the front the order is now 0, 5, 4, 3, 2, 1, which puts stubs[1] at index 5. Both
    // indexes hold only while the display lists no windows but these six.
    EXPECT_EQ(indexFor(list, stubs[0].pid), 0u);
    EXPECT_EQ(indexFor(list, stubs[1].pid), stubs.size() - 1) << "the others keep their order";

    // An ended one leaves the list.
    endStub(stubs[0].pid);
    list = awaitListed(*windows, {stubs[0].pid}, false);
    EXPECT_FALSE(listedFor(list, stubs[0].pid));
    EXPECT_TRUE(listedFor(list, stubs[1].pid));
    // Starts at 1 because stubs[0] is already reaped, and its pid may by now belong to another
    // process.
    for (size_t i = 1; i < stubs.size(); ++i)
        endStub(stubs[i].pid);
}

// A window of an older toolkit names itself only in WM_NAME.
TEST(X11WindowList, AWindowWithOnlyTheOldNameGivesThatTitle) {
    QM_REQUIRE_DISPLAY();
    if (!qmtest::gtk::isX11Display())
        GTEST_SKIP() << "not an X11 display";
    Display *dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 200, 100, 0, 0, 0);
    // XStoreName sets WM_NAME and not _NET_WM_NAME, so the list can get this title from the old
    // property alone.
    XStoreName(dpy, w, "Old-style name");
    XMapWindow(dpy, w);
    XFlush(dpy);
    auto windows = platform::gtk::makeX11WindowList();
    std::string title;
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] {
        // Found by id, because a bare Xlib window carries no _NET_WM_PID to look for.
        for (const auto &window : windows->frontToBack())
            if (window.id == static_cast<std::uint64_t>(w))
                title = window.title;
        return !title.empty();
    }));
    EXPECT_EQ(title, "Old-style name");
    // The display is shared with the other tests, whose index checks would count a window left
    // behind.
    XDestroyWindow(dpy, w);
    XFlush(dpy);
}

// ---- Opening panes against the stand-in ----------------------------------------


class StubOpenPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk() || !qmtest::gtk::isX11Display())
            GTEST_SKIP() << "no X11 display";
        // Without a session bus a GApplication cannot find its first instance, so each start would
        // run on its own and nothing would be handed over.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus for the stand-in's single instance";
        dispatcher = qmtest::ManualDispatcher::install();
        dir = qmtest::makeScratchDir("settings-stub");
        argsFile = dir / "args.txt";
        fs::create_symlink(QM_SETTINGS_STUB, dir / VKSettingsProcess::kProgram);
        // Copied into a string before setenv below, which may invalidate the pointer getenv gave.
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
        ::setenv("QM_SETTINGS_ARGS_FILE", argsFile.c_str(), 1);
        // One instance per test, as the real program runs once per session.
        static int round = 0;
        ::setenv("QM_SETTINGS_APP_ID",
                 ("org.example.SettingsStub" + std::to_string(++round)).c_str(), 1);
        // These are static and outlive the fixture, so a pane or process from an earlier test
        // would otherwise change what the first openPane does.
        VKPermissionDragHelper::lastOpenedPane.reset();
        VKSettingsProcess::forgetStarted();
        VKPermissionDragHelper::setHost(std::make_shared<ProcessOnlyHost>());
        // Set last: a skipped SetUp leaves it null, and TearDown still runs and goes by that.
        windows = platform::gtk::makeX11WindowList();
    }

    void TearDown() override {
        if (!windows)
            return;
        // Only the stand-ins of this test.
        std::set<int> ours(byHand.begin(), byHand.end());
        // Adds those that openPane started. byHand is needed too, for one that ended or hung
        // before it noted itself. The set matters because one process may note several starts.
        for (const auto &[pid, panel] : starts())
            ours.insert(pid);
        for (int pid : ours)
            endStub(pid);
        VKSettingsProcess::forgetStarted();
        VKPermissionDragHelper::lastOpenedPane.reset();
        VKPermissionDragHelper::setHost(nullptr);
        ::setenv("PATH", oldPath.c_str(), 1);
        // QM_SETTINGS_IGNORE_TERM is cleared here as well, since a failed assertion can leave its
        // test before the variable is unset there.
        for (const char *name :
             {"QM_SETTINGS_ARGS_FILE", "QM_SETTINGS_APP_ID", "QM_SETTINGS_IGNORE_TERM"})
            ::unsetenv(name);
    }

    // "<pid> <panel>" for every start the running stand-in heard of.
    std::vector<std::pair<int, std::string>> starts() const {
        // "1234 wifi" gives {1234, "wifi"}: atoi stops at the space and the rest of the line is
        // kept whole. Before the first start there is no file, which gives an empty result.
        std::vector<std::pair<int, std::string>> out;
        std::ifstream in(argsFile);
        for (std::string line; std::getline(in, line);)
            out.emplace_back(std::atoi(line.c_str()), line.substr(line.find(' ') + 1));
        return out;
    }

    // Pumps until `n` starts are noted and exactly the process of the last
    // one runs with its window shown.
    std::vector<std::pair<int, std::string>> awaitStarts(size_t n) {
        // `n` is a lower bound and a timeout still returns what was noted, so callers assert the
        // size before they index.
        std::vector<std::pair<int, std::string>> noted;
        qmtest::gtk::pumpUntil(
            [&] {
                noted = starts();
                if (noted.size() < n)
                    return false;
                // Of the settings processes, only this test's stand-ins count
                // (a second start that hands over and ends never notes itself).
                std::set<int> known;
                for (const auto &[pid, panel] : noted)
                    known.insert(pid);
                std::vector<int> running;
                for (int pid : VKSettingsProcess::running())
                    if (known.count(pid))
                        running.push_back(pid);
                // After a hand-over the last line carries the pid of the one still running, so
                // this holds at once. After a replacement it waits until the old process is gone
                // and the new window is listed.
                return running.size() == 1 && running[0] == noted.back().first &&
                       listedFor(windows->frontToBack(), noted.back().first).has_value();
            },
            15);
        return noted;
    }

    // The line reads like "1234 (name) S 1 ...", with the state two characters past the closing
    // bracket. The last ')' is searched for because the name may contain brackets itself. A zombie
    // (Z) has ended and only waits to be reaped, so it counts as not alive.
    static bool alive(int pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return false;
        const auto close = line.rfind(')');
        return close != std::string::npos && line[close + 2] != 'Z';
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::shared_ptr<platform::WindowList> windows;
    fs::path dir;
    fs::path argsFile;
    std::string oldPath;
    // Pids the test spawned itself instead of through openPane; TearDown ends them.
    std::vector<int> byHand;
};

using Pane = VKPermissionDragHelper::Pane;

TEST_F(StubOpenPaneTest, StartsOnceForEachNewPaneAndHandsTheSamePaneOver) {
    bool opened = false;
    VKPermissionDragHelper::openPane(Pane::accessibility, [&] { opened = true; });
    EXPECT_TRUE(opened);
    auto noted = awaitStarts(1);
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0].second, "universal-access");
    const int first = noted[0].first;
    const auto window = listedFor(windows->frontToBack(), first);
    ASSERT_TRUE(window);
    // Started by its own path the same binary is listed as draghelper_settings_stub; through the
    // symlink it has to pass for the settings program.
    EXPECT_EQ(window->owner, "gnome-control-center");
    EXPECT_EQ(window->width, 754);
    EXPECT_EQ(window->height, 888);

    // Again: the running one hears of it and stays; no second process.
    VKPermissionDragHelper::openPane(Pane::accessibility);
    noted = awaitStarts(2);
    ASSERT_EQ(noted.size(), 2u);
    // The line is written by the process that handles the command line, so a start handed over
    // shows the first one's pid.
    EXPECT_EQ(noted[1], std::make_pair(first, std::string("universal-access")));

    // Another pane: the one we started goes and a new one starts there.
    opened = false;
    VKPermissionDragHelper::openPane(Pane::screenRecording, [&] { opened = true; });
    // For the first pane the callback is expected by the time openPane returns; here, with an old
    // process to end, only after the dispatcher has run dry.
    dispatcher->runUntilIdle();
    EXPECT_TRUE(opened);
    noted = awaitStarts(3);
    ASSERT_EQ(noted.size(), 3u);
    EXPECT_NE(noted[2].first, first);
    EXPECT_EQ(noted[2].second, "applications");
    EXPECT_FALSE(alive(first));
    std::set<int> processes;
    for (const auto &[pid, panel] : noted)
        processes.insert(pid);
    // Three starts were noted, two by the first process and one by its successor.
    EXPECT_EQ(processes.size(), 2u) << "one process per new pane";
}

TEST_F(StubOpenPaneTest, NeverSignalsTheOneThePersonOpened) {
    // The full path is needed as there is no PATH search. The app id set in SetUp is inherited, so
    // what openPane starts later hands over to this one.
    const int person =
        spawnSettingsStub((dir / VKSettingsProcess::kProgram).string(), {"wifi"}, {});
    ASSERT_NE(person, 0);
    byHand.push_back(person);
    ASSERT_EQ(awaitStarts(1).size(), 1u);

    // Settings runs but was not opened by us: it is not quit, only told.
    VKPermissionDragHelper::openPane(Pane::accessibility);
    // Gives queued work its chance to run, so a quit sent by mistake would show in the checks that
    // follow.
    dispatcher->runUntilIdle();
    auto noted = awaitStarts(2);
    ASSERT_EQ(noted.size(), 2u);
    EXPECT_EQ(noted[1], std::make_pair(person, std::string("universal-access")));
    VKPermissionDragHelper::openPane(Pane::screenRecording);
    dispatcher->runUntilIdle();
    noted = awaitStarts(3);
    ASSERT_EQ(noted.size(), 3u);
    EXPECT_EQ(noted[2], std::make_pair(person, std::string("applications")));
    EXPECT_TRUE(alive(person));
}

TEST_F(StubOpenPaneTest, KillsOneItStartedThatIgnoresTerm) {
    ::setenv("QM_SETTINGS_IGNORE_TERM", "1", 1);
    VKPermissionDragHelper::openPane(Pane::screenRecording);
    auto noted = awaitStarts(1);
    ASSERT_EQ(noted.size(), 1u);
    const int stubborn = noted[0].first;
    ::unsetenv("QM_SETTINGS_IGNORE_TERM");

    VKPermissionDragHelper::openPane(Pane::accessibility);
    dispatcher->runUntilIdle();
    // TERM has no effect on this process, so it can only be gone because KILL followed.
    EXPECT_FALSE(alive(stubborn));
    noted = awaitStarts(2);
    ASSERT_EQ(noted.size(), 2u);
    EXPECT_NE(noted[1].first, stubborn);
    EXPECT_EQ(noted[1].second, "universal-access");
}

} // namespace
