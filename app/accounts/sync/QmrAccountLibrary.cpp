/*
 * Keeps the library linked to the signed-in account in step with the pairing code on this
 * computer. reconcile asks the service which code the account holds, then records the standing,
 * publishes this computer's code or considers adopting the account's. The add, use and remove
 * actions send the user's choice and report one word to their callback. Replies are parsed on a
 * utility queue and handled on the main queue, where the single LinkState is read and changed
 * without a lock. A Host has to be set first: without it the three actions fail and reconcile
 * drops its answer.
 */
#include "app/accounts/sync/QmrAccountLibrary.h"

#include "app/accounts/QmrAccount.h"
#include "app/accounts/QmrOnline.h"
#include "app/accounts/pairing/LibraryId.h"
#include "app/accounts/pairing/MacPairBeacon.h"
#include "app/accounts/pairing/PairCode.h"
#include "app/accounts/pairing/PairingV2.h"
#include "app/support/LibrarySync.h"
#include "app/support/QmrTestLaunch.h"
#include "platform/Dispatch.h"
#include "platform/http/Http.h"
#include "platform/url/UrlComponents.h"

#include <nlohmann/json.hpp>

namespace {

// The device kind the library-link service records for a desktop computer (its
// contract names one desktop kind, "Mac", and the phone app sends its own).
constexpr const char *kLinkDevice = "Mac";
constexpr auto kLinkTimeout = std::chrono::seconds(20);
// Larger replies are refused unread.
constexpr size_t kLinkMaxReply = 1024 * 1024;

// Main queue only.
struct LinkState {
    // Empty until an answer has settled it and again after reset; otherwise "carries", "other" or
    // "removed".
    std::string accountState;
    std::optional<platform::MonoTime> lastRun; // nothing: the distant past
    std::optional<QmrAccountLibrary::Host> host;
};

LinkState &linkState() {
    static LinkState state;
    return state;
}

platform::http::Request linkRequest(std::string method, std::string url,
                                    const std::string &bearer) {
    return QmrOnline::bearerRequest(std::move(method), std::move(url), bearer, kLinkTimeout,
                                    kLinkMaxReply);
}

// What an answer says: its status (0 when there was no HTTP answer) and its
// body when that is a JSON object (an empty object otherwise).
struct LinkReply {
    long status = 0;
    bool jsonObject = false;
    nlohmann::json body = nlohmann::json::object();

    // A missing key and a value that is not a JSON boolean, such as 1 or "true", both count as
    // false.
    bool flag(const char *key) const {
        auto it = body.find(key);
        return it != body.end() && it->is_boolean() && it->get<bool>();
    }
};

LinkReply readLinkReply(const platform::http::Response &response) {
    LinkReply reply;
    if (!response.ok)
        return reply;
    // The status is kept even when the body is not JSON, so callers that need only the status
    // still work with an HTML error page.
    reply.status = response.status;
    // With exceptions off, bad input gives a discarded value, which is not an object; the body
    // then stays an empty object in which flag() can still search.
    auto parsed = nlohmann::json::parse(response.body, nullptr, false);
    if (parsed.is_object()) {
        reply.jsonObject = true;
        reply.body = std::move(parsed);
    }
    return reply;
}

// Sends the request; the answer is read on a utility queue and handed to
// `then` on the main queue.
void sendLinkRequest(platform::http::Request request, std::function<void(LinkReply)> then) {
    // A reply can be up to 1 MiB, so it is parsed away from the main queue. Only the finished
    // LinkReply moves on, which lets `then` use LinkState freely.
    platform::http::send(std::move(request), platform::Dispatch::global(platform::QoS::Utility),
                         [then = std::move(then)](platform::http::Response response) mutable {
                             LinkReply reply = readLinkReply(response);
                             platform::Dispatch::main()->async(
                                 [then = std::move(then), reply = std::move(reply)]() mutable {
                                     then(std::move(reply));
                                 });
                         });
}

void finishLinkChoice(const QmrAccountLibrary::Done &done, const std::string &word) {
    // reconcile publishes with no callback, so an empty one is normal here.
    if (done)
        done(word);
}

} // namespace

void QmrAccountLibrary::setHost(std::optional<Host> host) {
    linkState().host = std::move(host);
}

std::string QmrAccountLibrary::endpoint() {
    const std::string origin = QmrOnline::endpoint();
    // An empty origin stays empty instead of becoming a bare path; callers test for that and send
    // nothing.
    return origin.empty() ? std::string() : origin + kLinkPath;
}

std::string QmrAccountLibrary::syncBase() {
    return QmrAccount::serviceOrigin(kSyncOriginKey);
}

const std::string &QmrAccountLibrary::accountState() {
    return linkState().accountState;
}

std::optional<platform::MonoTime> QmrAccountLibrary::lastRun() {
    return linkState().lastRun;
}

