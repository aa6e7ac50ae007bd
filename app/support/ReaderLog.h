#pragma once
// The reader log: the application's one diagnostic text log, reader.log in the
// product's log folder. Each file line is the local time "yyyy-MM-dd HH:mm:ss",
// a space and the message; the system log gets "[qmr] " and the message.
#include <string_view>

// Appends one message, its line breaks (SystemLog::oneLine's) made blanks. Callable from any
// thread; never reports a failure (a line that cannot reach the file still reaches the system log).
// Each line is written with one append, so lines from different threads never interleave.
void qmrReaderLog(std::string_view message);
