// On-device requests from the reader's assistant: translation, questions to
// the local model and its status, each answered once to the page that asked.
#include "app/ai/QmrNativeAI.h"
#include "app/review/core/ReviewWC.h"
#include "platform/Dispatch.h"
#include "platform/web/WebView.h"

#include <memory>

namespace {

using WeakPage = std::weak_ptr<platform::WebView>;

// Posts one script to the page on the main queue; a closed page drops it.
void toPage(const WeakPage& page, std::string script) {
    platform::Dispatch::main()->async([page, script = std::move(script)] {
        if (auto web = page.lock()) web->evaluateJavaScript(script);
    });
}

// A finished run as the page's reply: the text, or the failure's sentence and code.
template <class Reply> void replyWith(const QmrNativeAI::AskOutcome& outcome, const Reply& reply) {
    if (auto* text = std::get_if<std::string>(&outcome)) {
        reply(true, *text, "");
    } else {
        const auto& failure = std::get<QmrNativeAI::Failure>(outcome);
        reply(false, failure.message, failure.code);
    }
}

} // namespace

void ReviewWC::handleNativeAI(const QmrNativeAI::Request& request,
                              const std::shared_ptr<platform::WebView>& page) {
    namespace AI = QmrNativeAI;
    WeakPage weak = page;
    const std::string id = request.id;
    auto reply = [weak, id](bool ok, const std::string& payload, const std::string& code) {
        toPage(weak, AI::replyJS(id, ok, payload, code));
    };
    if (request.action == "translate") {
        // A long text is many runs of the tool, each up to minutes: none
        // starts once the page or its window is gone, and the one under way
        // is ended.
        std::weak_ptr<ReviewWC> window = weak_from_this();
        auto gone = [window, weak] { return window.expired() || weak.expired(); };
        platform::Dispatch::global(platform::QoS::UserInitiated)->async([request, weak, reply, gone] {
            auto outcome = AI::translate(
                request.text, request.from, request.to,
                [weak, id = request.id](const std::string& partial) {
                    toPage(weak, AI::partialJS(id, partial));
                },
                gone);
            if (!gone()) replyWith(outcome, reply);
        });
    } else if (request.action == "ask") {
        platform::Dispatch::global(platform::QoS::UserInitiated)->async([request, reply] {
            replyWith(AI::fmAsk(request.system, request.prompt, request.maxTokens), reply);
        });
    } else {
        platform::Dispatch::global(platform::QoS::Utility)->async([reply] { reply(true, AI::fmStatus(), ""); });
    }
}
