/*
 * Forwards script messages to a weakly held receiver through a proxy owned by the registered
 * handler's closure.
 */
#include "app/review/core/QmrWeakMsgProxy.h"

void QmrWeakMsgProxy::userContentController(const platform::ScriptMessage& message) const {
    // The locked pointer keeps the receiver alive until its handling of the message returns.
    if (auto receiver = target.lock()) receiver->userContentController(message);
}

void QmrWeakMsgProxy::install(platform::WebView& web, const std::string& name,
                              std::weak_ptr<ScriptMessageReceiver> target) {
    auto proxy = std::make_shared<QmrWeakMsgProxy>(std::move(target));
    web.setScriptMessageHandler(
        name, [proxy](const platform::ScriptMessage& message) { proxy->userContentController(message); });
}
