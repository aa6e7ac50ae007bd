/*
 * Builds the JSON that a reader page receives about signers, along two separate paths.
 * meCardJSON() moves to a global queue, fetches the own card, flattens it with json() and hands
 * the text to the completion. seed() reads and parses the profile file and copies only listed keys
 * through kept(); seedJSON() and seedScript() both start from its result. Both paths serialise
 * through dumped(), so text that is not valid UTF-8 ends in a fallback value instead of an
 * exception.
 */
#include "app/signing/QmrMeCard.h"

#include "app/support/ReaderLog.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/ScriptValue.h"
#include "platform/text/Graphemes.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

namespace QmrMeCard {
namespace {

using Json = nlohmann::json;

const char *const kSeedFile = "signing-profiles.json";
// A file this large is not a profile list a page should boot with.
constexpr std::uint64_t kMaxSeedBytes = 65536;
// Entries past these counts are dropped without an error; the first ones in file order stay. The
// character limit counts graphemes, not bytes.
constexpr size_t kMaxProfiles = 20;
constexpr size_t kMaxAddresses = 12;
constexpr size_t kMaxCharacters = 200;

// "addresses" is not listed because kept() copies only strings and Booleans; seed() handles that
// list itself. A new key also needs the array size raised.
constexpr std::array<std::string_view, 17> kProfileKeys = {
    "id",     "label",   "name",   "title",          "company",     "aliases",
    "email",  "phone",   "street", "street2",        "city",        "region",
    "postal", "country", "active", "defaultAddress", "addressLabel"};
constexpr std::array<std::string_view, 8> kAddressKeys = {"id",   "label",  "street", "street2",
                                                          "city", "region", "postal", "country"};

// The result points into `items`, so it is valid only while that vector lives unchanged. It is
// null for an empty list, and the label must be exactly "work".
template <class T> const T *preferWork(const std::vector<T> &items) {
    if (items.empty())
        return nullptr;
    auto work = std::find_if(items.begin(), items.end(),
                             [](const T &item) { return item.label == "work"; });
    return work != items.end() ? &*work : &items.front();
}

// Every CR or LF ends a line and empty pieces are skipped, so "\r\n" counts as one break: "1 Main
// St\r\nSuite 4" gives a break at 9, an empty piece at 10, then "Suite 4" from 11.
std::vector<std::string> streetLines(const std::string &street) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= street.size()) {
        size_t end = street.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = street.size();
        if (end > start)
            lines.push_back(street.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void putIfAny(Json &out, const char *key, const std::string &value) {
    if (!value.empty())
        out[key] = value;
}

std::string cutToCharacters(const std::string &text, size_t n) {
    if (text.size() <= n) // never more characters than bytes
        return text;
    // The boundaries are taken to include offset 0 and the end, so n characters give n + 1
    // entries. With n = 200, 201 entries return the text whole and 202 cut it at bounds[200],
    // between two characters and never inside one.
    auto bounds = platform::text::graphemeBoundaries(text);
    return bounds.size() <= n + 1 ? text : text.substr(0, bounds[n]);
}

// The allowed keys of `from` whose values are strings (cut) or Booleans.
template <size_t N> Json kept(const Json &from, const std::array<std::string_view, N> &keys) {
    // Starting from an object makes a profile with no usable key come out as {} and not as null.
    Json out = Json::object();
    for (std::string_view key : keys) {
        auto it = from.find(std::string(key));
        if (it == from.end())
            continue;
        if (it->is_string())
            out[std::string(key)] = cutToCharacters(it->get<std::string>(), kMaxCharacters);
        else if (it->is_boolean())
            out[std::string(key)] = it->get<bool>();
    }
    return out;
}

// An empty array passes too, so seed() tests separately for an empty profile list, while an empty
// "addresses" is kept as [].
bool isArrayOfObjects(const Json &value) {
    return value.is_array() && std::all_of(value.begin(), value.end(),
                                           [](const Json &item) { return item.is_object(); });
}

std::optional<std::string> dumped(const Json &value) {
    try {
        // The strict handler throws on bytes that are not UTF-8; the catch below turns that into
        // "no text" for the caller.
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception &) {
        return std::nullopt;
    }
}

} // namespace

std::string json(const platform::ContactCard &card) {
    Json out = Json::object();
    std::string name;
    for (const std::string *part : {&card.givenName, &card.middleName, &card.familyName}) {
        if (part->empty())
            continue;
        name += (name.empty() ? "" : " ") + *part;
    }
    putIfAny(out, "name", name);
    putIfAny(out, "title", card.jobTitle);
    putIfAny(out, "company", card.organization);
    if (const auto *email = preferWork(card.emails))
        out["email"] = email->value;
    if (const auto *phone = preferWork(card.phones))
        out["phone"] = phone->value;
    if (const auto *address = preferWork(card.addresses)) {
        std::vector<std::string> lines = streetLines(address->street);
        if (!lines.empty())
            out["street"] = lines.front();
        if (lines.size() >= 2) {
            std::string rest;
            for (size_t i = 1; i < lines.size(); ++i)
                rest += (i > 1 ? ", " : "") + lines[i];
            out["street2"] = rest;
        }
        putIfAny(out, "city", address->city);
        putIfAny(out, "region", address->region);
        putIfAny(out, "postal", address->postalCode);
        putIfAny(out, "country", address->country);
    }
    return dumped(out).value_or("{}");
}

void meCardJSON(Completion completion) {
    // The queued block shares ownership of the completion, which therefore outlives this call.
    auto done = std::make_shared<Completion>(std::move(completion));
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([done] {
        std::optional<platform::ContactCard> card = platform::Contacts::shared().ownCard();
        if (!card) {
            qmrReaderLog("mecard: no own card to answer with");
            (*done)(false, noCardMessage, "nocard");
            return;
        }
        std::string text = json(*card);
        qmrReaderLog("mecard: answered with a card of " + std::to_string(text.size()) + " bytes");
        (*done)(true, std::move(text), "");
    });
}

std::filesystem::path seedPath() {
    return platform::Paths::supportDir() / kSeedFile;
}

Json seed() {
    // The limit passed is 65535, so a file of exactly 65536 bytes already counts as too large.
    auto bytes = platform::FileIO::read(seedPath(), kMaxSeedBytes - 1);
    if (!bytes || bytes->empty())
        return nullptr;
    // With exceptions off, damaged text parses to a discarded value, which fails the same object
    // test as a wrong top-level type.
    Json file = Json::parse(*bytes, nullptr, false);
    if (!file.is_object())
        return nullptr;
    auto profiles = file.find("profiles");
    // One entry that is not an object rejects the whole list; it is not skipped.
    if (profiles == file.end() || !isArrayOfObjects(*profiles) || profiles->empty())
        return nullptr;
    Json keptProfiles = Json::array();
    for (size_t i = 0; i < profiles->size() && i < kMaxProfiles; ++i) {
        const Json &profile = (*profiles)[i];
        Json out = kept(profile, kProfileKeys);
        auto addresses = profile.find("addresses");
        // An unusable "addresses" value costs the profile only that key.
        if (addresses != profile.end() && isArrayOfObjects(*addresses)) {
            Json list = Json::array();
            for (size_t a = 0; a < addresses->size() && a < kMaxAddresses; ++a)
                list.push_back(kept((*addresses)[a], kAddressKeys));
            out["addresses"] = std::move(list);
        }
        keptProfiles.push_back(std::move(out));
    }
    // nlohmann reads a list of pairs that each start with a string as an object, hence the double
    // braces.
    Json out = {{"profiles", std::move(keptProfiles)}};
    // Text that would not serialise never reaches a page.
    return dumped(out) ? out : Json(nullptr);
}

std::string seedJSON() {
    return dumped(seed()).value_or("null");
}

std::string seedScript() {
    return "window.__QMR_PROFILE_SEED = " + platform::scriptValue(seed()) + ";";
}

} // namespace QmrMeCard
