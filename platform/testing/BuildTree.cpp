/*
 * Walks up from the running executable to the folder with CMakeCache.txt, and reads the source
 * folder's path from that cache. Each root is worked out once, on first use, and a failure aborts
 * the program instead of returning.
 */
#include "platform/testing/BuildTree.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace qmtest {

namespace {

[[noreturn]] void giveUp(const std::string& why) {
    std::fprintf(stderr, "BuildTree: %s\n", why.c_str());
    std::abort();
}

} // namespace

const fs::path& buildRoot() {
    static const fs::path root = [] {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (ec) giveUp("cannot read /proc/self/exe: " + ec.message());
        for (fs::path dir = self.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            if (fs::exists(dir / "CMakeCache.txt")) return dir;
            // The root folder is its own parent, so the path never becomes empty there; this ends
            // the walk.
            if (dir == dir.parent_path()) break;
        }
        giveUp("no build tree holds " + self.string());
    }();
    return root;
}

fs::path builtProgram(const std::string& name) {
    return buildRoot() / "bin" / name;
}

const fs::path& sourceRoot() {
    static const fs::path root = [] {
        std::ifstream cache(buildRoot() / "CMakeCache.txt");
        const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
        for (std::string line; std::getline(cache, line);) {
            // Matches only at the start of the line; the rest of it is the path.
            if (line.rfind(key, 0) == 0) return fs::path(line.substr(key.size()));
        }
        giveUp("the build tree's CMakeCache.txt names no source folder");
    }();
    return root;
}

} // namespace qmtest
