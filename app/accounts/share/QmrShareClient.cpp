/*
 * Shares a PDF as an online link, replaces its contents or takes it down at a web page's request.
 * handle() checks the message and starts create(), revise() or revoke(), which gather what they
 * need on a utility queue, send one request and pass the response to a matching "Answered"
 * function. That turns status and body into a Result, delivered to Done on the main queue. The
 * delete token ties the operations together: create() stores it under the new id, and the other
 * two must find it there.
 */
#include "app/accounts/share/QmrShareClient.h"

#include "app/accounts/QmrAccount.h"
#include "app/accounts/QmrOnline.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/ScriptValue.h"
#include "platform/SystemLog.h"
#include "platform/crypto/Digest.h"
#include "platform/http/Http.h"
#include "platform/secrets/SecretStore.h"
#include "platform/url/UrlComponents.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <utility>
#include <variant>

namespace QmrShareClient {
namespace {

constexpr auto kShareClientTimeout = std::chrono::seconds(120);
constexpr size_t kShareClientMaxReply = 1024 * 1024;
// What the HTTP layer says when a reply passed maxResponseBytes.
constexpr const char *kShareClientReplyTooLarge = "the answer was larger than allowed";
constexpr const char *kShareClientPdfMagic = "%PDF-";
constexpr size_t kShareClientReqLimit = 40;

constexpr const char *kShareNotSetUp = "Sharing online is not set up on this computer.";
constexpr const char *kShareKeyUnreadable =
    "Quillmar could not read the key of that link from the keyring. Try again.";
constexpr const char *kShareKeyNotKept =
    "Quillmar could not keep the key of the new link on this computer, so the link was "
    "taken down again. Nothing is shared.";

struct ShareClientSink {
    std::mutex mutex;
    std::function<void(const std::string &)> sink;
};

ShareClientSink &shareClientSink() {
    static ShareClientSink installed;
    return installed;
}

// Copies the sink under the lock and calls the copy after releasing it. Calling it while locked
// would deadlock a sink that logs or calls setLogSink() itself, because std::mutex is not
// recursive.
void shareClientLog(const std::string &line) {
    std::function<void(const std::string &)> sink;
    {
        auto &installed = shareClientSink();
        std::lock_guard lock(installed.mutex);
        sink = installed.sink;
    }
    if (sink)
        sink(line);
    else
        platform::SystemLog::write(line);
}

// One line per outcome: the operation, the id, the status and how many bytes
// went out. Nothing else, so no token or body ever reaches the log.
void shareClientLogOutcome(const char *operation, const std::string &id, int status,
                           std::uint64_t sent) {
    shareClientLog("Quillmar share: " + std::string(operation) + " " +
                   (id.empty() ? std::string("(new)") : id) + " status " + std::to_string(status) +
                   ", " + std::to_string(sent) + " bytes sent");
}

// Compares ASCII ranges itself, since std::isalnum depends on the locale and is undefined for
// negative char values.
bool shareClientAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// An id goes into the request path unescaped and serves as the secret store's account name, so
// only 5 to 10 ASCII letters and digits pass: "ab12" is too short and "a/b12" has a slash.
bool shareClientIdValid(const std::string &id) {
    if (id.size() < 5 || id.size() > 10)
        return false;
    for (char c : id)
        if (!shareClientAlnum(c))
            return false;
    return true;
}

bool shareClientReqValid(const std::string &req) {
    if (req.empty() || req.size() > kShareClientReqLimit)
        return false;
    for (char c : req)
        if (!shareClientAlnum(c) && c != '_' && c != '-')
            return false;
    return true;
}

// A link the page may show: "https://" and printable ASCII without blanks.
bool shareClientUrlValid(const std::string &url) {
    if (url.rfind("https://", 0) != 0 || url.size() <= 8)
        return false;
    // Bytes above 0x7F fail either way: as signed char they are negative and fall below the blank,
    // as unsigned they lie above '~'.
    for (char c : url)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

Result shareClientFailure(int status, const std::string &message = {}) {
    Result result;
    result.status = status;
    result.message = message.empty() ? messageFor(status) : message;
    return result;
}

// Hands `result` to `done` on the main queue.
void shareClientFinish(const Done &done, Result result) {
    // The lambda is mutable so that the captured result can be moved into done; in a const closure
    // it would be copied. An empty done is allowed, and the operation then ends without an answer.
    platform::Dispatch::main()->async([done, result = std::move(result)]() mutable {
        if (done)
            done(std::move(result));
    });
}

// An operation refused before anything was sent: logged, then answered.
void shareClientRefuse(const char *operation, const std::string &id, Result result,
                       const Done &done) {
    shareClientLogOutcome(operation, id, result.status, 0);
    shareClientFinish(done, std::move(result));
}

platform::http::Request shareClientRequest(std::string method, std::string url,
                                           const std::string &bearer) {
    return QmrOnline::bearerRequest(std::move(method), std::move(url), bearer, kShareClientTimeout,
                                    kShareClientMaxReply);
}

// The status a response stands for: its HTTP status, -1 when the reply was
// too large to read, 0 when there was no answer.
int shareClientStatusOf(const platform::http::Response &response) {
    // The too-large case is known only by its error text, which must match
    // kShareClientReplyTooLarge exactly; any other failure counts as no answer.
    if (response.ok)
        return static_cast<int>(response.status);
    return response.error == kShareClientReplyTooLarge ? -1 : 0;
}

// The reply's body when it is a JSON object; null otherwise.
nlohmann::json shareClientObject(const platform::http::Response &response) {
    // The last argument turns exceptions off: broken JSON yields a discarded value, which is not
    // an object and so becomes null, as an array or a bare number does.
    auto parsed = nlohmann::json::parse(response.body, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json();
}

std::optional<std::string> shareClientText(const nlohmann::json &object, const char *key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Accepts whole numbers from 1 to the int64 maximum. The parser stores non-negative integers as
// unsigned, so 7 takes the first branch, and 18446744073709551615 is refused there instead of
// being cast to -1. -3 takes the signed path and fails rev >= 1, while 2.0 is a floating-point
// value and stops at the type check.
std::optional<std::int64_t> shareClientRev(const nlohmann::json &object) {
    auto it = object.find("rev");
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        auto rev = it->get<std::uint64_t>();
        if (rev < 1 || rev > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(rev);
    }
    auto rev = it->get<std::int64_t>();
    return rev >= 1 ? std::optional<std::int64_t>(rev) : std::nullopt;
}

// The document's bytes as they are on disk now, or the refusal.
std::variant<std::string, Result> shareClientDocument(const std::string &path) {
    // Refusals use HTTP numbers although nothing was sent, so that messageFor() can word them too:
    // 400 for no path or a failed read, 413 past maxBytes, 415 for another kind of file.
    if (path.empty())
        return shareClientFailure(400);
    platform::FileIO::ReadResult read = platform::FileIO::readFile(path, maxBytes);
    if (!read.bytes)
        return shareClientFailure(read.tooLarge ? 413 : 400);
    // The marker must start at byte 0. A file shorter than five bytes, even an empty one, compares
    // unequal without throwing, as position 0 is valid in any string.
    if (read.bytes->compare(0, 5, kShareClientPdfMagic) != 0)
        return shareClientFailure(415);
    return std::move(*read.bytes);
}

// The delete token stored for `id`, or the refusal (403).
std::variant<std::string, Result> shareClientStoredKey(const std::string &id) {
    if (!shareClientIdValid(id))
        return shareClientFailure(403);
    platform::SecretRead read = platform::SecretStore::shared().read(kSecretService, id);
    if (read.status == platform::SecretStatus::ok && read.value && !read.value->empty())
        return *read.value;
    // An ok answer with no value or an empty one counts as having no key, the same as notFound.
    // Other statuses keep 403 but say the keyring could not be read, as trying again may help
    // then.
    if (read.status == platform::SecretStatus::notFound ||
        read.status == platform::SecretStatus::ok)
        return shareClientFailure(403);
    return shareClientFailure(403, kShareKeyUnreadable);
}

// What every operation needs before it sends: the bearer and the origin.
struct ShareClientStart {
    std::string bearer;
    std::string origin;
};

// Signing in is checked first, so a signed-out user without an origin gets 401. A missing origin
// has status 0 but its own words, not the connection message.
std::variant<ShareClientStart, Result> shareClientStart(const std::string &origin) {
    auto token = QmrAccount::token();
    if (!token)
        return shareClientFailure(401);
    if (origin.empty())
        return shareClientFailure(0, kShareNotSetUp);
    return ShareClientStart{*token, origin};
}

// Takes the new link down again, best effort, on the calling (background)
// thread.
void shareClientTakeDown(const ShareClientStart &start, const std::string &id,
                         const std::string &deleteToken) {
    // The call waits for the response, logs its status and drops it: the caller reports its
    // failure whether or not the link went away.
    auto request =
        shareClientRequest("DELETE", start.origin + kSharesPath + "/" + id, start.bearer);
    request.headers.emplace_back("X-Delete-Token", deleteToken);
    platform::http::Response response = platform::http::perform(request);
    shareClientLogOutcome("take-down", id, shareClientStatusOf(response), 0);
}

void shareClientCreateAnswered(const ShareClientStart &start, const std::string &hash,
                               std::uint64_t sent, const platform::http::Response &response,
                               const Done &done) {
    const int status = shareClientStatusOf(response);
    if (status != 200) {
        shareClientLogOutcome("create", {}, status, sent);
        return shareClientFinish(done, shareClientFailure(status));
    }
    const nlohmann::json body = shareClientObject(response);
    std::optional<std::string> id, url, deleteToken;
    std::optional<std::int64_t> rev;
    if (body.is_object()) {
        id = shareClientText(body, "id");
        url = shareClientText(body, "url");
        deleteToken = shareClientText(body, "deleteToken");
        rev = shareClientRev(body);
    }
    // One missing or malformed field turns the 200 into -1, because the id becomes a path and an
    // account name, the url goes to the page and later operations need the token.
    if (!id || !shareClientIdValid(*id) || !url || !shareClientUrlValid(*url) || !rev ||
        !deleteToken || deleteToken->empty()) {
        shareClientLogOutcome("create", {}, -1, sent);
        return shareClientFinish(done, shareClientFailure(-1));
    }
    // The key is stored before success is announced: revise() and revoke() refuse with 403 without
    // it, so a link whose key was lost could not be changed or removed from here.
    if (!platform::SecretStore::shared().write(kSecretService, *id, *deleteToken).ok()) {
        shareClientLogOutcome("create", *id, status, sent);
        shareClientLog("Quillmar share: the key of " + *id +
                       " could not be stored; the link is taken down");
        shareClientTakeDown(start, *id, *deleteToken);
        // Carries the service's 200 although the operation failed, so a Result must be judged by
        // ok and not by status.
        return shareClientFinish(done, shareClientFailure(status, kShareKeyNotKept));
    }
    shareClientLogOutcome("create", *id, status, sent);
    Result result;
    result.ok = true;
    result.status = status;
    result.id = *id;
    result.url = *url;
    result.rev = *rev;
    result.bytesHash = hash;
    shareClientFinish(done, std::move(result));
}

void shareClientReviseAnswered(const std::string &id, const std::string &hash, std::uint64_t sent,
                               const platform::http::Response &response, const Done &done) {
    int status = shareClientStatusOf(response);
    std::optional<std::int64_t> rev;
    if (status == 200) {
        const nlohmann::json body = shareClientObject(response);
        if (body.is_object()) {
            // The id may be absent from this reply, but if present it must be the one asked for.
            // With a different id rev stays empty and the status drops to -1, so *rev is not
            // reached without a value.
            auto answeredId = shareClientText(body, "id");
            if (!answeredId || *answeredId == id)
                rev = shareClientRev(body);
        }
        if (!rev)
            status = -1;
    }
    shareClientLogOutcome("revise", id, status, sent);
    if (status != 200)
        return shareClientFinish(done, shareClientFailure(status));
    Result result;
    result.ok = true;
    result.status = status;
    result.id = id;
    result.rev = *rev;
    result.bytesHash = hash;
    shareClientFinish(done, std::move(result));
}

void shareClientRevokeAnswered(const std::string &id, const platform::http::Response &response,
                               const Done &done) {
    int status = shareClientStatusOf(response);
    // A 200 counts only when the body holds "ok" as the boolean true; {"ok":1}, {"ok":false} or an
    // unreadable body becomes -1.
    if (status == 200) {
        const nlohmann::json body = shareClientObject(response);
        auto it = body.is_object() ? body.find("ok") : body.end();
        if (!body.is_object() || it == body.end() || *it != true)
            status = -1;
    }
    // The key is removed only when the link is reported gone: revoked now, or unknown to the
    // service (404). After -1, 0 or a 5xx it stays, so that revoke() can be tried again. A 404
    // still ends as a failure with its own message.
    if (status == 200 || status == 404)
        platform::SecretStore::shared().remove(kSecretService, id);
    shareClientLogOutcome("revoke", id, status, 0);
    if (status != 200)
        return shareClientFinish(done, shareClientFailure(status));
    Result result;
    result.ok = true;
    result.status = status;
    result.id = id;
    shareClientFinish(done, std::move(result));
}

// Runs the operations and is handed to send() for their answers, so file reads, hashing, keyring
// access and the take-down's wait are kept off the main queue.
platform::QueueRef shareClientQueue() {
    return platform::Dispatch::global(platform::QoS::Utility);
}

} // namespace

// A failure carries ok, status and message. A success carries ok and id, without the status, and
// leaves out optional fields that were not set: after a revoke those two are all.
nlohmann::json Result::toJSON() const {
    if (!ok)
        return {{"ok", false}, {"status", status}, {"message", message}};
    nlohmann::json answer = {{"ok", true}, {"id", id}};
    if (url)
        answer["url"] = *url;
    if (rev)
        answer["rev"] = *rev;
    if (bytesHash)
        answer["bytesHash"] = *bytesHash;
    return answer;
}

// Words the service's statuses and the local ones alike. Unlisted numbers fall through to the end:
// 503 is told as a service not answering, 429 as a refusal with its number.
std::string messageFor(int status) {
    switch (status) {
    case 0:
        return "The share service could not be reached. Check your connection and try again.";
    case -1:
        return "The share service answered something Quillmar could not read.";
    case 400:
        return "Quillmar could not read this document, so nothing was sent.";
    case 401:
        return "Sign in again to share online.";
    case 403:
        return "This computer does not hold the key of that link.";
    case 404:
        return "That link no longer exists.";
    case 413:
        return "This document is larger than 50 MB and cannot be shared online.";
    case 415:
        return "Only PDF documents can be shared online.";
    default:
        break;
    }
    if (status >= 500 && status <= 599)
        return "The share service is not answering right now. Try again later.";
    return "The share service refused the request (status " + std::to_string(status) + ").";
}

// Counts UTF-8 lead bytes, not bytes. In "é", bytes C3 A9, C3 adds one and A9 is skipped, so a cut
// falls before a lead byte and does not split a character. The unit is the code point: a letter
// with a separate combining accent counts as two.
std::string cutTitle(const std::string &title) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < title.size(); ++i) {
        const auto byte = static_cast<unsigned char>(title[i]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte belongs to the character before it
        if (characters == kTitleLimit)
            return title.substr(0, i);
        ++characters;
    }
    return title;
}

// The && chain makes the script do nothing on a page that lacks the object or its _nativeAnswer,
// instead of raising an error.
std::string answerScript(const std::string &req, const Result &result) {
    return "window.QuillmarShareOnline&&QuillmarShareOnline._nativeAnswer&&QuillmarShareOnline._"
           "nativeAnswer(" +
           platform::scriptValue(req) + ", " + platform::scriptValue(result.toJSON()) + ");";
}

void create(const std::string &path, const std::string &title, Done done) {
    // The origin is read here, on the caller's thread; the token is read later, on the queue, by
    // shareClientStart().
    shareClientQueue()->async(
        [origin = QmrOnline::endpoint(), path, title, done = std::move(done)] {
            auto start = shareClientStart(origin);
            if (auto *refused = std::get_if<Result>(&start)) {
                return shareClientRefuse("create", {}, std::move(*refused), done);
            }
            auto document = shareClientDocument(path);
            if (auto *refused = std::get_if<Result>(&document)) {
                return shareClientRefuse("create", {}, std::move(*refused), done);
            }
            const ShareClientStart &ready = std::get<ShareClientStart>(start);
            std::string &bytes = std::get<std::string>(document);
            // Hash and size are taken before the bytes are moved into the request body; afterwards
            // the string's content can no longer be relied on.
            const std::string hash = platform::crypto::sha256Hex(bytes);
            const std::uint64_t sent = bytes.size();
            auto request = shareClientRequest("POST",
                                              ready.origin + kSharesPath + "?title=" +
                                                  platform::percentEncodeQueryPart(cutTitle(title)),
                                              ready.bearer);
            request.headers.emplace_back("Content-Type", "application/pdf");
            request.body = std::move(bytes);
            platform::http::send(std::move(request), shareClientQueue(),
                                 [ready, hash, sent, done](platform::http::Response response) {
                                     shareClientCreateAnswered(ready, hash, sent, response, done);
                                 });
        });
}

void revise(const std::string &id, const std::string &path, Done done) {
    shareClientQueue()->async([origin = QmrOnline::endpoint(), id, path, done = std::move(done)] {
        auto start = shareClientStart(origin);
        if (auto *refused = std::get_if<Result>(&start)) {
            return shareClientRefuse("revise", id, std::move(*refused), done);
        }
        // The key comes before the document: without it nothing can be sent, so a missing one is
        // found before the file is read and hashed.
        auto key = shareClientStoredKey(id);
        if (auto *refused = std::get_if<Result>(&key)) {
            return shareClientRefuse("revise", id, std::move(*refused), done);
        }
        auto document = shareClientDocument(path);
        if (auto *refused = std::get_if<Result>(&document)) {
            return shareClientRefuse("revise", id, std::move(*refused), done);
        }
        const ShareClientStart &ready = std::get<ShareClientStart>(start);
        std::string &bytes = std::get<std::string>(document);
        const std::string hash = platform::crypto::sha256Hex(bytes);
        const std::uint64_t sent = bytes.size();
        auto request =
            shareClientRequest("PUT", ready.origin + kSharesPath + "/" + id, ready.bearer);
        request.headers.emplace_back("X-Delete-Token", std::get<std::string>(key));
        request.headers.emplace_back("Content-Type", "application/pdf");
        request.body = std::move(bytes);
        platform::http::send(std::move(request), shareClientQueue(),
                             [id, hash, sent, done](platform::http::Response response) {
                                 shareClientReviseAnswered(id, hash, sent, response, done);
                             });
    });
}

void revoke(const std::string &id, Done done) {
    shareClientQueue()->async([origin = QmrOnline::endpoint(), id, done = std::move(done)] {
        auto start = shareClientStart(origin);
        if (auto *refused = std::get_if<Result>(&start)) {
            return shareClientRefuse("revoke", id, std::move(*refused), done);
        }
        auto key = shareClientStoredKey(id);
        if (auto *refused = std::get_if<Result>(&key)) {
            return shareClientRefuse("revoke", id, std::move(*refused), done);
        }
        const ShareClientStart &ready = std::get<ShareClientStart>(start);
        auto request =
            shareClientRequest("DELETE", ready.origin + kSharesPath + "/" + id, ready.bearer);
        request.headers.emplace_back("X-Delete-Token", std::get<std::string>(key));
        platform::http::send(std::move(request), shareClientQueue(),
                             [id, done](platform::http::Response response) {
                                 shareClientRevokeAnswered(id, response, done);
                             });
    });
}

// Returns true once an operation has been started, which says nothing about its outcome; false
// means the message was only logged and the page gets no answer. The checks run before any work is
// queued. The file to send is taken from documentPath, never from the message body.
bool handle(const std::string &action, const nlohmann::json &body, const std::string &documentPath,
            std::shared_ptr<platform::WebView> page) {
    const bool creating = action == "shareCreate";
    const bool revising = action == "shareRevise";
    const bool revoking = action == "shareRevoke";
    if (!creating && !revising && !revoking) {
        shareClientLog("Quillmar share: a message with an unknown action was ignored");
        return false;
    }
    // By now action is one of the three known names, so no text made up by the page enters the log
    // line.
    auto ignored = [&action](const char *why) {
        shareClientLog("Quillmar share: a " + action + " message was ignored: " + why);
        return false;
    };
    if (!body.is_object())
        return ignored("not an object");
    auto req = shareClientText(body, "req");
    if (!req || !shareClientReqValid(*req))
        return ignored("bad req");
    std::optional<std::string> id, title;
    if (creating) {
        title = shareClientText(body, "title");
        if (!title)
            return ignored("bad title");
    } else {
        id = shareClientText(body, "id");
        if (!id || !shareClientIdValid(*id))
            return ignored("bad id");
    }

    std::weak_ptr<platform::WebView> weakPage = page;
    // Holds the page weakly, so an upload under way does not keep a closed page alive; if the page
    // is gone by then, the answer is dropped. shareClientFinish() calls this on the main queue, so
    // the script is started from there.
    Done answer = [weakPage, req = *req](Result result) {
        if (auto alive = weakPage.lock())
            alive->evaluateJavaScript(answerScript(req, result));
    };
    if (creating)
        create(documentPath, *title, std::move(answer));
    else if (revising)
        revise(*id, documentPath, std::move(answer));
    else
        revoke(*id, std::move(answer));
    return true;
}

// An empty function brings back the system log. A line already under way may still reach the
// former sink, because shareClientLog() calls its copy outside the lock.
void setLogSink(std::function<void(const std::string &line)> sink) {
    auto &installed = shareClientSink();
    std::lock_guard lock(installed.mutex);
    installed.sink = std::move(sink);
}

} // namespace QmrShareClient
