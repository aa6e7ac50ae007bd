#pragma once
// Sending a document online: the app service's three share routes, made
// natively because a reader page never holds the account token.
//
// - create uploads a PDF as a new link and keeps the link's delete token in
//   the secret store (service kSecretService, account = the share id);
// - revise sends the document's present bytes as the link's next revision;
// - revoke stops sharing and forgets the delete token.
//
// Each request goes to the app service's origin (QmrOnline::endpoint()) with
// the account token as its bearer, a 120 s time-out, replies capped at 1 MiB
// and no redirects followed. The document is read from disk as it is at the
// time of the call, off the main thread, and refused unsent when it is larger
// than maxBytes or does not start with "%PDF-". Neither the bearer, a delete
// token nor any body is ever logged: log lines name only the id, the status
// and a size.
#include "platform/web/WebView.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace QmrShareClient {

// The secret store's service for delete tokens.
inline constexpr const char *kSecretService = "com.lumevaro.quillmar.shares";
// The routes' path under the app service's origin.
inline constexpr const char *kSharesPath = "/api/online/shares";
// The largest document sent, in bytes.
inline constexpr std::uint64_t maxBytes = 50000000;
// Titles are cut to this many characters (Unicode code points).
inline constexpr std::size_t kTitleLimit = 200;

// What an operation came to. ok: `id`, and for create `url`, `rev` and
// `bytesHash`, for revise `rev` and `bytesHash`. Not ok: `status` and a
// sentence for the person in `message`.
//
// status is the service's HTTP status, 0 when the service could not be
// reached (or is not set up on this computer) or the request timed out, -1
// when its reply could not be read (not JSON of the expected shape, or over
// 1 MiB). Refusals made here, before anything is sent: 401 signed out, 403 no
// delete token held for the id (or the keyring could not be read), 413 larger
// than maxBytes, 415 not a PDF, 400 the document could not be read. A create
// whose delete token could not be stored answers not ok with the service's
// status (200): the new link was revoked again at once, since a link whose key
// cannot be kept must not be handed out.
struct Result {
    bool ok = false;
    int status = 0;
    std::string message;
    std::string id;
    std::optional<std::string> url;
    std::optional<std::int64_t> rev;
    std::optional<std::string> bytesHash; // lower-case hex SHA-256 of the bytes sent

    // The page's answer object: {"ok":true,"id",["url"],["rev"],["bytesHash"]}
    // with the members present, or {"ok":false,"status","message"}.
    nlohmann::json toJSON() const;
};

// Runs on the main queue, exactly once.
using Done = std::function<void(Result)>;

// POST kSharesPath?title=<title cut to kTitleLimit> with the file's bytes.
// On a 200 the delete token is written to the secret store before `done`
// hears of the link.
void create(const std::string &path, const std::string &title, Done done);
// PUT kSharesPath/<id> with the file's present bytes and the stored delete
// token.
void revise(const std::string &id, const std::string &path, Done done);
// DELETE kSharesPath/<id> with the stored delete token. The token is removed
// from the store after a 200 and after a 404 (the link is gone either way).
void revoke(const std::string &id, Done done);

// The first kTitleLimit code points of a UTF-8 text; a cut never splits a
// character.
std::string cutTitle(const std::string &title);

// The sentence for a status (see Result).
std::string messageFor(int status);

// The script that answers request `req` in a reader page:
// window.QuillmarShareOnline&&QuillmarShareOnline._nativeAnswer&&
// QuillmarShareOnline._nativeAnswer("<req>", <answer JSON>); with both values
// written by platform::scriptValue.
std::string answerScript(const std::string &req, const Result &result);

// A page's "shareCreate", "shareRevise" or "shareRevoke" message: checks its
// body (an object with "req" of 1 to 40 of [A-Za-z0-9_-]; "id" matching
// ^[A-Za-z0-9]{5,10}$ for revise and revoke; "title" a string for create),
// runs the operation on `documentPath` (the tab's own document, never a path
// from the page) and evaluates answerScript in `page` on the main queue if the
// page is still alive then (it is held weakly). A malformed message or
// another action gets no answer and one log line; false then. Main queue.
bool handle(const std::string &action, const nlohmann::json &body, const std::string &documentPath,
            std::shared_ptr<platform::WebView> page);

// Where log lines go; an empty sink restores the default, the system log.
void setLogSink(std::function<void(const std::string &line)> sink);

} // namespace QmrShareClient
