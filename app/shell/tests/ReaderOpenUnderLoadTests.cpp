// A PDF opened while every core is busy: the reader page takes many seconds
// to start, and the open must still be one load of one generation, timed to
// its first page and its first paint. Threads of this test keep the cores busy.
#include "app/library/identity/DocIdentity.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReaderWarmer.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/tests/ReaderOpenTestUtil.h"
#include "app/shell/ui/ShellWindows.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sched.h>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using qmtest::occurrences;
using qmtest::readerLogText;
using qmtest::gtk::pumpUntil;

namespace {

// The cores this process may run on (the machine may have more, and a test
// run confined to some of them must not be swamped by threads for all).
unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

// Busy threads, more than there are cores, until destroyed.
class CpuBurners {
public:
    CpuBurners() {
        unsigned n = std::max(2u, usableCores()) * 3 / 2;
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
            });
    }
    ~CpuBurners() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

struct Case {
    const char* name;
    bool spare; // the window adopts a warm spare that is still loading
};

} // namespace

TEST(ReaderOpenUnderLoad, OneLoadOneGenerationAndBothTimingLines) {
    QM_REQUIRE_DISPLAY();
    setProcessValues();
    shell_ui::installWindows();
    // Memory stays comfortable for the spare whatever this machine has free.
    ReaderWarmer::setHooks({.level = [] { return std::optional<int>(1); }, .listen = {}});
    const fs::path dir = qmtest::makeScratchDir();

    for (const Case& c : {Case{"a new view", false}, Case{"an adopted spare", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove(platform::Paths::logsDir() / "reader.log");
        const std::string pdf = qmtest::PdfFixture::pages(3).write(dir / (std::string(c.name) + ".pdf")).string();

        std::vector<std::shared_ptr<ReviewWC>> windows;
        ShellOpenRoutesHost host(windows);
        OpenDestinations destinations;
        {
            CpuBurners busy;
            if (c.spare) {
                ReaderWarmer::prime();
                ASSERT_TRUE(ReaderWarmer::spare());
            }
            ASSERT_TRUE(OpeningRoutes(host, destinations).applicationOpen({pdf}));
            ASSERT_EQ(windows.size(), 1u);
            EXPECT_EQ(windows.front()->adoptedWarm, c.spare);
            // Bounds that only guard against a hung test: a loaded machine
            // may take many seconds, which is the point.
            ASSERT_TRUE(pumpUntil([] { return readerLogText().find("timing: load-to-first-paint") != std::string::npos; }, 120))
                << readerLogText();
            ASSERT_TRUE(pumpUntil([&] { return windows.front()->docDisplayed != nullptr; }, 60)) << readerLogText();
            // The re-issue checks of the load have run by now.
            pumpUntil([] { return false; }, 6);
        }
        std::shared_ptr<ReviewWC> wc = windows.front();
        const std::string log = readerLogText();
        EXPECT_EQ(wc->loadGen, 1) << log;
        EXPECT_EQ(wc->docDisplayed->gen, 1) << log;
        EXPECT_EQ(occurrences(log, "timing: load-to-first-page "), 1u) << log;
        EXPECT_EQ(occurrences(log, "timing: load-to-first-paint "), 1u) << log;
        EXPECT_EQ(occurrences(log, "(load 1, "), 2u) << log;
        EXPECT_EQ(occurrences(log, "dropped the navigation"), 0u) << log;
        EXPECT_EQ(wc->loadedPdfParam(), pdf);

        for (auto& window : windows) window->window()->close();
        pumpUntil([] { return false; }, 0.5);
        ReaderWarmer::drop("test over");
    }
}
