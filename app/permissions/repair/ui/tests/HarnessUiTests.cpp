// The window capture with its real painters (every file a PNG of the frame's
// size, dark and light grounds apart), and the drag demo on the virtual
// display: the real panel docks under a stand-in settings window that the
// X11 window list reads, and the ticks say so.
#include "app/permissions/model/QmrPermissions.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKDragDemo.h"
#include "app/permissions/repair/VKForcedWindowSwitch.h"
#include "app/permissions/repair/VKPermissionWindowshot.h"
#include "app/permissions/repair/ui/VKPermissionHarnessUi.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "app/permissions/screens/VKSettingsProcess.h"
#include "app/permissions/screens/ui/GtkDragHelperHost.h"
#include "app/permissions/screens/ui/GtkTextMeasure.h"
#include "platform/gtk/X11WindowList.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/FakeFrontApps.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves the declaration of this variable to the program; harnessSpawnStub copies it for the
// child.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// Width and height in pixels from a PNG's header; none when it is not one.
std::optional<std::pair<int, int>> harnessPngSize(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    // 24 bytes reach just far enough: 8 of signature, 4 of chunk length, 4 of chunk type, then the
    // width at 16 and the height at 20. A shorter file fails the read and gives none.
    std::string head(24, '\0');
    if (!in.read(head.data(), 24) || head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return std::nullopt;
    // PNG numbers are big-endian. The cast to uint8_t stops bytes above 127 from turning negative:
    // 00 00 04 B0 gives 4 × 256 + 176 = 1200.
    const auto word = [&](size_t at) {
        return (int(uint8_t(head[at])) << 24) | (int(uint8_t(head[at + 1])) << 16) |
               (int(uint8_t(head[at + 2])) << 8) | int(uint8_t(head[at + 3]));
    };
    return std::make_pair(word(16), word(20));
}

fs::path harnessShotDir() {
    // With the variable set and not empty, the pictures land in a place that outlives the test;
    // otherwise a scratch directory is used.
    const char *shots = std::getenv("QM_TEST_SHOTS");
    fs::path dir = shots && *shots ? fs::path(shots) / "permission-windowshot"
                                   : qmtest::makeScratchDir("windowshot");
    // Leftovers of an earlier run would upset the count of files in the directory. The named
    // subdirectory keeps this removal away from anything else under the shots path.
    fs::remove_all(dir);
    return dir;
}

} // namespace

// Runs the whole capture as the command line would, then checks it from outside: exit status,
// printed summary, the size in each PNG header, the number of files and one ground pixel per
// appearance.
TEST(HarnessWindowshot, PaintsFourteenPngsOfTheFramesSizes) {
    ASSERT_TRUE(qmtest::gtk::ensureGtk());
    GtkTextMeasure::install();
    qmtest::ManualDispatcher::install();
    VKPermissionWizard::resetForTesting();
    VKPermissionWizard::setArguments({"quillmar", "--permission-windowshot", "x"});
    ::unsetenv(VKPermissionWindowshot::heightVariable);
    ::setenv("VK_PERMISSION_WIZARD_STYLE", "checklist", 1);
    VKPermissionHarnessUi::install();
    QmrPermissions::configure(false);

    const fs::path dir = harnessShotDir();
    ::testing::internal::CaptureStdout();
    // Standard output is captured around the run, so the summary line can be matched and is shown
    // when a check fails.
    const int status = VKPermissionWindowshot::runWindowshotCLI(dir.string());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("windowshot: 14 frames at 660x"), std::string::npos) << out;

    // Expected sizes are in pixels, hence twice the points: the summary's 660 becomes 1320.
    const int checklistWide = int(VKPermissionWizardView::checklistWidth * 2);
    const int stepperHigh = int(std::ceil(VKPermissionWizard::contentHeight * 2));
    // A frame without a height has only its width checked.
    struct Want {
        const char *file;
        int width;
        std::optional<int> height;
    };
    // Seven frames in two appearances make the fourteen files. The companion cards are 600 × 172
    // points, so 1200 × 344 pixels.
    const Want wants[] = {
        {"window-checklist-first", checklistWide, std::nullopt},
        {"window-checklist-in-settings", checklistWide, std::nullopt},
        {"window-checklist-done", checklistWide, std::nullopt},
        {"window-checklist-own-findersync", 1320, stepperHigh},
        {"companion-add", 1200, 344},
        {"companion-not-in-list", 1200, 344},
        {"companion-granted", 1200, 344},
    };
    int files = 0;
    for (const auto &want : wants)
        for (const char *look : {"-dark.png", "-light.png"}) {
            // The result is dereferenced just below, so a missing or unreadable file has to stop
            // the test here.
            const auto size = harnessPngSize(dir / (std::string(want.file) + look));
            ASSERT_TRUE(size) << want.file << look;
            EXPECT_EQ(size->first, want.width) << want.file;
            if (want.height) {
                EXPECT_EQ(size->second, *want.height) << want.file;
            }
            ++files;
        }
    EXPECT_EQ(files, 14);
    // The loop has shown that the fourteen expected files exist; an equal count in the directory
    // shows that nothing else was written.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 14);

    // The card's ground tells the appearances apart: white 0.25 and 0.86.
    const auto corner = [](const fs::path &file) {
        // Reads the red byte of the top left pixel. It lies in the padding around the card, so it
        // shows the ground alone. A file that fails to load has no data and gives -1, which is
        // outside both ranges below.
        cairo_surface_t *surface = cairo_image_surface_create_from_png(file.c_str());
        cairo_surface_flush(surface);
        const unsigned char *data = cairo_image_surface_get_data(surface);
        const int red = data ? data[2] : -1; // ARGB32, little endian: B G R A
        cairo_surface_destroy(surface);
        return red;
    };
    // 0.25 × 255 is 63.75 and 0.86 × 255 is 219.3; the tolerance of 2 absorbs rounding.
    EXPECT_NEAR(corner(dir / "companion-add-dark.png"), 64, 2);
    EXPECT_NEAR(corner(dir / "companion-add-light.png"), 219, 2);
    ::unsetenv("VK_PERMISSION_WIZARD_STYLE");
    VKPermissionWizard::resetForTesting();
}

