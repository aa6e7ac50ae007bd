#pragma once
// The shared pieces of "timing: " lines in the reader log. A timing line names
// the measure, gives milliseconds and " ms", a parenthesised explanation ending
// with stamp(), then key=value pairs ending with keys().
#include <optional>
#include <string>

namespace QmrTiming {

// The machine's model: the DMI product name, else the device-tree model, with
// white space made "_" so it stays one token in key=value pairs; empty when
// neither can be read. Computed once per process.
const std::string& model();
// "v" + short version, then ", " + model() when there is a model.
const std::string& stamp();
// The stamp of a version and a model ("v1.0.0, Model" or "v1.0.0").
std::string stampOf(const std::string& version, const std::string& model);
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
// The age in seconds of the process whose /proc/PID/stat text is given, at
// bootClockNow seconds after boot (CLOCK_BOOTTIME); none when the text has no
// start field or the start lies after bootClockNow.
std::optional<double> processAgeOf(const std::string& stat, double bootClockNow, long ticksPerSecond);
// The age of a process (this one when pid is 0), to the clock tick; none when
// /proc cannot be read.
std::optional<double> processAge(int pid = 0);
// A process's start time in seconds since 1970 (this one when pid is 0), or a
// negative number.
double processStartTime(int pid = 0);

} // namespace QmrTiming
