#pragma once
// What the process freed but its allocator holds on to for later use (glibc
// keeps the free pages of every thread's arena) goes back to the system.
// Callable from any thread; it walks the arenas, so call it after bursts of
// work, not in them.
namespace platform::Memory {

void returnFreed();

} // namespace platform::Memory