namespace {

// A stand-in settings window high on the screen, so that the card has room
// under it: its top edge above the screen, its bottom at 868 of 1000.
pid_t harnessSpawnStub(const std::string &appId, const std::vector<std::string> &more = {}) {
    // The child gets a copy of this process's environment plus the stub's settings, so the test's
    // own environment stays unchanged.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back("QM_SETTINGS_AT=300,-20");
    env.push_back("QM_SETTINGS_APP_ID=" + appId);
    env.insert(env.end(), more.begin(), more.end());
    // These pointers refer into the strings of `env`, so `env` must not change from here until the
    // spawn. The list has to end in a null pointer.
    std::vector<char *> envp;
    for (auto &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = QM_SETTINGS_STUB;
    char *argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno. 0 is never a child's pid, so
    // callers can take it as failure. On success the caller has to kill and reap the child.
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return 0;
    return pid;
}

} // namespace

// Combines real windows with a hand-driven clock: the stub and the panel live on the X display,
// while the demo's ticks come from the manual dispatcher. The printed lines are then compared with
// the stub's known position.
TEST(HarnessDragDemo, DocksUnderTheStandInSettingsWindowOnTheVirtualDisplay) {
    if (!qmtest::gtk::ensureGtk() || !qmtest::gtk::isX11Display())
        GTEST_SKIP() << "no X11 display";
    auto dispatcher = qmtest::ManualDispatcher::install();
    VKPermissionWizard::resetForTesting();
    VKPermissionDragHelper::resetForTesting();

    const pid_t stub = harnessSpawnStub("org.example.HarnessSettingsStub");
    ASSERT_NE(stub, 0);
    auto windows = platform::gtk::makeX11WindowList();
    // Matching the pid alone could pick up a small auxiliary window of the same process; the
    // height limit waits for the main one.
    const auto stubListed = [&] {
        for (const auto &window : windows->frontToBack())
            if (window.pid == stub && window.height > 300)
                return true;
        return false;
    };
    // An expectation rather than an assertion, so a failure still reaches the code that kills the
    // stub.
    EXPECT_TRUE(qmtest::gtk::pumpUntil(stubListed, 15)) << "the stand-in's window never showed";

    auto front = std::make_shared<qmtest::FakeFrontApps>();
    VKPermissionDragHelper::setHost(makeGtkDragHelperHost(
        {windows, front, [stub] { return std::vector<std::int32_t>{std::int32_t(stub)}; }}));

    ::setenv(VKDragDemo::gateVariable, "1", 1);
    // Clears whatever another test's install() left in the seams before this test sets its own.
    VKDragDemo::resetSeams();
    std::optional<int> ended;
    auto &seams = VKDragDemo::seams();
    // Nobody at the virtual display: injected, as Xvfb's own idle time starts
    // at the display's start.
    seams.idleSeconds = [] { return std::optional<double>(600); };
    // Records the status instead of ending the test process. The lambda refers to a local
    // variable, so the seams are reset before this function returns.
    seams.end = [&ended](int status) { ended = status; };
    // Each round handles real GTK events, then moves the manual clock by 100 ms. 200 rounds allow
    // 20 simulated seconds for a run of 4, so a demo that never ends cannot hang the test.
    seams.runLoop = [&] {
        for (int i = 0; i < 200 && !ended; ++i) {
            qmtest::gtk::pump();
            dispatcher->advance(std::chrono::milliseconds(100));
        }
    };

    ::testing::internal::CaptureStdout();
    // Full disk access is always held here: a docked run passes.
    const int status =
        VKDragDemo::runDragDemo("fullDiskAccess", {"quillmar", "--permission-lint", "--drag-demo",
                                                   "fullDiskAccess", "--seconds", "4"});
    // The output is split into lines but not judged until the stub is gone and the seams are
    // reset, so a failed assertion below leaves neither behind.
    std::istringstream out(::testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);

    ::kill(stub, SIGKILL);
    ::waitpid(stub, nullptr, 0);
    ::unsetenv(VKDragDemo::gateVariable);
    VKDragDemo::resetSeams();
    VKPermissionDragHelper::resetForTesting();
    qmtest::gtk::pump();

    std::string all;
    for (const auto &line : lines)
        all += line + "\n";
    EXPECT_EQ(ended, std::optional<int>(0)) << all;
    EXPECT_EQ(status, 0);
    // The lines are indexed below, so their number must hold first: one opening line, four ticks
    // and the closing summary. In the ticks, 132 is 1000 - (-20 + 888), as screen coordinates
    // count upwards from the bottom edge.
    ASSERT_EQ(lines.size(), 6u) << all;
    // The window stands at root (300, -20), 754 × 888: bottom left (300, 132)
    // in screen coordinates.
    for (size_t t = 1; t <= 4; ++t)
        EXPECT_NE(lines[t].find(
                      R"("settings":[300,132,754,888],"docked_under":true,"placement":"under")"),
                  std::string::npos)
            << lines[t];
    // A match at position 0 means the line starts with this text; whatever follows it is left
    // open.
    EXPECT_EQ(
        lines[5].find(
            R"({"done":true,"auth_dialog_seen":false,"granted":true,"panel_ticks":4,"off_ticks":0,)"),
        0u)
        << lines[5];
}

// The act hook's title proof reads the display's windows through the reader
// the toolkit side installs: the stand-in's title, marker and all, under its
// own process.
TEST(HarnessActHook, TheInstalledTitleReaderSeesAnotherWindowsTitle) {
    if (!qmtest::gtk::ensureGtk() || !qmtest::gtk::isX11Display())
        GTEST_SKIP() << "no X11 display";
    VKActHook::resetForTesting();
    VKPermissionHarnessUi::install();
    // The dash and the check mark are outside ASCII, so the equality below also proves that the
    // title's encoding survives the trip.
    const std::string title = "Fixture — marker 7f3a ✓";
    const pid_t stub =
        harnessSpawnStub("org.example.HarnessTitleStub", {"QM_SETTINGS_TITLE=" + title});
    ASSERT_NE(stub, 0);
    std::optional<std::vector<VKActHook::TitledWindow>> windows;
    // The window appears some time after the spawn, so the reader is asked again on each poll. The
    // last reading is kept outside the lambda for the failure message.
    const bool seen = qmtest::gtk::pumpUntil(
        [&] {
            windows = VKActHook::senses().windowTitles();
            // No list yet is a reason to keep polling, not a failure.
            if (!windows)
                return false;
            for (const auto &window : *windows)
                if (window.pid == stub && window.title == title)
                    return true;
            return false;
        },
        15);
    ::kill(stub, SIGKILL);
    ::waitpid(stub, nullptr, 0);
    // The stub has already been reaped here, and as an expectation this still lets the reset below
    // run.
    EXPECT_TRUE(seen) << (windows ? windows->size() : 0) << " windows listed";
    VKActHook::resetForTesting();
}
