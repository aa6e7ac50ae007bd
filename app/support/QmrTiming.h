#pragma once
// The shared pieces of "timing: " lines in the reader log. A timing line names
// the measure, gives milliseconds and " ms", a parenthesised explanation ending
// with stamp(), then key=value pairs ending with keys().
#include <string>

namespace QmrTiming {

// The machine's model: the DMI product name, else the device-tree model, with
// white space made "_" so it stays one token in key=value pairs; empty when
// neither can be read. Computed once per process.
const std::string& model();
// "v" + short version + ", " + model().
const std::string& stamp();
// "build=" + build number + " model=" + model().
const std::string& keys();

// The file's size in the file style of byte counts ("1.2 MB"), or "size unknown".
std::string size(const std::string& path);
// "size_bytes=" and the byte count, or "size_bytes=unknown".
std::string bytes(const std::string& path);

// Logs the launch-to-ready line, measured from the process's start time; when
// that cannot be read, the NOT MEASURED line instead. Call once, on the main
// thread, on the first main-loop turn after launch.
void logLaunchReady();

// The line logLaunchReady writes for a measured time (kept apart for tests).
std::string launchReadyLine(long long ms);
// This process's start time in seconds since 1970, or a negative number.
double processStartTime();

} // namespace QmrTiming
