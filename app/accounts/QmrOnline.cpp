/*
 * Builds the scripts that tell reader pages about the services, the sign-in and the
 * changed-document choice, and sends them to open web views. bootJS() gives a page its starting
 * state; pushTokenJS() and changedPushJS() bring a running page up to date by way of the two
 * broadcast functions. Settings, account state and configuration are read afresh for each boot
 * script and each broadcast. setPages() has to supply the web views first, since a broadcast
 * without them reaches nobody.
 */
#include "app/accounts/QmrOnline.h"

#include "app/accounts/QmrAccount.h"
#include "app/support/ConfigDocument.h"
#include "platform/Defaults.h"
#include "platform/ScriptValue.h"

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <regex>

namespace QmrOnline {
namespace {

Pages &installedPages() {
    static Pages installed;
    return installed;
}

// For texts of free content, the e-mail address and the user's name. The endpoint, share host and
// choice are put between plain quotes instead, because their checks admit no quote or backslash.
std::string scriptText(const std::string &text) {
    return platform::scriptValue(nlohmann::json(text));
}

} // namespace

platform::http::Request bearerRequest(std::string method, std::string url,
                                      const std::string &bearer, platform::Duration timeout,
                                      size_t maxReply) {
    platform::http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = {{"Authorization", "Bearer " + bearer}};
    request.timeout = timeout;
    request.followRedirects = false;
    request.maxResponseBytes = maxReply;
    return request;
}

std::string endpoint() {
    return QmrAccount::serviceOrigin(kEndpointKey);
}

std::string shareHost() {
    std::string host = platform::Defaults::standard().stringValue(kShareHostKey);
    static const std::regex shape(
        R"(^([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\[[0-9A-Fa-f:.]+\])(?::[0-9]{1,5})?$)");
    // The whole text has to fit, so a scheme or a path, whose slash the shape lacks, gives an
    // empty host, while a port such as ":8443" passes.
    return std::regex_match(host, shape) ? host : std::string();
}

ChangedChoice changedChoice() {
    ChangedChoice choice;
    const ConfigDict config = loadConfig();
    auto value = config.find("share_changed_doc");
    if (value != config.end() && value->is_string()) {
        const std::string &text = value->get_ref<const std::string &>();
        if (text == "new" || text == "update")
            choice.value = text;
    }
    auto at = config.find("share_changed_doc_at");
    if (at != config.end() && at->is_number()) {
        // The JSON parser holds whole numbers of zero or more as unsigned, so a value above the
        // signed 64-bit maximum is possible and is lowered to that maximum before the cast.
        if (at->is_number_integer()) {
            choice.at =
                at->is_number_unsigned()
                    ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                          at->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
                    : at->get<std::int64_t>();
        } else {
            // A fraction is cut off, so 1500.9 gives 1500. A value that fails the range test
            // leaves the time at 0, because casting a double outside the 64-bit range is
            // undefined.
            const double ms = at->get<double>();
            // 2^63 is exactly representable; anything at or beyond it is pinned.
            if (std::isfinite(ms) && std::fabs(ms) < 9.2e18)
                choice.at = static_cast<std::int64_t>(ms);
        }
    }
    return choice;
}

std::string macName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    // getpwuid_r can return 0 and still find no entry, so the pointer is tested too. The entry's
    // strings lie in buffer and must be copied before it goes out of scope.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    std::string gecos = found->pw_gecos ? found->pw_gecos : "";
    // "Reader One,Room 4" gives "Reader One"; without a comma, find() gives npos and the whole
    // text is taken.
    std::string full = gecos.substr(0, gecos.find(','));
    if (!full.empty())
        return full;
    return found->pw_name ? found->pw_name : "";
}

std::string bootJS() {
    const ChangedChoice choice = changedChoice();
    const bool signedIn = QmrAccount::signedIn();
    // Object.assign and the "|| {}" forms add to objects the page may already have. The e-mail
    // address can be present while signedIn is false, as when a sign-in has lapsed.
    return "window.QuillmarNative = Object.assign(window.QuillmarNative || {}, { platform: 'mac', "
           "oauth: "
           "true });\n"
           "window.QUILLMAR = window.QUILLMAR || {};\n"
           "window.QUILLMAR.online = { enabled: true, endpoint: '" +
           endpoint() + "', shareHost: '" + shareHost() +
           "', maxBytes: 50000000, changedHost: true, watchHost: true, changed: '" + choice.value +
           "', changedAt: " + std::to_string(choice.at) +
           " };\n"
           "window.__QMR_ACCT_BOOT = { token: \"\", email: " +
           scriptText(QmrAccount::email()) + ", macName: " + scriptText(macName()) +
           ", signedIn: " + (signedIn ? "true" : "false") + " };";
}

std::string pushTokenJS() {
    // The page's function is tested first, so a page that has not defined it ignores the push.
    return "if(window.QuillmarAccount&&QuillmarAccount._set)QuillmarAccount._set(\"\"," +
           scriptText(QmrAccount::email()) + "," + (QmrAccount::signedIn() ? "true" : "false") +
           ");";
}

std::string changedPushJS(const ChangedChoice &choice) {
    if (choice.value.empty())
        return {};
    const std::string n = std::to_string(choice.at);
    // A page that has defined _hostChanged is called; one with only the online object from its
    // boot script has the two fields changed in place; a page with neither is left alone.
    return "if(window.QuillmarShareOnline&&QuillmarShareOnline._hostChanged){QuillmarShareOnline._"
           "hostChanged('" +
           choice.value + "'," + n +
           ")}else if(window.QUILLMAR&&QUILLMAR.online){QUILLMAR.online.changed='" + choice.value +
           "';QUILLMAR.online.changedAt=" + n + "}";
}

void setPages(Pages installed) {
    installedPages() = std::move(installed);
}

void broadcastToken() {
    if (!installedPages().reviewWebViews)
        return;
    // Built once before the loop, so all windows get the same state and the secret store is not
    // read again for each.
    const std::string script = pushTokenJS();
    for (const auto &web : installedPages().reviewWebViews())
        if (web)
            web->evaluateJavaScript(script);
}

void broadcastChanged() {
    const std::string script = changedPushJS(changedChoice());
    if (script.empty())
        return;
    if (installedPages().reviewWebViews)
        for (const auto &web : installedPages().reviewWebViews())
            if (web)
                web->evaluateJavaScript(script);
    // The spare received its choice from the boot script, and without this push it would keep an
    // outdated one.
    if (installedPages().spare)
        if (auto spare = installedPages().spare())
            spare->evaluateJavaScript(script);
}

} // namespace QmrOnline
