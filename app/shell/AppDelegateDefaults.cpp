// The page commands of the offer to make Quillmar the default application
// for its documents: the offer when it is due, the claim of every declared
// type or of one group with the toast that tells the outcome, and the
// answers Not Now, Never and its undo.
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/settings/defaults/DefaultAppClaims.h"
#include "app/shell/AppDelegate.h"
#include "app/support/Brand.h"
#include "app/support/GeneratedPages.h"
#include "platform/Defaults.h"
#include "platform/web/TabWindow.h"
#include "platform/web/WebView.h"

#include <algorithm>
#include <cctype>

namespace {

// The command's window and page, held weakly by a completion that comes later.
struct DefaultsReplyTarget {
    std::weak_ptr<ReviewWC> window;
    std::weak_ptr<platform::WebView> page;

    // Gives an empty target when the command has no window. The page is kept only if it is the
    // window's current web view; otherwise it stays empty, live() returns null and the later reply
    // is dropped.
    static DefaultsReplyTarget of(const ReviewCommand &command) {
        DefaultsReplyTarget target;
        if (!command.window)
            return target;
        target.window = command.window->weak_from_this();
        if (command.window->web.get() == command.page)
            target.page = command.window->web;
        return target;
    }
    // The page, while both it and its window exist.
    std::shared_ptr<platform::WebView> live() const {
        // The window is locked first because the page alone proves too little: another owner could
        // keep the web view alive after its window has gone.
        auto window = this->window.lock();
        return window ? page.lock() : nullptr;
    }
};

// For answers given while the command is still being handled. Replies that come later go through
// DefaultsReplyTarget, since the command's page may be gone by then.
void defaultsEval(const ReviewCommand &command, const std::string &script) {
    if (command.page)
        command.page->evaluateJavaScript(script);
}

// Builds the script and does not run it. The message goes in through BridgeValues::quote, as it
// becomes an argument inside script text; a page without __qmrToast shows nothing.
std::string defaultsToast(const std::string &message) {
    return "if(window.__qmrToast){__qmrToast(" + BridgeValues::quote(message) + ")}";
}

std::string defaultsLower(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

// Both callbacks hold the delegate weakly, so a host copied into a pending claim does not keep the
// delegate alive; once it has gone they do nothing.
DefaultAppClaims::Host AppDelegate::defaultClaimsHost() {
    // The claims' view of the delegate: the desktop's defaults, the pages that
    // hear the progress (every review window that has a window, and the
    // Settings panels) and the Settings panel's refresh.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    DefaultAppClaims::Host host;
    // May be null where the desktop offers no such service; withClaims tests it before a step
    // runs.
    host.apps = reviewBridgeHost().defaultApps;
    host.owner = weak;
    host.evaluateInPages = [weak](const std::string &script) {
        auto self = weak.lock();
        if (!self)
            return;
        for (const auto &window : self->windows)
            if (window && window->window() && window->web)
                window->web->evaluateJavaScript(script);
        self->evaluateInPanels("settings", script);
    };
    host.reloadSettingsPanelIfOpen = [weak] {
        if (auto self = weak.lock())
            self->services().reloadSettingsPanelIfOpen();
    };
    return host;
}

// Installs one handler for each verb. The handlers that need the claims go through withClaims and
// get a host built when the command arrives; the others work without one and are installed
// directly.
void AppDelegate::attachDefaultVerbs() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto claimsHost = [weak] {
        auto self = weak.lock();
        return self ? self->defaultClaimsHost() : DefaultAppClaims::Host{};
    };
    // Wraps a step so that it runs only while the delegate exists and the host has its apps. The
    // steps below therefore dereference host.apps without a test of their own; a step installed
    // without this wrapper would have to check for itself.
    auto withClaims = [weak, claimsHost](auto step) {
        return [weak, claimsHost, step](const ReviewCommand &command) {
            if (weak.expired())
                return;
            auto host = claimsHost();
            if (!host.apps)
                return;
            step(host, command);
        };
    };

    // Stays silent unless the offer is due. The page receives how many types are held and how many
    // there are: with 3 of 8 held, the call is qmrOfferDefault(3,8).
    ReviewVerbs::install(
        "defaultpdf",
        withClaims([](const DefaultAppClaims::Host &host, const ReviewCommand &command) {
            if (!DefaultAppClaims::defaultAskDue(*host.apps))
                return;
            auto [held, total] = DefaultAppClaims::claimedCounts(*host.apps);
            defaultsEval(command, "if(window.qmrOfferDefault){qmrOfferDefault(" +
                                      std::to_string(held) + "," + std::to_string(total) + ")}");
        }));

    // One handler serves both verbs installed below. It turns the page's busy state on at once and
    // leaves the rest to the completion, which holds its own copy of the host, because the one
    // passed to the step is a local of the wrapper and ends with it.
    auto claimAll =
        withClaims([](const DefaultAppClaims::Host &host, const ReviewCommand &command) {
            defaultsEval(command, "if(window.__qmrDefaultBusy){__qmrDefaultBusy(true)}");
            const auto target = DefaultsReplyTarget::of(command);
            DefaultAppClaims::makeDefaultViewerApp(host, [host, target](bool ok) {
                // With the window or page gone the completion stops here, so neither the toast nor
                // the snooze further down takes place.
                auto page = target.live();
                if (!page)
                    return;
                page->evaluateJavaScript("if(window.__qmrDefaultBusy){__qmrDefaultBusy(false)}");
                page->evaluateJavaScript("if(window.qmrHideDefault){qmrHideDefault()}");
                // Counted afresh after the claim, so the message tells the real outcome. If the
                // claim did not fully succeed, 0 held gives the declined text, while 3 held of 8
                // gives "is the default for 3 of 8 types".
                auto [held, total] = DefaultAppClaims::claimedCounts(*host.apps);
                const std::string &brand = Brand::current().name;
                std::string message;
                if (ok)
                    message = brand + " now opens every document type it supports.";
                else if (held < 1)
                    message = "This desktop declined the change. You can set it anytime in "
                              "Settings → Default apps, "
                              "or in your file manager: Open With → set as default.";
                else
                    message = brand + " is the default for " + std::to_string(held) + " of " +
                              std::to_string(total) +
                              " types. The rest are in Settings → Default apps.";
                page->evaluateJavaScript(defaultsToast(message));
                // A partial success counts as not ok, so it puts off the next offer just as a full
                // refusal does.
                if (!ok)
                    DefaultAppClaims::snoozeDefaultAsk();
            });
        });
    ReviewVerbs::install("setdefaultpdf", claimAll);
    ReviewVerbs::install("setdefaultall", claimAll);

    ReviewVerbs::install(
        "setdefaultgroup",
        withClaims([](const DefaultAppClaims::Host &host, const ReviewCommand &command) {
            // A command without a name ends here, before any claim is made and without a toast.
            auto name = urlQuery(command.url, "name");
            if (!name)
                return;
            const auto target = DefaultsReplyTarget::of(command);
            // The group name is copied into the completion because the local it comes from ends
            // with this handler.
            DefaultAppClaims::makeDefaultForGroup(host, *name, [target, group = *name](bool ok) {
                auto page = target.live();
                if (!page)
                    return;
                // The sentence is made by lowering the group name and adding an "s", so a group
                // called "Image" reads "now opens images." A group name must suit that plural.
                const std::string message =
                    ok ? Brand::current().name + " now opens " + defaultsLower(group) + "s."
                       : "This desktop declined that change. Your file manager's Open With can "
                         "also set it.";
                page->evaluateJavaScript(defaultsToast(message));
            });
        }));

    // Two verbs share this answer. It needs neither the delegate nor the host, so it is not
    // wrapped and works even without the desktop's apps service.
    auto snooze = [](const ReviewCommand &) { DefaultAppClaims::snoozeDefaultAsk(); };
    ReviewVerbs::install("defaultpdfdismiss", snooze);
    ReviewVerbs::install("defaultsnooze", snooze);
    ReviewVerbs::install("defaultnever",
                         [](const ReviewCommand &) { DefaultAppClaims::neverAskDefault(); });
    // The offer returns to due (or to the first-offer rule); the defaults are
    // written even when the delegate is gone.
    ReviewVerbs::install("defaultneverundo", [weak](const ReviewCommand &) {
        auto &defaults = platform::Defaults::standard();
        defaults.set(DefaultAppClaims::kNeverAskKey, false);
        defaults.remove(DefaultAppClaims::kNextAskAtKey);
        if (auto self = weak.lock())
            self->services().reloadSettingsPanelIfOpen();
    });
}
