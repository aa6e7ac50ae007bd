#pragma once
// The reader page's side of cross-document links as the native side speaks
// to it: the page functions it calls (each guarded by a presence test) and
// the readings of what the page exposes in "__qmrLinkEndpoint" and
// "__qmrLinkJump". Every text placed into a script (labels, ids, ends, toast
// texts) goes through BridgeValues::quote, so a file name holding a quote,
// a backslash, a line break or "</script>" cannot end the literal. Pure
// functions; any thread.
#include "platform/web/WebView.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// One end of one link for a reader to show: the document, the link's id and
// which end ("a" or "b", or the text a page gave).
struct LinkFocus {
    std::string path, id, end;
    friend bool operator==(const LinkFocus &, const LinkFocus &) = default;
};

// What a page asks to follow: the document and page of the other end, and
// which link end to show there.
struct LinkJump {
    std::string path;
    std::optional<long long> page;
    std::string id, end;
};

namespace LinkPageCalls {

// The script that reads the page's current selection as a link endpoint.
extern const char *const kReadEndpoint;
// The script that reads the link the page asks to follow.
extern const char *const kReadJump;
// "Linking: select a passage in another document, then Link here".
extern const char *const kLinkingToast;
extern const char *const kCreatedToast;

// The label of a pending endpoint: the last path component of its "path"
// ("document" without one) + " · p." + its "page" (0 without an integer one).
std::string label(const nlohmann::json &endpoint);

// "qmrLinkMode(on, label)"; off always carries the empty label.
std::string linkMode(bool on, const std::string &label = {});
// "__qmrToast(text)", or "__qmrToast(text, true)" for a failure.
std::string toast(const std::string &text, bool bad = false);
// "qmrReloadLinks()": the links changed.
std::string reloadLinks();
// "qmrLinks(payload)", the payload carried as base64 of its compact UTF-8
// JSON. A payload with no JSON form (text that is not UTF-8) is sent with
// such text replaced, never dropped.
std::string links(const nlohmann::json &payload);
// "qmrFocusLink(id, end)": show that end of that link.
std::string focusLink(const std::string &id, const std::string &end);

// A page answer that is a non-empty text holding a JSON object; none for
// anything else (a failed script, no endpoint, text that does not parse).
std::optional<nlohmann::json> objectAnswer(const platform::ScriptResult &result);
// The link to follow in such an answer: needs a text "path"; "page" only as
// an integer, "id" and "end" only as texts (else empty).
std::optional<LinkJump> jumpAnswer(const platform::ScriptResult &result);

} // namespace LinkPageCalls
