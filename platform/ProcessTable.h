#pragma once
// The running processes as /proc shows them: their ids in the order the
// kernel lists them, the program each one runs and its owner. Every reading
// is a snapshot; a process may end between two calls, which then answer none.
// Any thread.
#include <optional>
#include <string>
#include <vector>

namespace platform::ProcessTable {

// Process ids in /proc's own order; none when /proc cannot be listed or lists
// nothing.
std::optional<std::vector<int>> pids();

// The target of the process's exe link as the kernel gives it: an absolute
// path with links resolved, ending in " (deleted)" once the program file was
// removed or replaced. None for a process that is gone or not ours to read.
std::optional<std::string> executableLink(int pid);

// The program a process runs; none when unreadable or deleted (the deleted
// file can no longer be named).
std::optional<std::string> executable(int pid);

// True when a link from executableLink names a deleted program.
bool isDeletedLink(const std::string &link);

// The user id that owns the process; none when it is gone.
std::optional<unsigned> owner(int pid);

} // namespace platform::ProcessTable
