#pragma once
// The account's library link: the signed-in account remembers one library
// (one pair code), and a new computer that signs in joins the library its
// account carries. QmrAccountLibrary keeps this computer and the account in
// step:
// - it asks the account which library it carries and keeps the answer as a
//   small state the settings panel shows;
// - an account without a library is given this computer's;
// - when the account carries another library and this computer's own library
//   still holds no documents, this computer adopts the account's;
// - it carries out the person's choices in the settings panel: add this
//   library to the account, make it the one new devices join, or remove it.
//
// Everything here is called on the main queue. Requests run in the
// background and every answer is acted on back on the main queue. Neither
// the account token, the library id nor a pair code is ever logged.
#include "platform/Clock.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QmrAccountLibrary {
public:
    QmrAccountLibrary() = delete;

    // What the link reaches of the application, installed by the shell. With
    // no host installed, answers are dropped and the person's choices fail
    // at once. Any member may be left empty.
    struct Host {
        std::function<void()> reloadSettingsPanelIfOpen;
        // An in-page toast in the key review window, when there is one.
        std::function<void(const std::string &text)> toastInKeyWindow;
        // A usage event ("sync.accountlink", "sync.accountjoin",
        // "sync.accountremove").
        std::function<void(const std::string &event)> recordUsage;
        // The feedback records of a feature ("sync").
        std::function<void(const std::string &feature)> succeeded;
        std::function<void(const std::string &feature, const std::string &reason)> failed;
    };
    static void setHost(std::optional<Host> host);

    // Completion words: "ok", "removed", "conflict", "changed", "fail".
    using Done = std::function<void(const std::string &word)>;

    // The defaults setting naming the sync service's origin.
    static constexpr const char *kSyncOriginKey = "syncServiceOrigin";
    static constexpr const char *kLinkPath = "/api/online/library-link";
    static constexpr const char *kUsagePath = "/v1/usage";
    // Unforced reconciles are at least this far apart.
    static constexpr platform::Duration kReconcileSpacing = std::chrono::seconds(600);
    static constexpr const char *kJoinedToast = "This computer now uses your account's library";

    // The app service's origin + kLinkPath; empty when the app service is not
    // set up ("appServiceOrigin").
    static std::string endpoint();
    // The sync service's origin from kSyncOriginKey (https, or plain http on a
    // loopback host only); empty when unset or anything else.
    static std::string syncBase();

    // "" (no answer since launch or a reset), "carries" (the account carries
    // this computer's library), "removed" (the account's link to it was
    // removed) or "other" (the account carries another library).
    static const std::string &accountState();
    // When the last reconcile sent its request (monotonic time); nothing
    // before the first and after reset().
    static std::optional<platform::MonoTime> lastRun();

    // Asks the account which library it carries and acts on the answer.
    // Unless `force`, nothing happens within kReconcileSpacing of the last
    // request. Nothing is sent on a test launch, with library sync off,
    // signed out or without an app service; none of those touch lastRun(), so
    // the first activation after signing in reconciles at once. An answer
    // other than 200 with a JSON object changes nothing. May generate this
    // computer's pair code (the only place that does so unasked).
    static void reconcile(bool force);

    // Links this computer's library to the account (a relink that does not
    // replace another library): "ok", "removed", "conflict" or "fail".
    static void addToAccount(Done done);
    // Makes this computer's library the account's, replacing another:
    // the same words. `done` may be empty.
    static void useThisLibrary(Done done);
    // Removes this computer's library from the account: "ok", "changed" (the
    // account carries another library meanwhile; a forced reconcile follows)
    // or "fail".
    static void removeFromAccount(Done done);

    // accountState "" and lastRun the distant past.
    static void reset();
    // accountState "carries" (and the settings panel reloads on a change).
    static void markCarries();

    // Pair-code normalisation: full upper-casing, then only A to Z and 0 to 9.
    static std::string norm(std::string_view code);

    // The settings panel's sync status record: {"code": the stored pair code
    // ("" when none; nothing is generated), "account": accountState (only
    // while signed in), "standing": "none" without a code, else "joined",
    // "alone" or "split" as the pairing beacon holds this code, nothing or
    // another}. "{}" when it cannot be written as JSON.
    static std::string syncStatusJSON();

private:
    static void publish(const std::string &code, const std::string &token, bool relink,
                        bool replace, Done done);
    static void setState(const std::string &state);
    static void adoptIfEmpty(const std::string &theirs, const std::string &mine, const Host &host);
};
