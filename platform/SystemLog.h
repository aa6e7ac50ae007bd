#pragma once
// The system log: syslog(3) under the identity "quillmar", and standard error
// as well when echo is on (QMR_LOG_STDERR=1, or setEcho(true)).
#include <string_view>

namespace platform::SystemLog {

// Writes one message at informational priority. Callable from any thread.
void write(std::string_view message);
void setEcho(bool echo);

} // namespace platform::SystemLog
