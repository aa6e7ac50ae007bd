/*
 * Renders the welcome page off screen for a launch mode and turns the result into a process
 * status. The rig has to be installed before the run, because the application object, the web view
 * and the event loop all come from it. The run reads its options, writes the page, loads it in the
 * rig's view and then turns the loop until the shot delegate's callback stores an outcome. That
 * outcome supplies both the printed text and the status.
 */
#include "app/shell/WelcomeShot.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/ShotDelegate.h"
#include "platform/Dispatch.h"
#include "platform/url/UrlComponents.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace WelcomeShot {

namespace {

Rig& rig() {
    static Rig shared;
    return shared;
}

// A following word that starts with "--" counts as a missing value, so "--welcome-shot --dark"
// yields nothing and the run ends with status 2.
std::optional<std::string> after(const std::vector<std::string>& args, const std::string& flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end() || it + 1 == args.end() || (it + 1)->rfind("--", 0) == 0) return std::nullopt;
    return *(it + 1);
}

bool has(const std::vector<std::string>& args, const std::string& word) {
    return std::find(args.begin(), args.end(), word) != args.end();
}

// "WxH" split at "x" with empty pieces dropped: exactly two numbers.
std::optional<std::pair<double, double>> size(const std::string& text) {
    // "1280x900" gives "1280" and "900"; a lone "1280" gives one piece and is refused.
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t x = text.find('x', start);
        std::string piece = text.substr(start, x == std::string::npos ? std::string::npos : x - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (x == std::string::npos) break;
        start = x + 1;
    }
    if (pieces.size() != 2) return std::nullopt;
    double values[2];
    for (int i = 0; i < 2; ++i) {
        char* end = nullptr;
        values[i] = std::strtod(pieces[i].c_str(), &end);
        // The whole piece must be consumed: "900p" stops at "p" and rejects the size.
        if (end == pieces[i].c_str() || *end != '\0') return std::nullopt;
    }
    return std::pair{values[0], values[1]};
}

} // namespace

Options parse(const std::vector<std::string>& args) {
    Options options;
    options.out = after(args, "--welcome-shot").value_or("");
    options.dark = has(args, "--dark");
    // The two words are looked up independently, so they need not be adjacent.
    options.wantTools = has(args, "--tab") && has(args, "tools");
    auto sizeArg = std::find(args.begin(), args.end(), "--size");
    if (sizeArg != args.end() && sizeArg + 1 != args.end()) {
        // A size that does not parse leaves the default 1280 by 900 in place.
        if (auto wh = size(*(sizeArg + 1))) std::tie(options.width, options.height) = *wh;
    }
    if (auto demo = after(args, "--demo")) options.demo = *demo;
    return options;
}

void setRig(Rig shared) { rig() = std::move(shared); }

int run(const std::vector<std::string>& args) {
    const Options options = parse(args);
    if (options.out.empty()) {
        std::fprintf(stderr, "--welcome-shot needs an output path\n");
        return 2;
    }
    const Rig& r = rig();
    if (!r.application || !r.makeView || !r.runLoop) {
        std::fprintf(stderr, "welcome-shot: load failed: this build cannot show web pages\n");
        return 1;
    }
    platform::Application& app = r.application();
    app.setActivationPolicy(platform::ActivationPolicy::accessory);
    // The page a normal launch shows, with the demo profile; this delegate
    // is not the application's.
    auto writer = std::make_shared<AppDelegate>(app, nullptr);
    const std::string page = writer->writeWelcomeFile(std::nullopt, options.demo);

    // Declared before the delegate, since the callback writes to it by reference and the loop's
    // end condition reads it.
    std::optional<ShotDelegate::Outcome> outcome;
    auto shot = std::make_shared<ShotDelegate>(options.out, options.wantTools, options.dark,
                                               [&outcome](const ShotDelegate::Outcome& o) { outcome = o; });
    std::shared_ptr<platform::WebView> view = r.makeView(options.width, options.height, options.dark);
    if (!view) {
        std::fprintf(stderr, "welcome-shot: load failed: no display to render on\n");
        return 1;
    }
    // Attached before loading starts, so the delegate is in place for the page's first events.
    shot->attach(*view);
    view->loadUrl(platform::fileURLForPath(page));
    // The timer holds only a weak reference, so a pending timeout does not keep the delegate
    // alive.
    std::weak_ptr<ShotDelegate> weak = shot;
    platform::Timer timeout = platform::Dispatch::oneShot(platform::Dispatch::main(), platform::seconds(30), [weak] {
        if (auto self = weak.lock()) self->fail("welcome-shot: timed out after 30s");
    });
    r.runLoop([&outcome] { return outcome.has_value(); });
    timeout.cancel();
    // Reading the outcome relies on the loop returning only once it is set.
    if (!outcome->standardOutput.empty()) std::printf("%s\n", outcome->standardOutput.c_str());
    if (!outcome->standardError.empty()) std::fprintf(stderr, "%s\n", outcome->standardError.c_str());
    std::fflush(nullptr);
    return outcome->status;
}

} // namespace WelcomeShot
