#pragma once
// The application's client of the signing service. A person pairs the
// application with their account by typing a one-time connection code; the
// service answers with a bearer token and scopes. With that pairing the client
// lists the account's agreement action items, downloads a library file,
// archives a PDF into the library and sends a PDF to signers as an envelope.
//
// Every operation blocks the calling thread until the service answers or the
// wait runs out: callers run it on a background queue (never the main queue)
// and return to the main queue for the screen. Every side effect goes through
// `Env`, so the logic runs against fakes in tests; `Env::live` wires in HTTP(S),
// the secret-store item and the pairing meta file. Operations fail by throwing
// `Failure`; a JSON error of a request body (nlohmann::json's), a file-system
// error while writing a download (std::runtime_error) and any other error an
// injected `Env::send` throws pass through as they are.
//
// The bearer token is never logged, never put in an address and never written
// to a file; the meta file holds no secret. A value is cheap: callers make a
// fresh one for each use, and none keeps state between calls.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class VellrosePairing {
public:
    struct Response {
        int status = 0;
        std::string body; // empty when the answer had none
    };

    struct Env {
        // The service's origin (scheme and host, no trailing "/"), for the
        // track link of a sent envelope.
        std::string baseURL;
        // One request: a null token sends no authorisation, a null body none.
        // Every HTTP status is a Response; a transport problem throws
        // Failure::offline.
        std::function<Response(const std::string &method, const std::string &path,
                               const std::optional<std::string> &token,
                               const std::optional<nlohmann::json> &json)>
            send;
        std::function<std::optional<std::string>()> readToken;
        // False when the store did not keep the token.
        std::function<bool(const std::string &token)> writeToken;
        std::function<void()> deleteToken;
        std::function<std::optional<nlohmann::json>()> readMeta;
        std::function<void(const nlohmann::json &meta)> writeMeta;
        std::function<void()> deleteMeta;
        std::optional<std::string> cacheDirectory;

        // The real service at `base`, the secret-store item (`Keychain`), the
        // meta file (`MetaStore`) and defaultCacheDirectory(). A non-empty
        // QMR_VELLROSE_BASE overrides `base`: for `baseURL` as it is when the
        // Env is made, for requests as it is at each request. An origin must
        // be https, or plain http on a loopback host; any other origin (an
        // empty one included) fails each request with offline("bad URL").
        //
        // A request asks past any cache, follows no redirect (the bearer goes
        // to the origin only), takes answers up to 64 MiB and gives up after
        // `requestLimit` for the whole exchange with offline("timed out").
        // It blocks the calling thread: never call it on the main queue.
        static Env live(const std::string &base = defaultBase());
        // The same with another limit for the whole exchange (tests).
        static Env live(const std::string &base, std::chrono::milliseconds requestLimit);
    };

    struct Connection {
        std::string pairingId;
        std::string deviceName;
        std::vector<std::string> scopes;
        std::string pairedAt;                  // a stamp
        std::optional<std::string> lastSynced; // a stamp; none before the first exchange
        // scopes holds "library:write".
        bool canArchive() const;
        // scopes holds "envelopes:send".
        bool canSend() const;
        bool operator==(const Connection &) const = default;
    };

    struct Signer {
        std::string name;
        std::string email;
        bool operator==(const Signer &) const = default;
    };

    struct SentEnvelope {
        std::string envelopeId;
        std::string trackURL; // the page where the sender follows the envelope
        bool operator==(const SentEnvelope &) const = default;
    };

    struct ActionItem {
        std::string id, itemId, title, rule, message, dueDate, severity;
        bool operator==(const ActionItem &) const = default;
    };

    // The error of every operation.
    struct Failure : std::exception {
        enum class Kind {
            scopeMissing,
            offline,
            server,
            tooLarge,
            quota,
            notConnected,
            claimRejected,
            revoked
        };
        Kind kind = Kind::offline;
        std::string text;       // scopeMissing: what; offline: why; server: detail; quota: the text
        int status = 0;         // server
        std::int64_t bytes = 0; // tooLarge

        static Failure scopeMissing(std::string what);
        static Failure offline(std::string why);
        static Failure server(int status, std::string detail);
        static Failure tooLarge(std::int64_t bytes);
        static Failure quota(std::string text);
        static Failure notConnected();
        static Failure claimRejected();
        static Failure revoked();

        // The sentence a person reads.
        std::string message() const;
        // message().
        const char *what() const noexcept override;
        // Same case and same values.
        bool operator==(const Failure &other) const;

    private:
        mutable std::string whatText_;
    };

    // The token's secret-store item and the pairing meta file
    // (VellroseKeychain.h, VellroseMetaStore.h).
    struct Keychain;
    struct MetaStore;

    // The secret-store item of the token.
    static constexpr const char *keychainService = "com.lumevaro.quillmar.vellrose";
    static constexpr const char *keychainAccount = "vellrose-pairing-token";
    // The largest document `send` takes (4 MiB); exactly this many bytes go.
    static constexpr std::int64_t maxSendBytes = 4194304;
    // The longest one live request may take, start to end.
    static constexpr std::chrono::seconds requestLimit{45};
    // The configured service origin (the setting "signingServiceOrigin"
    // through SigningService::origin()); empty when unset or not acceptable.
    static std::string defaultBase();
    // Whether the live service has an address requests can go to (the
    // setting, or QMR_VELLROSE_BASE when set): without one every request
    // fails with offline("bad URL").
    static bool serviceSetUp();
    // "~/Ostrel Review and Compare/.vellrose", the tilde expanded; computed
    // once.
    static std::string defaultCacheDirectory();

    explicit VellrosePairing(Env env = Env::live());

    // The pairing when both the token and the meta file are there; read
    // afresh through the Env on every call.
    std::optional<Connection> connection() const;
    bool isConnected() const { return connection().has_value(); }
    // Pairs with a one-time code. The code is upper-cased (full case mapping)
    // and kept to its Unicode letters and numbers; nothing left fails with
    // claimRejected before any request. A blank device name is sent as "This
    // computer". 400 is claimRejected, any status but 200 and 201 is server.
    // The stored token replaces any earlier one; when the store refuses it,
    // or the meta file cannot be read back after writing (the token just
    // stored is then deleted), the claim fails with offline and a sentence
    // saying the code is spent.
    Connection claim(const std::string &code, const std::string &deviceName);
    // Forgets the pairing here (token, meta file, downloaded files); nothing
    // is sent to the service.
    void disconnect();
    // The account's agreement action items in the service's order. A 401
    // here and in the three calls below forgets the pairing and fails with
    // revoked.
    std::vector<ActionItem> actionItems();
    // Downloads a library file into `to` (else the Env's cache folder, else
    // defaultCacheDirectory()) as "vellrose-<id's letters, numbers, - and
    // _>.pdf", replacing an earlier download; gives its path. The id goes into
    // the request as one percent-encoded path segment.
    std::string downloadFile(const std::string &id,
                             const std::optional<std::string> &to = std::nullopt);
    // Imports the file's bytes as they are into the library ("library:write").
    void archive(const std::string &title, const std::string &path, bool isTest);
    // Sends the file to the signers as an envelope ("envelopes:send"). The
    // size is taken with stat before anything is read: more than
    // maxSendBytes fails with tooLarge. A message blank after trimming is not
    // sent. The track link is the Env's origin, "/app/env/" and the
    // percent-encoded envelope id.
    SentEnvelope send(const std::string &title, const std::string &path,
                      const std::vector<Signer> &signers, bool inOrder, const std::string &message);
    // {"connected": false}, or {"connected": true, "device_name", "scopes",
    // "can_archive", "can_send", "last_synced": humanStamp(lastSynced)}.
    nlohmann::json statusJSONObject() const;

    // Removes the "vellrose-*.pdf" files (names compared exactly) from the
    // Env's cache folder and nothing else; gives how many went. 0 without a
    // cache folder or when it cannot be listed.
    int clearCache() const;
    // A machine stamp of now, "yyyy-MM-ddTHH:mm:ssZ" in UTC on the Gregorian
    // calendar whatever the person's locale (the dispatcher's clock).
    static std::string stamp();
    // How long ago a stamp was, for a person: "" for none or not a stamp;
    // "just now" under a minute (the future included); "N minute(s) ago"
    // under an hour; "at 3:05pm" under 24 hours and "on Jan 12 at 3:05pm"
    // beyond, in the local time zone with English month names.
    static std::string humanStamp(const std::optional<std::string> &stamp);

    Env env;

private:
    // Sets "last_synced" to now in an existing meta file; never makes one.
    void touchSynced();
    // Forgets the pairing and throws revoked.
    [[noreturn]] void revoke();
    // The token, or notConnected.
    std::string requireToken() const;
};
