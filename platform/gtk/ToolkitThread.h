#pragma once
// Work for the thread that runs the toolkit and the web engine, handed over
// from any thread through the default GLib main context.
#include <functional>
#include <thread>

namespace platform::gtk {

// Runs `job` on `owner`, the thread that iterates the default main context:
// at once when called there, else from that context's next iteration. Never
// on the calling thread otherwise, even while `owner` is between iterations
// (a test pumping between sleeps, a process winding down) and the context is
// free for the taking.
void runOnToolkitThread(std::thread::id owner, std::function<void()> job);

} // namespace platform::gtk
