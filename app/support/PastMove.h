#pragma once
// What the stores keyed by a document's path share when a renamed or moved
// document takes its past along (DocumentPast::moveAll): the pairs of old and
// new paths, the one way a kept file gets a second name, and the named steps
// of a move, which tests watch to stop the process at one of them and look at
// what a crash there leaves.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// One document's path before and after, each spelled as the stores were
// given it.
struct PastPathMove {
    std::string from;
    std::string to;
};

namespace PastMove {

// Gives the file at `source` the name `target` too, in `target`'s folder
// (both in one folder tree of the support folder): a hard link, or where the
// file system has none a whole copy, flushed to disk. It appears under a
// hidden temporary name first and takes `target` in one rename, replacing a
// file there only when `replace`; a name that is taken and not replaced fails
// with nothing changed. The source is never touched. False on any failure,
// and then no temporary file is left.
bool addName(const std::filesystem::path &source, const std::filesystem::path &target,
             bool replace);

// Flushes a folder's entries (new and removed names) to disk. False when the
// folder cannot be opened or flushed.
bool syncFolder(const std::filesystem::path &folder);

// Called at each named step of a move with the step's name, on the moving
// thread. Empty (the default) in the application.
using StepObserver = std::function<void(std::string_view step)>;
void setStepObserver(StepObserver observer);
void step(std::string_view name);

} // namespace PastMove
