/*
 * Runs one panel from creation to close. The factory function builds the view and the window,
 * installs their handlers, and only then loads the page, so the first load already passes through
 * the navigation policy. Each later navigation is answered there, and application commands are
 * passed on from it. Closing ends in a single handler that marks the panel closed, removes its
 * page file and tells the owner; after that the visibility, fronting and close calls do nothing.
 */
#include "app/settings/panel/PanelWC.h"

#include "app/settings/panel/PanelAction.h"
#include "app/settings/panel/PanelCommands.h"
#include "app/support/ReaderLog.h"
#include "platform/AsciiCase.h"
#include "platform/url/UrlComponents.h"

#include <filesystem>
#include <system_error>

PanelWC::Look PanelWC::lookFor(const std::string &kind, const std::string &productName) {
    if (kind == "settings")
        return {900, 700, "Settings"};
    if (kind == "help")
        return {680, 740, productName + " Help"};
    // This desktop has no full disk access to grant: the note is about
    // reading files.
    if (kind == "fda")
        return {680, 752, "File Access"};
    if (kind == "agreements")
        return {680, 560, "Agreements Needing Attention"};
    // Sized to its few lines: the icon, name, version and three buttons.
    return {440, 370, "About " + productName};
}

PanelWC::PanelWC(std::string kind, std::string htmlPath, PanelEnvironment env)
    : kind(std::move(kind)), htmlPath(std::move(htmlPath)), env_(std::move(env)) {}

PanelWC::~PanelWC() {
    // Either pointer can be null here, because a panel whose view or window could not be made is
    // destroyed too. The view is shared and may outlive the panel, so its handlers are cleared.
    if (web) {
        web->setNavigationPolicy({});
        web->setNewWindowHandler({});
        web->setLoadFinishedHandler({});
    }
    if (window_)
        window_->setWillCloseHandler({});
}

std::shared_ptr<PanelWC> PanelWC::make(const std::string &kind, const std::string &htmlPath,
                                       const std::optional<std::string> &tab,
                                       PanelEnvironment env) {
    if (!env.webViews || !env.makeWindow)
        return nullptr;
    // The constructor is private, so make_shared cannot be used. The environment is moved into the
    // panel, which is why the code below reads panel->env_ and not env.
    std::shared_ptr<PanelWC> panel(new PanelWC(kind, htmlPath, std::move(env)));
    const Look look = lookFor(kind, panel->env_.productName);
    platform::WebViewConfig config;
    config.width = look.width;
    config.height = look.height;
    panel->web = panel->env_.webViews->makeWebView(config);
    panel->window_ =
        panel->env_.makeWindow({look.title, look.width, look.height, panel->env_.lightBackground,
                                panel->env_.darkBackground});
    if (!panel->web || !panel->window_)
        return nullptr;
    panel->web->setSize(look.width, look.height);

    // The panel owns the view and the window, and they hold these handlers. A shared pointer in a
    // handler would form a cycle and keep the panel alive for good.
    std::weak_ptr<PanelWC> weak = panel;
    panel->web->setNavigationPolicy([weak](const platform::NavigationAction &action) {
        auto self = weak.lock();
        return self ? self->decidePolicy(action) : platform::NavigationPolicy::cancel;
    });
    // A link that asks for a new window: web addresses still go to the
    // browser; nothing else opens.
    panel->web->setNewWindowHandler([weak](const platform::NavigationAction &action) {
        if (auto self = weak.lock()) {
            auto parts = platform::UrlComponents::split(action.url);
            const std::string scheme = parts ? platform::asciiLower(parts->scheme) : "";
            if ((scheme == "http" || scheme == "https") && self->env_.openInBrowser)
                self->env_.openInBrowser(action.url);
        }
    });
    // Which panel finished loading its page, for the log a session is read by.
    panel->web->setLoadFinishedHandler([weak](const std::string &) {
        if (auto self = weak.lock())
            qmrReaderLog("panel loaded: " + self->kind);
    });
    panel->window_->setWillCloseHandler([weak] {
        if (auto self = weak.lock())
            self->windowWillClose();
    });
    panel->window_->setContent(panel->web->nativeView());

    std::string address = platform::fileURLForPath(htmlPath);
    // Encoding keeps characters such as "&" or "#" in the tab from changing the rest of the
    // address.
    if (tab)
        address = address + "?tab=" + platform::percentEncodeQueryPart(*tab);
    panel->web->loadUrl(address);
    panel->window_->centre();
    panel->window_->makeKeyAndOrderFrontActivating();
    return panel;
}

platform::NavigationPolicy PanelWC::decidePolicy(const platform::NavigationAction &action) {
    using platform::NavigationPolicy;
    if (action.url.empty())
        return NavigationPolicy::allow;
    auto parts = platform::UrlComponents::split(action.url);
    if (!parts)
        return NavigationPolicy::cancel;
    const std::string scheme = platform::asciiLower(parts->scheme);
    if (scheme == "qeliz") {
        PanelCommands *commands = env_.commands ? env_.commands() : nullptr;
        if (commands) {
            // The command may close this panel: keep it alive until it returns.
            auto keep = shared_from_this();
            PanelAction::dispatch(action.url, *commands, this);
        }
        // Cancelled whether or not a command ran, so the page stays where it is even while the
        // application is not there.
        return NavigationPolicy::cancel;
    }
    if (scheme == "http" || scheme == "https") {
        if (env_.openInBrowser)
            env_.openInBrowser(action.url);
        return NavigationPolicy::cancel;
    }
    if (scheme == "file") {
        // The page itself (with its "tab" query or a fragment), nothing else.
        auto path = platform::pathOfFileURL(action.url.substr(0, action.url.find_first_of("?#")));
        if (path && *path == htmlPath)
            return NavigationPolicy::allow;
    }
    return NavigationPolicy::cancel;
}

bool PanelWC::isVisible() const {
    return !closed_ && window_ && window_->isVisible();
}

void PanelWC::makeKeyAndOrderFront() {
    if (!closed_ && window_)
        window_->makeKeyAndOrderFrontActivating();
}

void PanelWC::performClose() {
    if (!closed_ && window_)
        window_->performClose();
}

void PanelWC::windowWillClose() {
    if (closed_)
        return;
    // Set before the owner is told, so a close requested from the callback does nothing and
    // isVisible is already false there.
    closed_ = true;
    std::error_code ec;
    // The error_code form does not throw, so a page file that is already gone does not stop the
    // close.
    std::filesystem::remove(htmlPath, ec);
    if (onClosed) {
        // Runs a copy, because the callback may replace or clear onClosed while it is still
        // running.
        auto done = onClosed;
        done();
    }
}
