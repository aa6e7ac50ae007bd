#pragma once
// The reader warmer: at most one hidden reader web view (the spare), already
// running the reader page without a document (pdf.js loaded, its worker
// started), that the next review window adopts instead of building its own.
// A document opened into it straight away is handed to that page rather than
// loaded anew (ReviewWC::loadReader). Each adoption schedules the next spare
// 1.5 s later; memory pressure throws the spare away. QMR_NO_WARM=1 turns
// warming off for the whole run. A spare is not built while a document's page
// 1 is on its way to the screen: its page and worker would take the
// processors from the page a person is waiting for.
//
// Main thread only: the prime timer runs on the main queue and pressure
// events are delivered there.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class WebView;
}

namespace ReaderWarmer {

// False exactly when QMR_NO_WARM is "1" (read at every call).
bool enabled();

// The memory-pressure level: 1 normal, 2 warning, 4 critical; none when it
// cannot be read. Default: from /proc/meminfo (under 10 % of memory available
// is a warning, under 5 % critical).
std::optional<int> pressureLevel();
// True only when the level reads as normal.
bool memoryIsComfortable();

// Replaces a pending warm-up with one `seconds` from now. Does nothing when
// warming is off. The first call starts listening for memory pressure. While
// a document is opening (documentOpening) the warm-up waits for its first
// paint (documentPainted), kOpeningWaitSeconds at most.
void schedulePrime(double seconds);
// Builds the spare now, unless warming is off, a spare exists, memory is not
// comfortable, or the application cannot make web views yet.
void prime();
// A review window began loading a document.
void documentOpening();
// pdf.js drew that document's page 1: a warm-up waiting for it starts now.
void documentPainted();
constexpr double kOpeningWaitSeconds = 10;
// Hands the spare over (once) and schedules the next warm-up; none without one.
std::shared_ptr<platform::WebView> take();
// Whether `web` is the view `take` handed over in this turn of the main loop
// and its page had finished loading: the spare's own page shows, ready to be
// handed a document (the window loads nothing else into it meanwhile).
bool pageIsReady(const platform::WebView &web);
// The same, once: the page is being handed a document. False afterwards.
bool claimReadyPage(const platform::WebView &web);
// Throws the spare away with a reason for the system log; nothing without one.
void drop(const std::string& reason);
// What the pressure source does on a warning or critical event.
void memoryPressure();
// The spare waiting now, if any (the changed-document broadcast reaches it too).
std::shared_ptr<platform::WebView> spare();

// The spare's navigation policy: file pages and the reader page through the
// engine scheme load; everything else (commands, the network, requests
// without an address) is cancelled.
bool spareMayLoad(const std::string& url);

// Hooks of the platform around the warmer (tests and the GTK layer).
struct Hooks {
    // The pressure level reader; default pressureLevel's /proc reading.
    std::function<std::optional<int>()> level;
    // Starts delivering pressure events (warning or critical) to the given
    // function on the main queue; called once. Default: nothing to listen to.
    std::function<void(std::function<void()>)> listen;
};
void setHooks(Hooks hooks);
// Forgets the spare, the timer, the pressure source and the hooks.
void resetForTests();

} // namespace ReaderWarmer
