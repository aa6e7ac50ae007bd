#pragma once
// The main loop of command-line tools: the main thread runs jobs posted to the
// main queue until stop() is called. The application uses the window system's
// loop instead (it drains the main queue through a waker).
#include "platform/Clock.h"

namespace platform::RunLoop {

// Runs main-queue jobs on the calling (main) thread until stop().
void run();
// Runs main-queue jobs until stop() or until `limit` has passed; returns true
// when stopped, false on time-out.
bool runFor(Duration limit);
// Ends run() or runFor() after the job that is running; callable from any thread.
void stop();

} // namespace platform::RunLoop
