#include "app/support/QmrTiming.h"

#include "app/support/ReaderLog.h"
#include "platform/Bundle.h"
#include "platform/ByteCount.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <sstream>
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

const std::string& stamp() {
    static const std::string s = "v" + platform::Bundle::shortVersion() + ", " + model();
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

double processStartTime() {
    // Field 22 of /proc/self/stat is the start in clock ticks after boot; the
    // boot time is "btime" in /proc/stat.
    auto stat = platform::FileIO::read("/proc/self/stat");
    auto sys = platform::FileIO::read("/proc/stat");
    if (!stat || !sys) return -1;
    auto close = stat->rfind(')'); // the command name may hold spaces
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat->substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) startTicks = std::stoull(field);
    auto at = sys->find("\nbtime ");
    if (at == std::string::npos || startTicks == 0) return -1;
    double boot = std::stod(sys->substr(at + 7));
    long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return -1;
    return boot + static_cast<double>(startTicks) / static_cast<double>(ticks);
}

std::string launchReadyLine(long long ms) {
    std::string n = std::to_string(ms);
    return "timing: launch-to-ready " + n + " ms (process start to the first main-loop turn after launch, " +
           stamp() + ") launch_ready_ms=" + n + " " + keys();
}

void logLaunchReady() {
    double start = processStartTime();
    if (start < 0) {
        qmrReaderLog("timing: launch-to-ready NOT MEASURED (no process start time)");
        return;
    }
    double now = platform::secondsSince1970(platform::Dispatch::clock().wallNow());
    qmrReaderLog(launchReadyLine(std::llround((now - start) * 1000.0)));
}

} // namespace QmrTiming
