/*
 * Connects this computer to a Vellrose account and carries out the library and signing requests
 * made over that connection. A claim trades a one-time code for a token, which goes to the secret
 * store, and details, which go to the meta file; both must be present for a pairing to exist. The
 * authorised operations then take the token, send through the functions held in `env`, judge the
 * HTTP status, and stamp the meta file on success. A 401 wipes the local pairing and cached
 * downloads and surfaces as a thrown Failure, the same type that carries the other refusals and
 * their sentences for the person.
 */
#include "app/signing/VellrosePairing.h"

#include "app/signing/SigningService.h"
#include "app/signing/VellroseKeychain.h"
#include "app/signing/VellroseMetaStore.h"
#include "platform/AsciiCase.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/crypto/Base64.h"
#include "platform/http/Http.h"
#include "platform/text/Utf8.h"
#include "platform/url/UrlComponents.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

namespace {

using Failure = VellrosePairing::Failure;
using json = nlohmann::json;

constexpr const char *kVellroseBaseVariable = "QMR_VELLROSE_BASE";
constexpr const char *kVellroseClaimPath = "/api/pair/claim";
constexpr const char *kVellroseActionsPath = "/api/library/actions";
constexpr const char *kVellroseImportPath = "/api/library/import";
constexpr const char *kVellroseEnvelopesPath = "/api/envelopes";
constexpr const char *kVellroseDeviceFallback = "This computer";
constexpr const char *kVellroseUntitled = "Untitled agreement";
constexpr const char *kVellroseQuotaFallback = "This month's sending limit is reached.";
// Starts with a blank because it is appended straight after a finished sentence in claim().
constexpr const char *kVellroseCodeSpent =
    " The code has been used, so generate a fresh one after fixing this.";
// Replies are held in memory whole, downloaded PDFs included, so their size needs a ceiling.
constexpr std::size_t kVellroseMaxReplyBytes = 64u * 1024 * 1024;

// QMR_VELLROSE_BASE when set and not empty.
std::optional<std::string> vellroseBaseOverride() {
    const char *value = std::getenv(kVellroseBaseVariable);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

// https, or plain http on a loopback host; a host and nothing that could hide
// another one (user information, a query, a fragment).
bool vellroseOriginAccepted(const std::string &origin) {
    auto parts = platform::UrlComponents::split(origin);
    if (!parts || !parts->host || parts->host->empty() || parts->query || parts->fragment ||
        origin.find('@') != std::string::npos)
        return false;
    const std::string scheme = platform::asciiLower(parts->scheme);
    return scheme == "https" || (scheme == "http" && platform::http::isLoopbackUrl(origin));
}

// A bearer that would break the header line it is sent in.
bool vellroseTokenSendable(const std::string &token) {
    // Carriage return and line feed fall in the refused range, so a token cannot end its header
    // line early and start another one. Bytes from 0x80 up pass.
    for (unsigned char c : token)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// Performs one request and gives back the status and body for the caller to judge. Failures to
// build or complete the exchange are thrown as Failure::offline, with the reason as its text.
VellrosePairing::Response vellroseLiveRequest(const std::string &origin, const std::string &method,
                                              const std::string &path,
                                              const std::optional<std::string> &token,
                                              const std::optional<json> &body,
                                              std::chrono::milliseconds limit) {
    const std::string url = origin + path;
    // The origin is checked by itself, before the path can influence how the link is split; the
    // joined link must then split too.
    if (!vellroseOriginAccepted(origin) || !platform::UrlComponents::split(url))
        throw Failure::offline("bad URL");
    platform::http::Request request;
    request.method = method;
    request.url = url;
    request.timeout = limit;
    // Nothing arriving for 30 s ends a request as soon as a stalled 45 s one would.
    request.idleTimeout = std::min<std::chrono::milliseconds>(limit, std::chrono::seconds(30));
    // Redirects are not followed, so the bearer and any document in the body go to the origin
    // checked above and not to a host named in a reply.
    request.followRedirects = false;
    request.maxResponseBytes = kVellroseMaxReplyBytes;
    request.headers.emplace_back("Cache-Control", "no-cache");
    if (token) {
        if (!vellroseTokenSendable(*token))
            throw Failure::offline("the stored connection token cannot be sent");
        request.headers.emplace_back("Authorization", "Bearer " + *token);
    }
    if (body) {
        request.headers.push_back(platform::http::jsonContentType());
        request.body = body->dump(); // a value JSON cannot carry throws here, to the caller
    }
    platform::http::Response answer = platform::http::perform(request);
    if (answer.ok)
        return {static_cast<int>(answer.status), std::move(answer.body)};
    if (answer.timedOut)
        throw Failure::offline("timed out");
    throw Failure::offline(answer.error.empty() ? "no response" : answer.error);
}

icu::UnicodeString vellroseUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The Unicode letters and numbers of `text` (any script) and the ASCII
// characters in `alsoKeep`; ill-formed bytes are dropped.
std::string vellroseKeepLettersNumbers(const icu::UnicodeString &text, std::string_view alsoKeep) {
    icu::UnicodeString kept;
    // Steps by whole code points, so a character stored as a surrogate pair is tested and kept as
    // one.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        const bool letterOrNumber =
            c != 0xFFFD && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
        // The range test must come before the cast to char: U+202D would otherwise shrink to 0x2D
        // and pass as "-".
        if (letterOrNumber ||
            (c < 0x80 && alsoKeep.find(static_cast<char>(c)) != std::string_view::npos))
            kept.append(c);
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

// Without blanks and line breaks at either end.
std::string vellroseTrim(const std::string &text) {
    return std::string(platform::text::trimWhitespace(text));
}

// The code as the service expects it: upper case (the full mapping, so "ß"
// becomes "SS"), letters and numbers only.
std::string vellroseNormalCode(const std::string &code) {
    // For example "ab-12 ß" becomes "AB-12 SS" here and "AB12SS" once the separators are dropped.
    icu::UnicodeString text = vellroseUnicode(code);
    text.toUpper(icu::Locale::getRoot());
    return vellroseKeepLettersNumbers(text, {});
}

// One path segment: every byte but letters, digits, "-", ".", "_" and "~"
// escaped, "/" included, and a segment of dots escaped whole so that no
// resolver takes it for "." or "..".
std::string vellrosePathSegment(const std::string &text) {
    std::string out;
    // The encoder's result may still contain "/", which would split the segment in two: "a/b" must
    // leave here as "a%2Fb".
    for (char c : platform::percentEncodeQueryPart(text))
        out += c == '/' ? std::string("%2F") : std::string(1, c);
    // An id of ".." would otherwise climb out of the path it is inserted into; it becomes
    // "%2E%2E".
    if (out == "." || out == "..") {
        std::string dots;
        for (std::size_t i = 0; i < out.size(); ++i)
            dots += "%2E";
        return dots;
    }
    return out;
}

json vellroseBodyObject(const std::string &body) {
    // Parsing without exceptions yields a discarded value for bad JSON, which is not an object, so
    // an HTML error page, for instance, reads as an object with no members.
    json parsed = json::parse(body, nullptr, false);
    return parsed.is_object() ? parsed : json::object();
}

// The answer's "error" text, else empty.
std::string vellroseErrorDetail(const std::string &body) {
    const json parsed = vellroseBodyObject(body);
    auto it = parsed.find("error");
    return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> vellroseTextMember(const json &object, const char *name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// A list of text only; any other value (or a list holding a non-text) is none.
std::optional<std::vector<std::string>> vellroseTextList(const json &object, const char *name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_array())
        return std::nullopt;
    std::vector<std::string> out;
    for (const json &item : *it) {
        if (!item.is_string())
            return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The text form of a member whatever its JSON type; missing or null is empty.
std::string vellroseAnyText(const json &object, const char *name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    // The unsigned test has to come first, because the integer test is true for unsigned numbers
    // too, and 18446744073709551615 read as signed would print as -1.
    if (it->is_number_unsigned())
        return std::to_string(it->get<std::uint64_t>());
    if (it->is_number_integer())
        return std::to_string(it->get<std::int64_t>());
    // Other types give their JSON text, such as "true" or "1.5".
    return it->dump();
}

bool vellroseHasScope(const std::vector<std::string> &scopes, const char *scope) {
    for (const std::string &s : scopes)
        if (s == scope)
            return true;
    return false;
}

// "4.0" for 4194305 bytes: one decimal, whatever the person's locale.
std::string vellroseMegabytes(std::int64_t bytes) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / 1048576.0,
                                   std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(text, end) : std::to_string(bytes / 1048576);
}

} // namespace

// --- Failure ---------------------------------------------------------------

Failure Failure::scopeMissing(std::string what) {
    // Each factory sets the kind and just the fields its message needs. Equality compares all of
    // those fields, so the rest must keep their defaults for two like failures to match.
    Failure f;
    f.kind = Kind::scopeMissing;
    f.text = std::move(what);
    return f;
}

Failure Failure::offline(std::string why) {
    Failure f;
    f.kind = Kind::offline;
    f.text = std::move(why);
    return f;
}

Failure Failure::server(int status, std::string detail) {
    Failure f;
    f.kind = Kind::server;
    f.status = status;
    f.text = std::move(detail);
    return f;
}

Failure Failure::tooLarge(std::int64_t bytes) {
    Failure f;
    f.kind = Kind::tooLarge;
    f.bytes = bytes;
    return f;
}

Failure Failure::quota(std::string text) {
    Failure f;
    f.kind = Kind::quota;
    f.text = std::move(text);
    return f;
}

Failure Failure::notConnected() {
    Failure f;
    f.kind = Kind::notConnected;
    return f;
}

Failure Failure::claimRejected() {
    Failure f;
    f.kind = Kind::claimRejected;
    return f;
}

Failure Failure::revoked() {
    Failure f;
    f.kind = Kind::revoked;
    return f;
}

// Builds the sentence shown to the person. What `text` holds depends on the kind: for scopeMissing
// it is a verb phrase that completes "permission to", for offline and server it is a detail added
// to a fixed opening, and for quota it is the whole sentence.
std::string Failure::message() const {
    switch (kind) {
    case Kind::scopeMissing:
        return "This connection doesn\u2019t have permission to " + text +
               ". Reconnect with that permission from Vellrose.";
    case Kind::offline:
        return "Couldn\u2019t reach Vellrose: " + text;
    case Kind::server:
        return "Vellrose returned " + std::to_string(status) + "." +
               (text.empty() ? std::string() : " " + text);
    case Kind::tooLarge:
        return "This PDF is " + vellroseMegabytes(bytes) +
               " MB. Vellrose sends documents up to 4 MB: compress it (File \u25B8 Compress "
               "PDF\u2026) and send again.";
    case Kind::quota:
        return text;
    case Kind::notConnected:
        return "Quillmar is not connected to a Vellrose account yet.";
    case Kind::claimRejected:
        return "That code didn\u2019t work. Codes last 10 minutes and can be used once. Generate a "
               "fresh one in Vellrose and try again.";
    case Kind::revoked:
        return "This connection has ended. Reconnect from Vellrose to see your agreements again.";
    }
    return {};
}

// Building the sentence can throw while this function must not, hence the fixed fallback. The
// pointer refers to text kept in the failure itself, so it holds until the next what() call or the
// end of that object.
const char *Failure::what() const noexcept {
    try {
        whatText_ = message();
    } catch (...) {
        return "Vellrose failure";
    }
    return whatText_.c_str();
}

// The cached what() text is left out, so having called what() on one of two failures does not make
// them differ.
bool Failure::operator==(const Failure &other) const {
    return kind == other.kind && text == other.text && status == other.status &&
           bytes == other.bytes;
}

// --- Static values and the live Env ----------------------------------------

std::string VellrosePairing::defaultBase() {
    return SigningService::origin().value_or(std::string());
}

bool VellrosePairing::serviceSetUp() {
    // Applies the check that live requests apply, with the environment override ahead of the
    // configured origin, so an acceptable override counts as set up even when no origin is
    // configured.
    return vellroseOriginAccepted(vellroseBaseOverride().value_or(defaultBase()));
}

std::string VellrosePairing::defaultCacheDirectory() {
    // Worked out on the first call and kept for the life of the process.
    static const std::string folder = (platform::Paths::workingDir() / ".vellrose").string();
    return folder;
}

VellrosePairing::Env VellrosePairing::Env::live(const std::string &base) {
    return live(base, requestLimit);
}

VellrosePairing::Env VellrosePairing::Env::live(const std::string &base,
                                                std::chrono::milliseconds limit) {
    Env env;
    // Resolved once here for the page links that send() returns; the request function below looks
    // the override up again at each call.
    env.baseURL = vellroseBaseOverride().value_or(base);
    env.send = [base, limit](const std::string &method, const std::string &path,
                             const std::optional<std::string> &token,
                             const std::optional<json> &body) {
        return vellroseLiveRequest(vellroseBaseOverride().value_or(base), method, path, token, body,
                                   limit);
    };
    // The operations reach the token, the meta file and the network through these functions, so an
    // Env with other functions runs the same logic without the real store, file or service.
    env.readToken = [] { return Keychain::read(); };
    env.writeToken = [](const std::string &token) { return Keychain::write(token); };
    env.deleteToken = [] { Keychain::remove(); };
    env.readMeta = [] { return MetaStore::read(); };
    env.writeMeta = [](const json &meta) { MetaStore::write(meta); };
    env.deleteMeta = [] { MetaStore::remove(); };
    env.cacheDirectory = defaultCacheDirectory();
    return env;
}

VellrosePairing::VellrosePairing(Env env) : env(std::move(env)) {}

bool VellrosePairing::Connection::canArchive() const {
    return vellroseHasScope(scopes, "library:write");
}

bool VellrosePairing::Connection::canSend() const {
    return vellroseHasScope(scopes, "envelopes:send");
}

// --- Operations --------------------------------------------------------------

std::optional<VellrosePairing::Connection> VellrosePairing::connection() const {
    // Decided from local state alone, without asking the service: a token the service has ended
    // still counts as connected until a request comes back with 401.
    if (!env.readToken())
        return std::nullopt;
    const std::optional<json> meta = env.readMeta();
    if (!meta || !meta->is_object())
        return std::nullopt;
    Connection c;
    c.pairingId = vellroseTextMember(*meta, "pairing_id").value_or("");
    c.deviceName = vellroseTextMember(*meta, "device_name").value_or(kVellroseDeviceFallback);
    c.scopes = vellroseTextList(*meta, "scopes").value_or(std::vector<std::string>{});
    c.pairedAt = vellroseTextMember(*meta, "paired_at").value_or("");
    c.lastSynced = vellroseTextMember(*meta, "last_synced");
    return c;
}

VellrosePairing::Connection VellrosePairing::claim(const std::string &code,
                                                   const std::string &deviceName) {
    // A code typed as " ab-12 " is sent as "AB12". One with no letters or numbers is refused
    // before any request goes out.
    const std::string normal = vellroseNormalCode(code);
    if (normal.empty())
        throw Failure::claimRejected();
    std::string device = vellroseTrim(deviceName);
    if (device.empty())
        device = kVellroseDeviceFallback;

    // No token is passed, since this request is the one that obtains it. Errors after a successful
    // answer add that the code is spent, because retrying with it would not work.
    const Response answer = env.send("POST", kVellroseClaimPath, std::nullopt,
                                     json{{"code", normal}, {"device_name", device}});
    if (answer.status == 400)
        throw Failure::claimRejected();
    if (answer.status != 200 && answer.status != 201)
        throw Failure::server(answer.status, vellroseErrorDetail(answer.body));

    const json body = vellroseBodyObject(answer.body);
    const std::string token = vellroseTextMember(body, "token").value_or("");
    if (token.empty())
        throw Failure::server(answer.status, "no token in the response");
    // The token is stored before the meta file, so a refusal by the store stops the claim without
    // new details being written.
    if (!env.writeToken(token))
        throw Failure::offline(
            std::string("the desktop's secret store refused to store the connection token.") +
            kVellroseCodeSpent);

    // The service's own device name wins over the one sent. When it names no scopes the pairing
    // gets "library:read" alone, which permits neither archiving nor sending.
    env.writeMeta(json{
        {"pairing_id", vellroseTextMember(body, "pairing_id").value_or("")},
        {"device_name", vellroseTextMember(body, "device_name").value_or(device)},
        {"scopes",
         vellroseTextList(body, "scopes").value_or(std::vector<std::string>{"library:read"})},
        {"paired_at", stamp()},
    });
    // writeMeta reports no errors, so reading the pairing back is how a failed save is noticed.
    std::optional<Connection> made = connection();
    if (!made) {
        // A token without its meta file is no pairing; it must not linger.
        env.deleteToken();
        throw Failure::offline(std::string("the connection could not be saved on this computer.") +
                               kVellroseCodeSpent);
    }
    return *made;
}

// Acts on this computer alone; the service is not told. The meta file and the cached PDFs go with
// the token, so nothing from the old account stays behind on the strength of it.
void VellrosePairing::disconnect() {
    env.deleteToken();
    env.deleteMeta();
    clearCache();
}

// Ends in a throw on purpose: callers write a bare revoke() on a 401 and rely on it not returning.
// If it returned, they would go on to handle the 401 as an ordinary answer.
void VellrosePairing::revoke() {
    env.deleteToken();
    env.deleteMeta();
    clearCache();
    throw Failure::revoked();
}

std::string VellrosePairing::requireToken() const {
    std::optional<std::string> token = env.readToken();
    if (!token)
        throw Failure::notConnected();
    return *token;
}

std::vector<VellrosePairing::ActionItem> VellrosePairing::actionItems() {
    const std::string token = requireToken();
    Response answer;
    // A Failure passes unchanged, so its kind survives; other exceptions are turned into offline,
    // so a request that throws reaches the caller as one type.
    try {
        answer = env.send("GET", kVellroseActionsPath, token, std::nullopt);
    } catch (const Failure &) {
        throw;
    } catch (const std::exception &e) {
        throw Failure::offline(e.what());
    }
    if (answer.status == 401)
        revoke();
    if (answer.status != 200)
        throw Failure::server(answer.status, vellroseErrorDetail(answer.body));
    // Stamped before the body is examined: a 200 counts as a sync even when its body holds no
    // usable list and the result is empty.
    touchSynced();

    const json body = json::parse(answer.body, nullptr, false);
    // All or nothing: [{"id": 1}, 2] is rejected whole, not trimmed to its first entry. An empty
    // array is accepted.
    auto objectsOnly = [](const json &list) {
        if (!list.is_array())
            return false;
        for (const json &item : list)
            if (!item.is_object())
                return false;
        return true;
    };
    json list = json::array();
    // Two shapes are understood, a bare array and an object with the array under "actions".
    // Anything else leaves the list empty without an error.
    if (objectsOnly(body)) {
        list = body;
    } else if (body.is_object()) {
        auto it = body.find("actions");
        if (it != body.end() && objectsOnly(*it))
            list = *it;
    }
    std::vector<ActionItem> items;
    for (const json &object : list) {
        ActionItem item;
        // Ids may arrive as numbers or text, so 42 and "42" both become "42". The members below
        // must be text, or they take their fallback.
        item.id = vellroseAnyText(object, "id");
        item.itemId = vellroseAnyText(object, "item_id");
        item.title = vellroseTextMember(object, "title").value_or(kVellroseUntitled);
        item.rule = vellroseTextMember(object, "rule").value_or("");
        item.message = vellroseTextMember(object, "message").value_or("");
        item.dueDate = vellroseTextMember(object, "due_date").value_or("");
        item.severity = vellroseTextMember(object, "severity").value_or("watch");
        items.push_back(std::move(item));
    }
    return items;
}

std::string VellrosePairing::downloadFile(const std::string &id,
                                          const std::optional<std::string> &to) {
    // `to` names a folder, not a file. Without it the PDF goes to the cache, which disconnect()
    // and revoke() empty; a file in a folder the caller chose is left to the caller.
    const bool intoCache = !to.has_value();
    const std::filesystem::path folder =
        to ? *to : env.cacheDirectory.value_or(defaultCacheDirectory());
    const std::string token = requireToken();
    const Response answer =
        env.send("GET", "/api/library/" + vellrosePathSegment(id) + "/file", token, std::nullopt);
    // An empty body counts as a failure even with status 200, so no empty PDF is saved. Nothing
    // has been written to disk at this point.
    if (answer.status != 200 || answer.body.empty()) {
        if (answer.status == 401)
            revoke();
        throw Failure::server(answer.status, vellroseErrorDetail(answer.body));
    }

    std::error_code ec;
    if (intoCache)
        platform::Paths::makePrivateFolder(folder); // the cache holds only this user's files
    else
        std::filesystem::create_directories(folder, ec);
    // Dropping other characters keeps the id from adding path parts: "doc-7/a" gives
    // "vellrose-doc-7a.pdf". clearCache() recognises downloads by this prefix and ending, so
    // change them together.
    const std::string name =
        "vellrose-" + vellroseKeepLettersNumbers(vellroseUnicode(id), "-_") + ".pdf";
    const std::filesystem::path target = folder / name;
    platform::FileIO::WriteResult written = platform::FileIO::writeAtomic(
        target, answer.body, intoCache ? platform::Paths::kPrivateFileMode : 0644);
    if (!written.ok)
        throw std::runtime_error("The file \u201C" + name +
                                 "\u201D couldn\u2019t be saved in \u201C" + folder.string() +
                                 "\u201D: " + written.error);
    touchSynced();
    return target.string();
}

void VellrosePairing::archive(const std::string &title, const std::string &path, bool isTest) {
    // Pairing and permission are checked locally first, so a refusal costs neither reading the
    // file nor a request.
    const std::optional<Connection> paired = connection();
    if (!paired)
        throw Failure::notConnected();
    if (!paired->canArchive())
        throw Failure::scopeMissing("archive documents");
    const std::optional<std::string> bytes = platform::FileIO::read(path);
    if (!bytes)
        throw Failure::offline("could not read " + path);

    json body = {{"title", title},
                 {"source", "quillmar"},
                 {"pdf_base64", platform::crypto::base64Encode(*bytes)}};
    // The member is left out entirely for real documents instead of being sent as false.
    if (isTest)
        body["is_test"] = true;
    // Fetched again although connection() saw a token, since it may have been removed while the
    // file was read and encoded.
    const std::string token = requireToken();
    const Response answer = env.send("POST", kVellroseImportPath, token, body);
    if (answer.status == 401)
        revoke();
    if (answer.status < 200 || answer.status > 299)
        throw Failure::server(answer.status, vellroseErrorDetail(answer.body));
    touchSynced();
}

VellrosePairing::SentEnvelope VellrosePairing::send(const std::string &title,
                                                    const std::string &path,
                                                    const std::vector<Signer> &signers,
                                                    bool inOrder, const std::string &message) {
    const std::optional<Connection> paired = connection();
    if (!paired)
        throw Failure::notConnected();
    if (!paired->canSend())
        throw Failure::scopeMissing("send documents for signature");

    // The size first, so a huge file is refused without being read.
    struct stat info {};
    // Folders and devices are refused as unreadable; a symbolic link to a regular file passes,
    // because stat follows it.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw Failure::offline("could not read " + path);
    // A file of exactly maxSendBytes still goes through.
    if (info.st_size > maxSendBytes)
        throw Failure::tooLarge(info.st_size);
    platform::FileIO::ReadResult read =
        platform::FileIO::readFile(path, static_cast<std::uint64_t>(maxSendBytes));
    // The read is capped at the same limit in case the size changed after the check. The new size
    // is not known here, so the smallest size over the limit is reported.
    if (read.tooLarge) // it grew since
        throw Failure::tooLarge(maxSendBytes + 1);
    if (!read.bytes)
        throw Failure::offline("could not read " + path);

    // Recipients keep the order of `signers`; whether they sign in turn travels separately as
    // "signing_order".
    json recipients = json::array();
    for (const Signer &signer : signers)
        recipients.push_back({{"name", signer.name}, {"email", signer.email}});
    json body = {{"title", title},
                 {"doc_pdf_base64", platform::crypto::base64Encode(*read.bytes)},
                 {"recipients", std::move(recipients)},
                 {"signing_order", inOrder ? "sequential" : "parallel"},
                 {"deliver", "email"}};
    const std::string note = vellroseTrim(message);
    // A note of nothing but blanks is left out of the body, not sent as empty text.
    if (!note.empty())
        body["message"] = note;

    const std::string token = requireToken();
    const Response answer = env.send("POST", kVellroseEnvelopesPath, token, body);
    // Taken before the general check because the limit answer carries its sentence in "message",
    // not in "error", and that sentence is shown to the person as it stands.
    if (answer.status == 429) {
        const std::string said =
            vellroseTextMember(vellroseBodyObject(answer.body), "message").value_or("");
        throw Failure::quota(said.empty() ? kVellroseQuotaFallback : said);
    }
    if (answer.status == 401)
        revoke();
    if (answer.status < 200 || answer.status > 299)
        throw Failure::server(answer.status, vellroseErrorDetail(answer.body));
    const std::string envelopeId =
        vellroseTextMember(vellroseBodyObject(answer.body), "envelope_id").value_or("");
    // Without an id no page link can be built, so a 2xx answer lacking one is reported as a server
    // failure.
    if (envelopeId.empty())
        throw Failure::server(answer.status, "no envelope id in the response");
    touchSynced();
    return {envelopeId, env.baseURL + "/app/env/" + vellrosePathSegment(envelopeId)};
}

json VellrosePairing::statusJSONObject() const {
    const std::optional<Connection> paired = connection();
    // An unpaired answer has the single member "connected", so readers must test it before looking
    // for the others.
    if (!paired)
        return json{{"connected", false}};
    return json{{"connected", true},
                {"device_name", paired->deviceName},
                {"scopes", paired->scopes},
                {"can_archive", paired->canArchive()},
                {"can_send", paired->canSend()},
                {"last_synced", humanStamp(paired->lastSynced)}};
}

void VellrosePairing::touchSynced() {
    // Reads the object, changes one member and writes it back, so members this code does not know
    // survive. With no meta file nothing is written, so a stamp alone cannot pass for pairing
    // details.
    std::optional<json> meta = env.readMeta();
    if (!meta || !meta->is_object())
        return;
    (*meta)["last_synced"] = stamp();
    env.writeMeta(*meta);
}

// Gives the number of files deleted. No cache folder in `env`, or one that cannot be opened,
// counts as nothing to clear and gives 0.
int VellrosePairing::clearCache() const {
    if (!env.cacheDirectory)
        return 0;
    std::error_code ec;
    std::filesystem::directory_iterator entries(*env.cacheDirectory, ec);
    if (ec)
        return 0;
    // Names are gathered first and deleted afterwards, so the folder does not change while it is
    // being walked.
    std::vector<std::filesystem::path> doomed;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        const std::string name = entries->path().filename().string();
        // 13 is the 9 characters of "vellrose-" plus the 4 of ".pdf". The length test comes first
        // so that the subtraction cannot wrap on a short name and the two parts cannot overlap.
        // Other files in the folder are left alone.
        if (name.size() >= 13 && name.rfind("vellrose-", 0) == 0 &&
            name.compare(name.size() - 4, 4, ".pdf") == 0)
            doomed.push_back(entries->path());
    }
    int removed = 0;
    for (const auto &file : doomed)
        if (std::filesystem::remove(file, ec) && !ec)
            ++removed;
    return removed;
}
