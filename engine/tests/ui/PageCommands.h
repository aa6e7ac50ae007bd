#pragma once
// The application's end of the pages' command channel, for the web tests of
// engine pages shown in a bare web view: "command" messages posted to
// "quillmar" are taken as a review window takes them (each confirmed to the
// page with the window's own script) and their addresses handed to
// `command`; every other message goes to `other`. A "qeliz:" navigation (how
// a page without the handler sends) goes to `command` too and is cancelled,
// as the window's router cancels it; every other navigation is allowed.
#include "app/review/core/ReviewScriptMessage.h"
#include "platform/web/WebView.h"

#include <functional>
#include <string>

namespace qmtest {

inline void takePageCommands(platform::WebView &view, std::function<void(const std::string &)> command,
                             std::function<void(const nlohmann::json &)> other = {}) {
    view.setScriptMessageHandler("quillmar", [&view, command, other](const platform::ScriptMessage &m) {
        if (m.body.is_object() && m.body.value("action", "") == "command") {
            if (auto taken = ReviewScriptMessage::pageCommand(m.body)) {
                view.evaluateJavaScript(ReviewScriptMessage::commandReceivedScript(taken->seq));
                command(taken->url);
            }
            return;
        }
        if (other)
            other(m.body);
    });
    view.setNavigationPolicy([command](const platform::NavigationAction &action) {
        if (action.url.rfind("qeliz:", 0) != 0)
            return platform::NavigationPolicy::allow;
        command(action.url);
        return platform::NavigationPolicy::cancel;
    });
}

} // namespace qmtest
