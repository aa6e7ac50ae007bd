#pragma once
// The script-message handler a web view holds on behalf of its window. The
// view keeps the proxy alive; the proxy keeps the window only weakly, so a
// web view never keeps its window alive, and a message that arrives after the
// window is gone is dropped without error.
#include "platform/web/WebView.h"

#include <memory>
#include <string>

// Whoever receives a page's script messages (the review window).
class ScriptMessageReceiver {
public:
    virtual ~ScriptMessageReceiver() = default;
    virtual void userContentController(const platform::ScriptMessage& message) = 0;
};

class QmrWeakMsgProxy {
public:
    explicit QmrWeakMsgProxy(std::weak_ptr<ScriptMessageReceiver> target) : target(std::move(target)) {}

    // Hands the message to the target when it still exists (main thread,
    // synchronously); drops it otherwise.
    void userContentController(const platform::ScriptMessage& message) const;

    // Registers a new proxy for `target` under `name` on the web view; the
    // web view's handler owns the proxy.
    static void install(platform::WebView& web, const std::string& name,
                        std::weak_ptr<ScriptMessageReceiver> target);

    std::weak_ptr<ScriptMessageReceiver> target;
};
