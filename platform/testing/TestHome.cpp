/*
 * Keeps one temporary home per process and the scratch folders tests ask for. installTestHome has
 * to run first, because the other functions build their paths from gHome. Scratch folders under
 * the home vanish with it, while those made in the working folder are listed in gOutside so that
 * removeTestFolders can find them.
 */
#include "platform/testing/TestHome.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace qmtest {
namespace {
fs::path gHome;
// Not set back by resetTestHome, so a scratch name is not handed out twice in one process.
std::atomic<int> gScratch{0};
std::mutex gOutsideLock;
std::vector<fs::path> gOutside;  // folders made outside every temporary folder

void setAll() {
    setenv("HOME", gHome.c_str(), 1);
    setenv("XDG_DATA_HOME", (gHome / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (gHome / ".config").c_str(), 1);
    setenv("XDG_STATE_HOME", (gHome / ".local/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (gHome / ".cache").c_str(), 1);
    // The runtime folder must exist with access for its owner alone, as the XDG rules demand;
    // resetTestHome deletes it, and calling this again restores it.
    fs::create_directories(gHome / "runtime");
    fs::permissions(gHome / "runtime", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (gHome / "runtime").c_str(), 1);
    unsetenv("XDG_DATA_DIRS");
    unsetenv("XDG_CONFIG_DIRS");
}
} // namespace

const fs::path& testHome() { return gHome; }

void installTestHome() {
    if (!gHome.empty()) return;
    std::string tmpl = (fs::temp_directory_path() / "qm-test-home-XXXXXX").string();
    // mkdtemp writes the final name over the XXXXXX in place, hence the mutable string.
    char* made = mkdtemp(tmpl.data());
    if (!made) std::abort();
    gHome = made;
    setAll();
    std::atexit(removeTestFolders);
}

void resetTestHome() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(gHome, ec)) fs::remove_all(entry.path(), ec);
    setAll();
}

fs::path makeScratchDir(const std::string& hint) {
    fs::path p = gHome / "scratch" / (hint + "-" + std::to_string(getpid()) + "-" + std::to_string(gScratch++));
    fs::create_directories(p);
    return p;
}

fs::path makeScratchDirOutsideTemp(const std::string& hint) {
    std::error_code ec;
    const std::string here = fs::canonical(fs::current_path(ec), ec).string();
    if (here.empty()) return {};
    std::vector<std::string> temps{"/tmp", "/var/tmp"};
    if (fs::path t = fs::temp_directory_path(ec); !ec) temps.push_back(fs::weakly_canonical(t, ec).string());
    // The added slash keeps the match to whole folder names: /tmp/build is refused,
    // /tmpfiles/build is not.
    for (const auto& t : temps)
        if (!t.empty() && t != "/" && (here == t || here.rfind(t + "/", 0) == 0)) return {};

    std::string tmpl = here + "/qm-" + hint + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) return {};
    std::lock_guard<std::mutex> hold(gOutsideLock);
    gOutside.emplace_back(tmpl);
    return gOutside.back();
}

void removeTestFolders() {
    std::error_code ec;
    if (!gHome.empty()) fs::remove_all(gHome, ec);
    // Clearing the list under the lock leaves a second run nothing to remove here.
    std::lock_guard<std::mutex> hold(gOutsideLock);
    for (const auto& p : gOutside) fs::remove_all(p, ec);
    gOutside.clear();
}

} // namespace qmtest
