#include "app/support/QmrTiming.h"

#include "app/support/ReaderLog.h"
#include "platform/Bundle.h"
#include "platform/ByteCount.h"
#include "platform/FileIO.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <time.h>
#include <unistd.h>

namespace QmrTiming {
namespace {

std::string readModel() {
    for (const char* source : {"/sys/class/dmi/id/product_name", "/proc/device-tree/model"}) {
        auto text = platform::FileIO::read(source);
        if (!text) continue;
        std::string out;
        for (char c : *text) {
            if (c == '\0') break;
            out.push_back(std::isspace(static_cast<unsigned char>(c)) ? '_' : c);
        }
        while (!out.empty() && out.back() == '_') out.pop_back();
        while (!out.empty() && out.front() == '_') out.erase(out.begin());
        if (!out.empty()) return out;
    }
    return {};
}

std::optional<std::uintmax_t> fileSize(const std::string& path) {
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return n;
}

} // namespace

const std::string& model() {
    static const std::string m = readModel();
    return m;
}

std::string stampOf(const std::string& version, const std::string& model) {
    return "v" + version + (model.empty() ? "" : ", " + model);
}

const std::string& stamp() {
    static const std::string s = stampOf(platform::Bundle::shortVersion(), model());
    return s;
}

const std::string& keys() {
    static const std::string k = "build=" + platform::Bundle::buildNumber() + " model=" + model();
    return k;
}

std::string size(const std::string& path) {
    auto n = fileSize(path);
    return n ? platform::formatByteCountFile(*n) : "size unknown";
}

std::string bytes(const std::string& path) {
    auto n = fileSize(path);
    return n ? "size_bytes=" + std::to_string(*n) : "size_bytes=unknown";
}

std::optional<double> processAgeOf(const std::string& stat, double bootClockNow, long ticksPerSecond) {
    // Field 22 is the start in clock ticks after boot. The command name
    // (field 2) may hold spaces and parentheses: fields resume after the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos || ticksPerSecond <= 0) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    int index = 2;
    while (index < 22 && fields >> field) ++index;
    unsigned long long ticks = 0;
    const char* end = field.data() + field.size();
    if (index != 22) return std::nullopt;
    auto parsed = std::from_chars(field.data(), end, ticks);
    if (field.empty() || parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
    double started = static_cast<double>(ticks) / static_cast<double>(ticksPerSecond);
    if (started > bootClockNow) return std::nullopt;
    return bootClockNow - started;
}

namespace {

std::optional<std::string> statOf(int pid) {
    return platform::FileIO::read(pid > 0 ? "/proc/" + std::to_string(pid) + "/stat" : "/proc/self/stat");
}

// Seconds since boot on the clock that keeps running through suspend, the
// clock of the start ticks.
std::optional<double> bootClockNow() {
    timespec boot{};
    if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return std::nullopt;
    return static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9;
}

} // namespace

std::optional<double> processAge(int pid) {
    // (The boot time in /proc/stat has whole seconds only: a start time built
    // on it is off by the same fraction of a second all through one boot.)
    auto stat = statOf(pid);
    auto now = bootClockNow();
    if (!stat || !now) return std::nullopt;
    return processAgeOf(*stat, *now, sysconf(_SC_CLK_TCK));
}

double processStartTime(int pid) {
    auto stat = statOf(pid);
    // The two clocks read back to back; the system clock itself, not a
    // dispatcher's (which tests may run in virtual time).
    auto wall = std::chrono::system_clock::now().time_since_epoch();
    auto boot = bootClockNow();
    if (!stat || !boot) return -1;
    auto age = processAgeOf(*stat, *boot, sysconf(_SC_CLK_TCK));
    if (!age) return -1;
    return std::chrono::duration<double>(wall).count() - *age;
}

std::string launchReadyLine(long long ms) {
    std::string n = std::to_string(ms);
    return "timing: launch-to-ready " + n + " ms (process start to the first main-loop turn after launch, " +
           stamp() + ") launch_ready_ms=" + n + " " + keys();
}

void logLaunchReady() {
    auto age = processAge();
    if (!age) {
        qmrReaderLog("timing: launch-to-ready NOT MEASURED (no process start time)");
        return;
    }
    qmrReaderLog(launchReadyLine(std::llround(*age * 1000.0)));
}

} // namespace QmrTiming
