#pragma once
// Launch-mode probes the entry runs itself. Each prints one line per check
// on standard output ("ok" and three blanks, or "FAIL" and one blank, then
// what was checked) and answers the exit status: 0 when every check passed.
#include <functional>
#include <string>

namespace EntryProbes {

// "--selftest-finder-read": deciding whether a handed-over path can be read
// answers at once for an ordinary file, a named pipe, a link to a pipe and a
// missing path. A check that takes longer than 2 s fails; its call is left
// to finish on its own.
int finderRead();

// "--selftest-account-isolation": six environments, three that must be kept
// off the user's account and three that must reach it.
int accountIsolation();

// One check of the finder-read probe: `canRead` on `path` off the main
// thread, waiting at most `limit` seconds; prints the line and counts a
// failure. Exposed so the time-out can be shown with a call that hangs.
void timed(const std::function<bool(const std::string&)>& canRead, const std::string& path,
           const std::string& label, int& failures, double limit = 2.0);

} // namespace EntryProbes
