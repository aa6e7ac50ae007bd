#pragma once
// What the reader pages learn of the online side: where the services are, who
// is signed in, and the choice for shared documents that changed. The token
// itself never enters a page: requests that need it are made natively, so a
// page knows only whether someone is signed in and their e-mail address.
#include "platform/web/WebView.h"

#include "platform/http/Http.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace QmrOnline {

// The defaults settings naming the app service's origin and the share host.
inline constexpr const char *kEndpointKey = "appServiceOrigin";
inline constexpr const char *kShareHostKey = "shareHost";

// The app service's origin ("https://host[:port]", no trailing "/"); empty
// when "appServiceOrigin" is unset or not an acceptable origin.
// A request to one of the account's services carrying its bearer. Never
// redirected, so the credential goes to the service named and nowhere else;
// the reply is capped at `maxReply` bytes.
platform::http::Request bearerRequest(std::string method, std::string url,
                                      const std::string &bearer, platform::Duration timeout,
                                      size_t maxReply);

std::string endpoint();
// The share host's name alone (an optional port allowed); empty when
// "shareHost" is unset or is more than a host.
std::string shareHost();

// The changed-document choice from the configuration document, read afresh:
// "share_changed_doc" when it is "new" or "update" (else empty) and
// "share_changed_doc_at" in milliseconds since 1970 (0 when missing or not a
// number).
struct ChangedChoice {
    std::string value;
    std::int64_t at = 0;
};
ChangedChoice changedChoice();

// The login's full name: the first field of the password entry's GECOS text,
// else the login name; empty when neither is known.
std::string macName();

// The online boot script every reader web view runs at document start, four
// lines joined by line feeds: the native marker, the QUILLMAR object, its
// "online" member (services and the changed-document choice) and
// __QMR_ACCT_BOOT with the account state at load time. Its token is always
// empty; "signedIn" tells the page whether someone is signed in. The signer
// profile seed the window adds right after it completes the page's boot.
// Reads the secret store and the configuration on the calling thread.
std::string bootJS();

// The push that tells a page the account state now: QuillmarAccount._set with
// an empty token, the stored e-mail address and whether someone is signed in.
std::string pushTokenJS();

// The changed-choice push for a non-empty value (empty for an empty one).
std::string changedPushJS(const ChangedChoice &choice);

// The web views the pushes reach, set once by the application: every review
// window's, in window order, and the reader warmer's spare when there is one.
struct Pages {
    std::function<std::vector<std::shared_ptr<platform::WebView>>()> reviewWebViews;
    std::function<std::shared_ptr<platform::WebView>()> spare;
};
void setPages(Pages pages);

// Evaluates pushTokenJS() in every review window's web view without waiting;
// the spare is left alone (it reads the state when it boots). Main thread.
void broadcastToken();

// Evaluates the changed-choice push in every review window's web view and in
// the spare; nothing when the choice's value is empty. Main thread.
void broadcastChanged();

} // namespace QmrOnline
