// What both reader benchmarks measure the same way: the main loop turned
// while waiting, the wall clock, the proportional set size of a process and
// everything it started, the page-through script and the memory phases after
// the documents are open. The floor viewer links no application code, so this
// header holds to GLib and the standard library.
#pragma once

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace readerbench {

inline bool pumpUntil(const std::function<bool()> &done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    return true;
}

inline void settle(double seconds) {
    pumpUntil([] { return false; }, seconds);
}

// Milliseconds since 1970, the clock a page's performance.timeOrigin uses.
inline double epochMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- processes -------------------------------------------------------------

struct Proc {
    int pid;
    int ppid;
    std::string comm;
};

inline std::vector<Proc> allProcesses() {
    std::vector<Proc> out;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        Proc p{std::stoi(name), 0, stat.substr(open + 1, close - open - 1)};
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        rest >> state >> p.ppid;
        out.push_back(p);
    }
    return out;
}

inline long long pssKB(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Pss:", 0) == 0)
            return std::atoll(line.c_str() + 4);
    return 0;
}

// PSS in kB of this process and its descendants, by kind.
inline std::map<std::string, long long> ourMemory() {
    auto procs = allProcesses();
    std::set<int> ours{static_cast<int>(getpid())};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto &p : procs)
            if (ours.count(p.ppid) && ours.insert(p.pid).second)
                grew = true;
    }
    std::map<std::string, long long> kinds;
    for (const auto &p : procs) {
        if (!ours.count(p.pid))
            continue;
        std::string kind = p.pid == getpid()                         ? "app"
                           : p.comm.rfind("WebKitWebProces", 0) == 0 ? "web"
                           : p.comm.rfind("WebKitNetworkPr", 0) == 0 ? "network"
                                                                     : "other";
        long long kb = pssKB(p.pid);
        kinds[kind] += kb;
        kinds["total"] += kb;
        if (kind == "web")
            kinds["web processes"] += 1;
    }
    return kinds;
}

inline void printMemory(const std::string &when) {
    auto kinds = ourMemory();
    std::cout << "memory\t" << when;
    for (const char *k : {"total", "app", "web", "network", "other", "web processes"})
        std::cout << "\t" << k << "=" << kinds[k];
    std::cout << std::endl;
}

// ---- paging and the memory phases ----------------------------------------------

// Run in a page whose `window.pdfViewer` shows the document: turns to every
// page in order, each drawn before the next (10 s at most each).
constexpr const char *kPageThrough = R"(
const viewer = window.pdfViewer;
const n = viewer.pagesCount;
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
let missed = 0;
for (let p = 1; p <= n; p++) {
  viewer.currentPageNumber = p;
  const start = performance.now();
  for (;;) {
    const v = viewer.getPageView(p - 1);
    if (v && v.renderingState === 3) break;
    if (performance.now() - start > 10000) { missed++; break; }
    await wait(4);
  }
}
return {pages: n, missed};
)";

// How long after paging stops the last measure is taken.
constexpr double kIdleSeconds = 30;

// With every document open: memory once things settle, `pageThroughAll`,
// memory right after it, then again kIdleSeconds after paging stopped (what a
// reader left alone gives back).
inline void memoryPhases(const std::function<void()> &pageThroughAll) {
    settle(3);
    printMemory("opened");
    pageThroughAll();
    settle(2);
    printMemory("paged");
    settle(kIdleSeconds - 2);
    printMemory("idle");
}

} // namespace readerbench
