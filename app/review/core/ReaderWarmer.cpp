#include "app/review/core/ReaderWarmer.h"

#include "app/review/core/EngineDataSchemeHandler.h"
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/Dispatch.h"
#include "platform/SystemLog.h"

#include <cstdlib>
#include <fstream>

namespace ReaderWarmer {

namespace {

struct State {
    std::shared_ptr<platform::WebView> spare;
    // The spare's page has finished loading.
    bool spareLoaded = false;
    // The spare just taken, while its page is ready to be handed a document.
    std::weak_ptr<platform::WebView> readyPage;
    platform::Timer primeTimer;
    // Until when a document's page 1 may still be on its way; a warm-up that
    // came due meanwhile waits for it.
    std::optional<platform::MonoTime> openingUntil;
    bool primeWaits = false;
    bool listening = false;
    Hooks hooks;
};

State& state() {
    static State s;
    return s;
}

std::optional<int> meminfoLevel() {
    std::ifstream in("/proc/meminfo");
    long long total = -1, available = -1;
    std::string key;
    long long value;
    std::string unit;
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemTotal:")
            total = value;
        else if (key == "MemAvailable:")
            available = value;
    }
    if (total <= 0 || available < 0)
        return std::nullopt;
    if (available * 20 < total)
        return 4;
    if (available * 10 < total)
        return 2;
    return 1;
}

void release(const std::string& reason) {
    State& s = state();
    if (!s.spare)
        return;
    platform::SystemLog::write("[qmr] warm reader released (" + reason + ")");
    qmrReaderLog("warm spare released (" + reason + ")");
    s.spare->setNavigationPolicy({});
    s.spare->setLoadFinishedHandler({});
    s.spare.reset();
}

} // namespace

bool enabled() {
    const char* value = std::getenv("QMR_NO_WARM");
    return !(value && std::string(value) == "1");
}

std::optional<int> pressureLevel() {
    const Hooks& hooks = state().hooks;
    return hooks.level ? hooks.level() : meminfoLevel();
}

bool memoryIsComfortable() { return pressureLevel() == 1; }

namespace {

// The warm-up's timer: builds the spare now, or once the document on its way
// has been drawn (documentPainted), or when the wait for it runs out.
void primeWhenNoDocumentIsOpening() {
    State& s = state();
    const auto now = platform::Dispatch::clock().now();
    if (s.openingUntil && now < *s.openingUntil) {
        s.primeWaits = true;
        s.primeTimer.cancel();
        s.primeTimer = platform::Dispatch::oneShot(platform::Dispatch::main(), *s.openingUntil - now,
                                                   [] { primeWhenNoDocumentIsOpening(); });
        return;
    }
    s.openingUntil.reset();
    s.primeWaits = false;
    prime();
}

} // namespace

void schedulePrime(double seconds) {
    if (!enabled())
        return;
    State& s = state();
    if (!s.listening) {
        s.listening = true;
        if (s.hooks.listen)
            s.hooks.listen([] { memoryPressure(); });
    }
    s.primeTimer.cancel();
    s.primeTimer = platform::Dispatch::oneShot(platform::Dispatch::main(), platform::seconds(seconds),
                                               [] { primeWhenNoDocumentIsOpening(); });
}

void prime() {
    State& s = state();
    if (!enabled() || s.spare || !memoryIsComfortable())
        return;

    auto factory = reviewWCHost().webViews;
    if (!factory)
        return; // the application cannot make web views yet
    auto address = spareReaderURL();
    if (!address)
        return;
    auto web = factory->makeWebView(ReviewWC::makeConfig());
    if (!web)
        return;
    web->setSize(1340, 900);
    web->setNavigationPolicy([](const platform::NavigationAction& action) {
        return spareMayLoad(action.url) ? platform::NavigationPolicy::allow
                                        : platform::NavigationPolicy::cancel;
    });
    // The page's messages go to the window that adopts it (under this name,
    // ReviewWC::init); a page has the name only if it was there when the
    // page loaded. Until then nobody listens.
    web->setScriptMessageHandler("quillmar", [](const platform::ScriptMessage &) {});
    web->setLoadFinishedHandler([page = web.get()](const std::string &) {
        if (state().spare.get() == page && !state().spareLoaded) {
            state().spareLoaded = true;
            qmrReaderLog("warm spare ready");
        }
    });
    web->loadUrl(ReviewWC::webAddress(*address));
    s.spare = std::move(web);
    s.spareLoaded = false;
}

void documentOpening() {
    state().openingUntil = platform::Dispatch::clock().now() + platform::seconds(kOpeningWaitSeconds);
}

void documentPainted() {
    State& s = state();
    s.openingUntil.reset();
    if (s.primeWaits)
        schedulePrime(0);
}

std::shared_ptr<platform::WebView> take() {
    State& s = state();
    if (!s.spare)
        return nullptr;
    auto web = std::move(s.spare);
    s.spare.reset();
    web->setNavigationPolicy({});
    web->setLoadFinishedHandler({});
    // Ready only until the main loop turns: by then a load the window started
    // may have reached the page.
    if (s.spareLoaded) {
        s.readyPage = web;
        platform::Dispatch::main()->async([] { state().readyPage.reset(); });
    }
    Stats::record("reader.warm_adopted");
    schedulePrime(1.5);
    return web;
}

bool pageIsReady(const platform::WebView &web) {
    return state().readyPage.lock().get() == &web;
}

bool claimReadyPage(const platform::WebView &web) {
    if (!pageIsReady(web))
        return false;
    state().readyPage.reset();
    return true;
}

void drop(const std::string& reason) { release(reason); }

void memoryPressure() { release("memory pressure"); }

std::shared_ptr<platform::WebView> spare() { return state().spare; }

bool spareMayLoad(const std::string& url) {
    if (url.rfind(EngineDataSchemeHandler::pageBase, 0) == 0)
        return true;
    auto colon = url.find(':');
    if (colon == std::string::npos)
        return false;
    std::string scheme = url.substr(0, colon);
    for (auto& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "file";
}

void setHooks(Hooks hooks) { state().hooks = std::move(hooks); }

void resetForTests() {
    State& s = state();
    s.primeTimer.cancel();
    s.primeTimer = platform::Timer();
    s.spare.reset();
    s.spareLoaded = false;
    s.readyPage.reset();
    s.openingUntil.reset();
    s.primeWaits = false;
    s.listening = false;
    s.hooks = Hooks();
}

} // namespace ReaderWarmer
