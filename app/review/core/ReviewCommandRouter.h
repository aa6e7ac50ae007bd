#pragma once
// The review window's navigation policy, which is also its command router:
// every navigation of a review tab's web view is decided here. Commands (the
// private scheme "qeliz") pass the document-identity guard when they change,
// send or print a document, run their verb's handler and are always
// cancelled; web links go to the browser and foreign files (any HTML file
// the application did not generate included) to their default application,
// so the tab only ever shows its own pages.
//
// Commands are taken only from a page of ours (isOwnPage) showing in the tab,
// and only for its main frame. WebKitGTK reports every navigation as the main
// frame's; our pages allow no frames (their Content-Security-Policy), so a
// command that arrives while one of them shows is the page's own.
//
// Main thread only.
#include "platform/web/WebView.h"

#include <optional>
#include <string>

// What the router does with a navigation, decided from the action alone.
enum class NavigationRoute {
    download,         // decide download
    allow,            // generated pages, blank pages, data and custom schemes
    command,          // a command from the tab's page: guard, run, cancel
    dropCommand,      // a command from a frame inside the page: cancel, run nothing
    openInDefaultApp, // a local file that is not a generated page: its default application, cancel
    openInBrowser,    // http and https: the default browser, cancel
};

NavigationRoute routeNavigation(const platform::NavigationAction& action);

// Whether the page at `url` is ours: a page of the engine's reader folder or
// one of its tool pages served through "xqengine", or a page the application generated in its
// working folder (isGeneratedPage). Only such a page may command its tab.
bool isOwnPage(const std::string& url);

// The host of a "qeliz" command (the verb), compared exactly; none without one.
std::optional<std::string> commandVerb(const std::string& url);

struct ReviewCommand;
// Runs a command's verb: its installed handler, else the window's own answer
// for the few verbs of the reader road, else the page hears that the command
// is not available yet. Unknown verbs do nothing. The identity guard is the
// caller's (the router's) business.
void dispatchReviewCommand(const ReviewCommand& command);
