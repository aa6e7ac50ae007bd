// The reader page's requests about cross-document links that one window
// answers by itself: reading the selection as a link endpoint and sending
// the links. Making, finishing and following links spans windows and belongs
// to the application (AppDelegateLinks.cpp).
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/LinkPageCalls.h"
#include "app/support/LinksStore.h"

std::string ReviewWC::linkDocument() const {
    return sourcePaths.empty() ? std::string() : sourcePaths.front();
}

void ReviewWC::readLinkEndpoint(platform::WebView &web,
                                std::function<void(std::optional<nlohmann::json>)> done) {
    web.evaluateJavaScript(LinkPageCalls::kReadEndpoint,
                           [done = std::move(done)](const platform::ScriptResult &result) {
                               done(LinkPageCalls::objectAnswer(result));
                           });
}

void ReviewWC::sendLinks(platform::WebView &web, const std::optional<LinkFocus> &focus) const {
    nlohmann::json payload = {{"self", linkDocument()}, {"links", loadLinks()}};
    if (focus)
        payload["focus"] = {{"id", focus->id}, {"end", focus->end}};
    web.evaluateJavaScript(LinkPageCalls::links(payload));
}
