// The reader as a person meets it: real PDFs opened through the opening
// routes in the application's own review windows (real WebKit views, the warm
// spare as the application primes it), under a display.
//
//   bench_readerview paint FILE...   one open after another, each in a fresh
//       window; per file the time from the open to page 1 on screen (the
//       application's picture of it, or pdf.js's drawing), the application's logged load-to-first-paint, the page's own steps and the
//       pixel size page 1 was drawn at.
//   bench_readerview memory FILE...  every file in a tab of one window, each
//       paged through to its last page; the proportional set size of this
//       process and every process it started (WebKit's web and network
//       processes), after opening, right after paging and 30 s later.
//
// Output is tab-separated lines for bench/readerview/run.sh to lay out.
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReaderWarmer.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/ui/ShellWindows.h"
#include "app/support/ProcessValues.h"
#include "bench/readerview/ui/ReaderBenchMeasures.h"
#include "platform/Paths.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/web/TabGroup.h"
#include "platform/web/TabWindow.h"
#include "platform/web/WebView.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace readerbench;

std::string readerLog() {
    std::ifstream in(platform::Paths::logsDir() / "reader.log");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The values of "key=N" in the reader log, in order.
std::vector<long long> logged(const std::string &key) {
    std::vector<long long> values;
    std::string log = readerLog();
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + key.size()))
        values.push_back(std::atoll(log.c_str() + at + key.size()));
    return values;
}

std::optional<nlohmann::json> callPage(platform::WebView &web, const std::string &body,
                                       double seconds) {
    std::optional<platform::ScriptResult> result;
    web.callAsyncJavaScript(body, nlohmann::json::object(),
                            [&](const platform::ScriptResult &r) { result = r; });
    if (!pumpUntil([&] { return result.has_value(); }, seconds) || !result->ok)
        return std::nullopt;
    return result->value;
}

bool spareReady() {
    auto spare = ReaderWarmer::spare();
    return spare && !spare->isLoading() && !spare->url().empty();
}

// ---- the two runs --------------------------------------------------------------

struct Opened {
    std::shared_ptr<ReviewWC> wc;
    int pages = 0;
    nlohmann::json steps;
    double openToPaint = 0;
};

// The page's open steps once page 1 is painted, polled; none in time.
std::optional<nlohmann::json> paintedSteps(platform::WebView &web, double seconds) {
    std::optional<nlohmann::json> steps;
    pumpUntil(
        [&] {
            auto s = callPage(web,
                              "const o = window.__qmrOpenSteps && window.__qmrOpenSteps();"
                              "return o && o.steps.some((s) => s.step === 'paint') ? o : null;",
                              5);
            if (s && s->is_object())
                steps = s;
            else
                settle(0.1);
            return steps.has_value();
        },
        seconds);
    return steps;
}

std::optional<Opened> open(ShellOpenRoutesHost &host, OpenDestinations &destinations,
                           std::vector<std::shared_ptr<ReviewWC>> &windows,
                           const std::string &file) {
    size_t count = windows.size();
    double t0 = epochMs();
    if (!OpeningRoutes(host, destinations).applicationOpen({file}) || windows.size() <= count)
        return std::nullopt;
    Opened o{windows.back()};
    auto steps = paintedSteps(*o.wc->web, 180);
    if (!steps)
        return std::nullopt;
    o.steps = *steps;
    // From the open to page 1 on screen, on the wall clock both sides share:
    // the application's picture of it, or pdf.js's drawing when that came first.
    double visible = 0;
    for (const auto &step : (*steps)["steps"])
        if (step["step"] == "picture" || step["step"] == "paint") {
            visible = step["at"].get<double>();
            break;
        }
    o.openToPaint = (*steps)["origin"].get<double>() + visible - t0;
    auto pages = callPage(*o.wc->web, "return window.pdfViewer.pagesCount;", 20);
    o.pages = pages && pages->is_number() ? pages->get<int>() : 0;
    return o;
}

int paintRun(const std::vector<std::string> &files) {
    std::vector<std::shared_ptr<ReviewWC>> windows;
    ShellOpenRoutesHost host(windows);
    OpenDestinations destinations;
    size_t opens = 0;
    for (const auto &file : files) {
        if (ReaderWarmer::enabled())
            pumpUntil(spareReady, 60), settle(0.5);
        auto o = open(host, destinations, windows, file);
        if (!o) {
            std::cout << "failed\t" << file << std::endl;
            return 1;
        }
        auto size = callPage(*o->wc->web,
                             "const v = window.pdfViewer.getPageView(0);"
                             "const c = v && v.canvas;"
                             "return c ? c.width + 'x' + c.height : '0x0';",
                             20);
        // The application's own figure, when its log has one for this open.
        auto appFigures = logged("open_firstpaint_ms=");
        std::cout << "paint\t" << file << "\t" << o->pages << "\t" << std::llround(o->openToPaint)
                  << "\t"
                  << (appFigures.size() > opens ? std::to_string(appFigures.back())
                                                : std::string("-"))
                  << "\t" << (size && size->is_string() ? size->get<std::string>() : "0x0") << "\t"
                  << o->steps.dump() << std::endl;
        opens = appFigures.size();
        o->wc->window()->close();
        settle(0.3);
        windows.clear();
    }
    return 0;
}

int memoryRun(const std::vector<std::string> &files) {
    std::vector<std::shared_ptr<ReviewWC>> windows;
    ShellOpenRoutesHost host(windows);
    OpenDestinations destinations;
    std::vector<Opened> opened;
    for (const auto &file : files) {
        if (ReaderWarmer::enabled())
            pumpUntil(spareReady, 60);
        auto o = open(host, destinations, windows, file);
        if (!o) {
            std::cout << "failed\t" << file << std::endl;
            return 1;
        }
        opened.push_back(*o);
    }
    memoryPhases([&] {
        for (auto &o : opened) {
            if (auto *group = o.wc->window()->group())
                group->select(*o.wc->window());
            settle(0.3);
            auto result = callPage(*o.wc->web, kPageThrough, 1200);
            std::cout << "paged\t" << o.wc->sourcePaths.front() << "\t"
                      << (result ? result->dump() : std::string("null")) << std::endl;
        }
    });
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2 || (args[0] != "paint" && args[0] != "memory")) {
        std::cerr << "usage: bench_readerview paint|memory FILE...\n";
        return 2;
    }
    g_setenv("GTK_A11Y", "none", FALSE);
    if (!gtk_init_check()) {
        std::cerr << "bench_readerview: no display\n";
        return 2;
    }
    platform::gtk::bindMainQueue();
    setProcessValues();
    shell_ui::installWindows();
    // As the application does at launch.
    ReaderWarmer::schedulePrime(0);

    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i)
        files.push_back(fs::absolute(args[i]).string());
    int status = args[0] == "paint" ? paintRun(files) : memoryRun(files);
    ReaderWarmer::drop("the benchmark ends");
    std::fflush(nullptr);
    std::_Exit(status);
}
