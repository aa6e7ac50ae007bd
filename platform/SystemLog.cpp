/*
 * Flattens each message to one line, hands it to syslog and, when echo is on, copies the same line
 * to standard error. The echo choice is one atomic shared by write and setEcho: the environment is
 * consulted at the first write, unless setEcho has decided before.
 */
#include "platform/SystemLog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>

namespace platform::SystemLog {
namespace {
std::atomic<int> gEcho{-1}; // -1: not decided yet, read the environment

bool echo() {
    int e = gEcho.load();
    if (e < 0) {
        const char* v = std::getenv("QMR_LOG_STDERR");
        e = (v && std::strcmp(v, "1") == 0) ? 1 : 0;
        gEcho = e;
    }
    return e == 1;
}
} // namespace

void write(std::string_view message) {
    static const bool opened = [] {
        openlog("quillmar", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    // One event, one line: text from outside cannot forge a line of its own.
    std::string text = oneLine(message);
    // The text is an argument, not the format, so a percent sign in it is not read as a
    // conversion.
    syslog(LOG_INFO, "%s", text.c_str());
    if (echo()) {
        text.push_back('\n');
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
}

void setEcho(bool on) { gEcho = on ? 1 : 0; }

std::string oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Tested before the lone CR, so "a\r\nb" gives one space, not two.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out.push_back(' ');
            ++i;
        } else if (c == '\r' || c == '\n' || c == '\v' || c == '\f') {
            out.push_back(' ');
        } else if (text.compare(i, 2, "\xC2\x85") == 0) {
            out.push_back(' ');
            ++i;
        } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out.push_back(' ');
            // The loop's own ++i steps over the third byte.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace platform::SystemLog
