/*
 * Turns activation events from the window layer into reader-log lines that carry the calling
 * stack. Once installed, the observer passes an event to a function that picks a message or
 * nothing, and a message is then written with the stack as text. That text is made in two steps:
 * raw addresses become one line per frame, then the lines are cut and joined. The first step skips
 * its own frame and the second drops two more, so the depth of the calls in between matters.
 */
#include "app/support/QmrActivationTrace.h"

#include "app/support/ReaderLog.h"
#include "app/support/StallSymbols.h"
#include "platform/Dispatch.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <execinfo.h>
#include <sstream>

namespace QmrActivationTrace {
namespace {

std::atomic<bool> gInstalled{false};

constexpr size_t kDropped = 2;
constexpr size_t kKept = 16;

void onActivation(const platform::activation::Event& event) {
    using platform::activation::Call;
    // The active state is asked for only where it decides, and only on the main thread.
    bool active = false;
    if (event.call == Call::MakeKeyAndOrderFront && platform::Dispatch::main()->isCurrent())
        active = platform::activation::applicationIsActive();
    if (auto message = messageFor(event, active)) note(*message);
}

} // namespace

std::optional<std::string> messageFor(const platform::activation::Event& event, bool appActive) {
    using platform::activation::Call;
    switch (event.call) {
    case Call::AppActivate:
        return std::string("NSApp.activate(ignoringOtherApps: ") + (event.ignoringOtherApps ? "true" : "false") +
               ")";
    case Call::AppActivateNoArgs:
        return std::string("NSApp.activate()");
    case Call::AppUnhide:
        return std::string("NSApp.unhide");
    case Call::MakeKeyAndOrderFront:
        if (appActive) return std::nullopt;
        return std::string("makeKeyAndOrderFront while inactive");
    case Call::OrderFrontRegardless:
        return std::string("orderFrontRegardless");
    case Call::RunningAppActivate:
        return "NSRunningApplication.activate(options: " + std::to_string(event.options) + ")";
    case Call::WillBecomeActive:
        return std::string("WILL BECOME ACTIVE");
    case Call::DidBecomeActive:
    case Call::WindowBecameKey:
        return std::nullopt; // reports after the fact: the call that caused them was noted
    }
    // Reached only by a value outside the listed cases, which is then not noted.
    return std::nullopt;
}

std::string stackText(const std::vector<std::string>& frameLines) {
    std::string out;
    // With 30 lines given, indexes 2 to 17 are used; with two or fewer the result is empty.
    for (size_t i = kDropped; i < frameLines.size() && i < kDropped + kKept; ++i) {
        std::istringstream pieces(frameLines[i]);
        std::vector<std::string> words;
        for (std::string w; pieces >> w;) words.push_back(w);
        std::string frame;
        // Words 0 to 2 are frame number, image and address, so "2   app   0x00000000004011d6 run()
        // + 22" becomes "run() + 22". The count holds only while the image name is a single word.
        for (size_t k = 3; k < words.size(); ++k) {
            if (!frame.empty()) frame += ' ';
            frame += words[k];
        }
        if (!out.empty()) out += " <- ";
        out += frame;
    }
    return out;
}

// Must stay out of line: the loop below skips frame 0 as this function's own, and inlining would
// make it skip the caller instead.
[[gnu::noinline]] std::vector<std::string> callStackLines() {
    // Room for 2 + 16 + 2 = 20 addresses: this function's frame, the 18 that stackText walks over,
    // and one to spare.
    void* addresses[kDropped + kKept + 2];
    int n = backtrace(addresses, static_cast<int>(std::size(addresses)));
    std::vector<std::string> lines;
    // Frame 0 is this function: the caller's stack starts at frame 1.
    for (int i = 1; i < n; ++i) {
        auto address = reinterpret_cast<std::uintptr_t>(addresses[i]);
        // Return addresses point past the call; look up the call itself.
        std::uintptr_t looked = address - 1;
        auto hit = StallSymbols::lookupLoaded(looked);
        std::string image = hit ? StallSymbols::imageName(hit->imagePath) : "???";
        char addr[32];
        std::snprintf(addr, sizeof addr, "0x%016lx", static_cast<unsigned long>(address));
        std::string symbol;
        if (hit && !hit->symbol.empty()) {
            void* start = nullptr;
            Dl_info info{};
            if (dladdr(reinterpret_cast<void*>(looked), &info) != 0) start = info.dli_saddr;
            // Counted from the return address, not from the looked-up one; 0 when dladdr gives no
            // symbol start.
            std::uintptr_t offset = start ? address - reinterpret_cast<std::uintptr_t>(start) : 0;
            symbol = StallSymbols::demangle(hit->symbol) + " + " + std::to_string(offset);
        } else {
            // No symbol: the image and the offset into it, as the ledger writes frames.
            char off[32];
            std::snprintf(off, sizeof off, "0x%lx", static_cast<unsigned long>(hit ? looked - hit->base : looked));
            symbol = hit ? image + "+" + off : std::string(off);
        }
        lines.push_back(std::to_string(i - 1) + "   " + image + "   " + addr + " " + symbol);
    }
    return lines;
}

// Needs a frame of its own, since stackText drops two lines and counts on note being the first of
// them.
[[gnu::noinline]] void note(const std::string& what) {
    std::string stack = stackText(callStackLines());
    std::string activity = platform::Dispatch::main()->isCurrent()
                               ? (platform::activation::applicationIsActive() ? "true" : "false")
                               : "off main thread";
    qmrReaderLog("activation trace: " + what + " (active: " + activity + "); stack: " + stack);
}

void installIfAsked() {
    const char* asked = std::getenv("QMR_TRACE_ACTIVATION");
    if (!asked || std::string(asked) != "1") return;
    // exchange hands back the old value, so of several callers only the first sees false and goes
    // on to set the observer.
    if (gInstalled.exchange(true)) return;
    // Every hooked call, the will-become-active notice included, passes the one hook point.
    platform::activation::setObserver(onActivation);
    qmrReaderLog("activation trace: on");
}

bool installed() { return gInstalled.load(); }

} // namespace QmrActivationTrace
