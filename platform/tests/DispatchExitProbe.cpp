// Ends the process while a pool job is inside a call on the process's
// dispatcher, the way a background scan asks for the main queue just as the
// program exits. Exit status 0 when the dispatcher was not ended on the pool
// worker; 3 when it was (the worker would tear down its own pool while the
// process ends), 4 when the job never came back.
#include "platform/Dispatch.h"
#include "platform/tests/GatedDispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <unistd.h>

namespace {

std::thread::id gMainThread;
qmtest::GatedDispatcher* gGate = nullptr;
// Not static objects: their destructors would run before the check below.
platform::Semaphore* gJobDone = new platform::Semaphore(0);

void endedBy(std::thread::id thread) {
    if (thread == gMainThread) return;
    static const char note[] = "the dispatcher was ended on a pool worker while the process ended\n";
    if (::write(STDERR_FILENO, note, sizeof note - 1) < 0) _exit(3);
    _exit(3);
}

// Runs after every static destructor of the program: registered before any
// of them was constructed. Only then does the job leave its call.
void afterStaticDestructors() {
    gGate->release.signal();
    _exit(gJobDone->wait(std::chrono::seconds(10)) ? 0 : 4);
}

__attribute__((constructor(101))) void registerFirst() { std::atexit(afterStaticDestructors); }

} // namespace

int main() {
    gMainThread = std::this_thread::get_id();
    auto gate = std::make_shared<qmtest::GatedDispatcher>(endedBy);
    gGate = gate.get();
    platform::Dispatch::install(gate);
    gate.reset(); // the process holds it now, as when it is made on first use
    gGate->holdNextMainCall = true;
    platform::Dispatch::global(platform::QoS::Utility)->async([] {
        platform::Dispatch::main();
        gJobDone->signal();
    });
    if (!gGate->inside.wait(std::chrono::seconds(10))) return 5;
    std::exit(0);
}