std::string QmrAccountLibrary::norm(std::string_view code) {
    return PairingV2::norm(code);
}

// Clearing lastRun lets the next reconcile run at once, without force. The host stays set, and the
// settings panel is not told to reload.
void QmrAccountLibrary::reset() {
    linkState().accountState.clear();
    linkState().lastRun.reset();
}

void QmrAccountLibrary::setState(const std::string &state) {
    LinkState &s = linkState();
    // An unchanged state does not reload an open panel, so repeated reconciles with the same
    // answer do not disturb it.
    if (s.accountState == state)
        return;
    // Stored before the hook runs, so a panel that reads accountState() while reloading sees the
    // new value.
    s.accountState = state;
    if (s.host && s.host->reloadSettingsPanelIfOpen)
        s.host->reloadSettingsPanelIfOpen();
}

void QmrAccountLibrary::markCarries() {
    setState("carries");
}

void QmrAccountLibrary::reconcile(bool force) {
    LinkState &s = linkState();
    const platform::MonoTime now = platform::Dispatch::clock().now();
    // The spacing applies only after an earlier run, and `force` skips this check alone; the
    // conditions below still hold.
    if (!force && s.lastRun && now - *s.lastRun < kReconcileSpacing)
        return;
    if (qmrTestLaunch() || !qmrLibrarySyncOn())
        return;
    auto token = QmrAccount::token();
    if (!token)
        return;
    const std::string url = endpoint();
    if (url.empty())
        return;
    // Set when the request goes out, not when it is answered, so a failed request also starts the
    // waiting time, while a run that stopped at a check above does not.
    s.lastRun = now;
    // The token travels with the request, so a publish that follows from the answer uses the one
    // the question was asked with.
    sendLinkRequest(linkRequest("GET", url, *token), [token = *token](LinkReply reply) {
        // Any other answer, including none at all, says nothing about the account, so the last
        // known state stays.
        if (reply.status != 200 || !reply.jsonObject)
            return;
        auto code = reply.body.find("code");
        // A code that is missing or not a string is treated like an empty one: the account carries
        // no library.
        const std::string theirs =
            code != reply.body.end() && code->is_string() ? norm(code->get<std::string>()) : "";
        const bool unlinked = reply.flag("unlinked");
        if (!linkState().host)
            return;
        // This comes before the codes are looked at, so an unlinked account is neither published
        // to nor adopted from, even if the reply has a code.
        if (unlinked) {
            setState("removed");
            return;
        }
        const std::string mine = norm(PairCode::get(true));
        if (!theirs.empty()) {
            if (PairingV2::sameCode(theirs, mine)) {
                setState("carries");
            } else {
                setState("other");
                // The state is already "other" here and the check for an empty library runs on its
                // own, so the panel does not wait for it.
                adoptIfEmpty(theirs, mine, *linkState().host);
            }
            return;
        }
        // The account carries no library: it gets this computer's, unless the
        // code is shorter than the 8 characters of every generated one.
        if (mine.size() >= 8)
            publish(mine, token, false, false, nullptr);
    });
}

// Ends with one word for `done`: "ok", "removed", "conflict" or "fail". When the code or the
// endpoint is unusable, `done` runs before this returns; otherwise it runs later on the main
// queue.
void QmrAccountLibrary::publish(const std::string &code, const std::string &token, bool relink,
                                bool replace, Done done) {
    const std::string url = endpoint();
    // A code of 7 characters is refused and one of 8 goes through, the same limit as in reconcile.
    if (code.size() <= 7 || url.empty())
        return finishLinkChoice(done, "fail");
    nlohmann::json body = {{"code", code}, {"device", kLinkDevice}};
    // Both flags are sent only when set. reconcile sets neither, so an automatic publish asks for
    // no override and takes a 409 as the answer.
    if (relink)
        body["relink"] = true;
    if (replace)
        body["replace"] = true;
    platform::http::Request request = linkRequest("PUT", url, token);
    request.headers.push_back(platform::http::jsonContentType());
    request.body = body.dump();
    sendLinkRequest(std::move(request), [done = std::move(done)](LinkReply reply) {
        // Looked up when the reply arrives, because the host may have been replaced while the
        // request was under way.
        const std::optional<Host> &host = linkState().host;
        if (reply.status == 200) {
            if (host && host->recordUsage)
                host->recordUsage("sync.accountlink");
            setState("carries");
            if (host && host->succeeded)
                host->succeeded("sync");
            return finishLinkChoice(done, "ok");
        }
        // The two kinds of 409 are standings of the account, not faults: they change the state and
        // skip the failed hook. A 409 with neither flag falls through and is reported as
        // "http_409".
        if (reply.status == 409 && reply.flag("unlinked")) {
            setState("removed");
            return finishLinkChoice(done, "removed");
        }
        if (reply.status == 409 && reply.flag("conflict")) {
            setState("other");
            return finishLinkChoice(done, "conflict");
        }
        // Status 0 means there was no HTTP answer and is reported as "network"; a 503 becomes
        // "http_503".
        if (host && host->failed)
            host->failed("sync",
                         reply.status == 0 ? "network" : "http_" + std::to_string(reply.status));
        finishLinkChoice(done, "fail");
    });
}

