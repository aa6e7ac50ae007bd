#pragma once
// What a web view is built with. A configuration is a value: building a web
// view copies it, and the scheme handlers it names are shared with whoever
// else holds them (each configuration usually makes new ones).
//
// What no configuration can switch on: universal access from file pages,
// file pages reading other files, or read access to the home folder. Pages
// that need local bytes get them through a custom scheme whose handler
// decides what it serves.
#include "platform/web/SchemeHandler.h"
#include "platform/web/UserScript.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

struct SchemeRegistration {
    std::string scheme; // lower case, e.g. "xqpdf"
    std::shared_ptr<SchemeHandler> handler;
    // Pages of other origins may fetch from the scheme when its replies
    // carry a matching "Access-Control-Allow-Origin" (page workers and
    // fetches across schemes need this).
    bool corsEnabled = true;
    // Treated like https: a page from it is a secure context.
    bool secure = true;
};

struct WebViewConfig {
    std::vector<SchemeRegistration> schemes;
    // Injected in order; see UserScript.
    std::vector<UserScript> userScripts;
    // window.open() without a user gesture reaches the new-window handler.
    bool javaScriptCanOpenWindowsAutomatically = false;
    // Size of a view that is not placed in a window (a hidden reader).
    int width = 1340;
    int height = 900;
    // A view for a page from outside (an HTML file the person opened): it
    // takes no script-message handler and no scheme of ours, and navigates
    // only to the addresses a browser would (see unprivilegedMayNavigate);
    // anything else, "qeliz:" among them, is refused before any navigation
    // policy hears of it.
    bool unprivileged = false;

    // Adds or replaces the handler of `scheme`.
    void registerScheme(const std::string& scheme, std::shared_ptr<SchemeHandler> handler);
    // The handler registered for `scheme`, or null.
    std::shared_ptr<SchemeHandler> handlerFor(const std::string& scheme) const;
    void addUserScript(UserScript script) { userScripts.push_back(std::move(script)); }
};

// Whether an unprivileged view may navigate to `url`: http, https, file,
// data, blob and about addresses (scheme letter case aside); nothing else.
bool unprivilegedMayNavigate(const std::string& url);

} // namespace platform
