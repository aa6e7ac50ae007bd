#include "app/review/core/ReaderWarmer.h"

#include "app/review/core/EngineDataSchemeHandler.h"
#include "app/review/core/PDFSchemeHandler.h"
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"
#include "app/support/Stats.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace ReaderWarmer {

namespace {

struct State {
    std::shared_ptr<platform::WebView> spare;
    platform::Timer primeTimer;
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
    s.spare->setNavigationPolicy({});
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
                                               [] { prime(); });
}

void prime() {
    State& s = state();
    if (!enabled() || s.spare || !memoryIsComfortable())
        return;
    auto factory = reviewWCHost().webViews;
    if (!factory)
        return; // the application cannot make web views yet
    std::string pdf = warmPDFPath();
    auto address = readerURL(pdf, "");
    if (!address)
        return;
    platform::WebViewConfig config = ReviewWC::makeConfig();
    if (auto handler = std::dynamic_pointer_cast<PDFSchemeHandler>(config.handlerFor(PDFSchemeHandler::scheme)))
        handler->documents()->allow(pdf);
    auto web = factory->makeWebView(config);
    if (!web)
        return;
    web->setSize(1340, 900);
    web->setNavigationPolicy([](const platform::NavigationAction& action) {
        return spareMayLoad(action.url) ? platform::NavigationPolicy::allow
                                        : platform::NavigationPolicy::cancel;
    });
    web->loadUrl(ReviewWC::webAddress(*address));
    s.spare = std::move(web);
}

std::shared_ptr<platform::WebView> take() {
    State& s = state();
    if (!s.spare)
        return nullptr;
    auto web = std::move(s.spare);
    s.spare.reset();
    web->setNavigationPolicy({});
    Stats::record("reader.warm_adopted");
    schedulePrime(1.5);
    return web;
}

void drop(const std::string& reason) { release(reason); }

void memoryPressure() { release("memory pressure"); }

std::shared_ptr<platform::WebView> spare() { return state().spare; }

std::string warmPDFPath() {
    fs::path path = platform::Paths::supportDir() / "warm.pdf";
    std::error_code ec;
    if (fs::exists(path, ec))
        return path.string();
    platform::Paths::makePrivateFolder(path.parent_path());
    (void)platform::FileIO::writeAtomic(path, kWarmPDF, 0600);
    return path.string();
}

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
    s.listening = false;
    s.hooks = Hooks();
}

} // namespace ReaderWarmer
