/*
 * Builds the script texts that drive link mode, toasts and link display in a reader page, and
 * decodes what the page answers. Nothing here runs a script: a caller evaluates `kReadEndpoint` or
 * `kReadJump` and hands the result to `objectAnswer` or `jumpAnswer`, the second building on the
 * first. No state is kept between calls.
 */
#include "app/review/tools/LinkPageCalls.h"

#include "app/review/core/BridgeValues.h"
#include "app/support/LinksStore.h"
#include "platform/crypto/Base64.h"

#include <filesystem>

namespace LinkPageCalls {

// An unset variable reads as '' here, which `objectAnswer` turns into no answer.
const char *const kReadEndpoint = "window.__qmrLinkEndpoint || ''";
const char *const kReadJump = "window.__qmrLinkJump || ''";
const char *const kLinkingToast = "Linking: select a passage in another document, then Link here";
const char *const kCreatedToast = "Link created";

namespace {

std::string textMember(const nlohmann::json &object, const char *key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<long long> integerMember(const nlohmann::json &object, const char *key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<long long>();
}

} // namespace

std::string label(const nlohmann::json &endpoint) {
    std::string name = "document";
    // "/docs/report.pdf" with page 4 gives "report.pdf · p.4". A path ending in "/" has an empty
    // last component, so "document" stays.
    if (auto path = linkEndPath(endpoint)) {
        std::string last = std::filesystem::path(*path).filename().string();
        if (!last.empty())
            name = last;
    }
    long long page = endpoint.is_object() ? integerMember(endpoint, "page").value_or(0) : 0;
    return name + " \u00B7 p." + std::to_string(page);
}

std::string linkMode(bool on, const std::string &label) {
    return std::string("if(window.qmrLinkMode){qmrLinkMode(") + (on ? "true" : "false") + "," +
           BridgeValues::quote(on ? label : std::string()) + ")}";
}

std::string toast(const std::string &text, bool bad) {
    return "if(window.__qmrToast){__qmrToast(" + BridgeValues::quote(text) +
           (bad ? ",true" : "") + ")}";
}

std::string reloadLinks() { return "if(window.qmrReloadLinks){qmrReloadLinks()}"; }

std::string links(const nlohmann::json &payload) {
    // With the default handler `dump` would throw on text that is not UTF-8.
    std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Base64 has no quote or backslash, so it can stand in the literal unquoted by BridgeValues.
    // `atob` gives one character per byte; `escape` and `decodeURIComponent` join those bytes back
    // into UTF-8 text. An error in decoding or in the page function ends as a console warning.
    return "if(window.qmrLinks){try{qmrLinks(JSON.parse(decodeURIComponent(escape(atob('" +
           platform::crypto::base64Encode(text) + "')))))}catch(e){console.warn(e)}}";
}

std::string focusLink(const std::string &id, const std::string &end) {
    return "if(window.qmrFocusLink){qmrFocusLink(" + BridgeValues::quote(id) + "," +
           BridgeValues::quote(end) + ")}";
}

std::optional<nlohmann::json> objectAnswer(const platform::ScriptResult &result) {
    if (!result.ok || !result.value.is_string())
        return std::nullopt;
    const std::string &text = result.value.get_ref<const std::string &>();
    if (text.empty())
        return std::nullopt;
    // Text that does not parse gives a discarded value, which is no object either, so the one test
    // below covers both cases.
    auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object())
        return std::nullopt;
    return parsed;
}

std::optional<LinkJump> jumpAnswer(const platform::ScriptResult &result) {
    auto object = objectAnswer(result);
    if (!object)
        return std::nullopt;
    auto path = linkEndPath(*object);
    if (!path)
        return std::nullopt;
    // A missing page stays apart from page 0, unlike in `label`, which prints 0 for both.
    return LinkJump{*path, integerMember(*object, "page"), textMember(*object, "id"),
                    textMember(*object, "end")};
}

} // namespace LinkPageCalls
