#pragma once
// The system log: syslog(3) under the identity "quillmar", and standard error
// as well when echo is on (QMR_LOG_STDERR=1, or setEcho(true)).
#include <string>
#include <string_view>

namespace platform::SystemLog {

// Writes one message at informational priority, as one line (oneLine). Callable
// from any thread.
void write(std::string_view message);
void setEcho(bool echo);

// The text with every line break (CR, LF, CR LF, vertical tab, form feed,
// U+0085, U+2028, U+2029) replaced by one space, so text from outside (a page,
// a file name) keeps one event on one log line.
std::string oneLine(std::string_view text);

} // namespace platform::SystemLog
