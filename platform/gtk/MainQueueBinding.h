#pragma once
// Runs the Dispatch main queue from the GLib main loop that GTK runs: every
// job posted to the main queue (from any thread) schedules one drain on the
// default main context, so main-queue work and GTK events share one thread.
namespace platform::gtk {

// Binds the main queue of the installed dispatcher to the default GLib main
// context and drains what is already queued. Returns false (and binds nothing)
// when the installed dispatcher is not the threaded one, as in tests that use
// the manual dispatcher. Call on the main thread.
bool bindMainQueue();
// Restores the main queue's own waker; later jobs wait for a drain by RunLoop.
void unbindMainQueue();

} // namespace platform::gtk
