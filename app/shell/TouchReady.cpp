/*
 * Keeps the process-wide touch settings and turns log lines into appends to touch.log. log
 * throttles a line by its first word and stamps it on the calling thread, then hands it to the
 * queue from writer, where append does the file work. Settings and throttle map have no lock and
 * belong to the main thread.
 */
#include "app/shell/TouchReady.h"

#include "app/support/FailureRecords.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/text/Utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>

namespace fs = std::filesystem;

namespace TouchReady {

bool installed = false;
std::string appName = "App";
double longPressSeconds = 0.5;
double slop = 8.0;
bool longPressMenus = true;
bool dragScroll = true;

namespace {

constexpr std::uintmax_t kLogLimit = 512000;

std::map<std::string, platform::MonoTime>& lastLines() {
    static std::map<std::string, platform::MonoTime> lines;
    return lines;
}

// The one writer of touch.log (one per dispatcher: tests install their own).
platform::QueueRef writer() {
    // The queue is cached with the address of the dispatcher that made it, so a newly installed
    // dispatcher gets a queue of its own.
    static platform::Dispatcher* owner = nullptr;
    static platform::QueueRef queue;
    if (!queue || owner != &platform::Dispatch::current()) {
        owner = &platform::Dispatch::current();
        queue = platform::Dispatch::serial("touch.log");
    }
    return queue;
}

void append(const fs::path& file, const std::string& text) {
    std::error_code ec;
    platform::Paths::makePrivateFolder(file.parent_path());
    // Checked before the write, so the file can end one line over the limit: at 511990 bytes a
    // 60-byte line still goes in, and the next append starts anew.
    if (fs::exists(file, ec) && fs::file_size(file, ec) > kLogLimit) fs::remove(file, ec);
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const char* at = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, at, left);
        if (n <= 0) break;
        at += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

} // namespace

bool install(const std::string& app, bool menus, bool scroll) {
    if (installed) return false;
    installed = true;
    appName = app;
    longPressMenus = menus;
    dragScroll = scroll;
    // Comes after appName is set, because logPath reads it.
    log("touch.install app=" + sanitize(app) + " longPress=" + (menus ? "true" : "false") +
        " dragScroll=" + (scroll ? "true" : "false"));
    return true;
}

std::string sanitize(const std::string& text) { return platform::text::keepAlphanumeric(text, "_-", 48); }

fs::path logPath() {
    // The product's own logs folder is stateHome()/Quillmar/logs; another
    // name gets the same shape beside it.
    const std::string name = sanitize(appName);
    return platform::Paths::stateHome() / (name.empty() ? "App" : name) / "logs" / "touch.log";
}

void log(const std::string& line) {
    const std::string key = line.substr(0, line.find(' '));
    const platform::MonoTime now = platform::Dispatch::clock().now();
    auto& last = lastLines();
    if (key == "touch.scroll" || key == "touch.drag") {
        auto it = last.find(key);
        // Returns before the stamp is renewed, so the second runs from the last written line:
        // written at 10.0, dropped at 10.6, written at 11.0.
        if (it != last.end() && now - it->second < platform::seconds(1.0)) return;
    }
    last[key] = now;
    std::string text = FailureRecords::iso(platform::Dispatch::clock().wallNow()) + " " + line + "\n";
    // The path is worked out now, not in the job, so the background queue never reads appName.
    writer()->async([file = logPath(), text] { append(file, text); });
}

void resetForTesting() {
    installed = false;
    appName = "App";
    longPressMenus = true;
    dragScroll = true;
    lastLines().clear();
}

} // namespace TouchReady