void QmrAccountLibrary::addToAccount(Done done) {
    auto token = QmrAccount::token();
    if (!token || !linkState().host)
        return finishLinkChoice(done, "fail");
    // Asks for a relink but not a replacement; that second flag is the only difference from
    // useThisLibrary.
    publish(norm(PairCode::get(false)), *token, true, false, std::move(done));
}

void QmrAccountLibrary::useThisLibrary(Done done) {
    auto token = QmrAccount::token();
    if (!token || !linkState().host)
        return finishLinkChoice(done, "fail");
    publish(norm(PairCode::get(false)), *token, true, true, std::move(done));
}

void QmrAccountLibrary::removeFromAccount(Done done) {
    auto token = QmrAccount::token();
    std::string url = endpoint();
    if (!token || !linkState().host || url.empty())
        return finishLinkChoice(done, "fail");
    // Names the library that is meant to be removed. When no id can be derived from the code, the
    // request goes out without the parameter.
    if (auto library = GroupIdentity::deriveLibrary(norm(PairCode::get(false))))
        url += "?lib=" + platform::percentEncodeQueryPart(*library);
    sendLinkRequest(linkRequest("DELETE", url, *token), [done = std::move(done)](LinkReply reply) {
        const std::optional<Host> &host = linkState().host;
        if (reply.status == 200) {
            if (host && host->recordUsage)
                host->recordUsage("sync.accountremove");
            setState("removed");
            return finishLinkChoice(done, "ok");
        }
        // The account's link is not what this computer assumed, so it is read again, with force
        // because the last run may be recent. That answer comes later, so `done` gets "changed"
        // before the new state is known.
        if (reply.status == 409 && reply.flag("changed")) {
            reconcile(true);
            return finishLinkChoice(done, "changed");
        }
        finishLinkChoice(done, "fail");
    });
}

// The arguments are references into the caller's reply handler and LinkState, so the lambda below
// captures copies, which are still valid when the answer arrives.
void QmrAccountLibrary::adoptIfEmpty(const std::string &theirs, const std::string &mine,
                                     const Host &host) {
    auto library = GroupIdentity::deriveLibrary(mine);
    const std::string base = syncBase();
    if (!library || base.empty())
        return;
    // The bearer here is the library id derived from this computer's code, not the account token.
    sendLinkRequest(linkRequest("GET", base + kUsagePath, *library),
                    [theirs, mine, host](LinkReply reply) {
                        if (reply.status != 200 || !reply.jsonObject)
                            return;
                        auto documents = reply.body.find("documents");
                        // Only a plain number equal to zero counts as empty. A missing field or
                        // the string "0" leaves this computer's library alone, since adopting
                        // would replace its code.
                        if (documents == reply.body.end() || !documents->is_number() ||
                            documents->get<double>() != 0)
                            return;
                        // The empty library was this computer's code's: when the code
                        // changed meanwhile, that answer no longer applies.
                        if (!PairingV2::sameCode(norm(PairCode::get(false)), mine))
                            return;
                        // Adopting comes before the three hooks, so neither the usage record nor
                        // the toast can announce a join that did not happen.
                        if (!PairCode::adopt(theirs))
                            return; // the keyring refused; this computer keeps its library
                        if (host.recordUsage)
                            host.recordUsage("sync.accountjoin");
                        if (host.reloadSettingsPanelIfOpen)
                            host.reloadSettingsPanelIfOpen();
                        if (host.toastInKeyWindow)
                            host.toastInKeyWindow(kJoinedToast);
                    });
}

std::string QmrAccountLibrary::syncStatusJSON() {
    const std::string code = PairCode::get(false);
    nlohmann::json record = {{"code", code}};
    // The key is left out altogether when no one is signed in, whereas a signed-in account without
    // an answer yet gives an empty string.
    if (QmrAccount::token())
        record["account"] = accountState();
    // Stays "none" when there is no code to look up.
    std::string standing = "none";
    if (!code.empty()) {
        switch (MacPairBeacon::standing(code).kind) {
        case MacPairBeacon::Standing::Kind::mine:
            standing = "joined";
            break;
        case MacPairBeacon::Standing::Kind::absent:
            standing = "alone";
            break;
        case MacPairBeacon::Standing::Kind::other:
            standing = "split";
            break;
        }
    }
    record["standing"] = standing;
    try {
        // Strict handling throws when a string is not valid UTF-8; the catch then returns an empty
        // object, so the caller gets JSON that parses either way.
        return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception &) {
        return "{}";
    }
}
