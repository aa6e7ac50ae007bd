/*
 * Picks the contact address for a report: an address held in memory for this run wins, and
 * otherwise the store is searched afresh on each call. Remembering an address writes to both
 * places, while plain assignment changes memory alone. The mutex guards just that in-memory
 * string.
 */
#include "app/feedback/FeedbackContact.h"

#include "platform/text/Utf8.h"

#include <mutex>

namespace Feedback {

namespace {

std::mutex gContactMutex;
std::string gAssignedContact;

} // namespace

const std::array<std::string_view, 4> &contactEmailDefaultsKeys() {
    static constexpr std::array<std::string_view, 4> keys{
        "lumevaro.account.email", "lumevaroAccountEmail", "account.email", "signedInEmail"};
    return keys;
}

bool usableContact(std::string_view address) {
    std::string t = platform::text::trimAsciiWhitespace(address);
    // Position is not checked: "a.b@c" passes, "a@b" does not.
    return t.find('@') != std::string::npos && t.find('.') != std::string::npos &&
           t.find(' ') == std::string::npos;
}

std::string contactEmail() {
    {
        // The lock ends with this block, so the store lookup below runs without it.
        std::lock_guard lock(gContactMutex);
        if (!gAssignedContact.empty())
            return gAssignedContact;
    }
    return resolveContactEmail();
}

void setContactEmail(std::string address) {
    std::lock_guard lock(gContactMutex);
    gAssignedContact = std::move(address);
}

std::string resolveContactEmail(const platform::Defaults &store,
                                const std::optional<std::vector<std::string>> &keys) {
    std::vector<std::string> order;
    if (keys) {
        order = *keys;
    } else {
        order.emplace_back(rememberedContactKey);
        for (std::string_view k : contactEmailDefaultsKeys())
            order.emplace_back(k);
    }
    for (const std::string &key : order) {
        auto value = store.get(key);
        if (!value || !value->is_string())
            continue;
        std::string t = platform::text::trimAsciiWhitespace(value->get<std::string>());
        // usableContact goes first because it proves the string is not empty, which front() needs.
        // "@a.b" passes it but is skipped here, and the next key is tried.
        if (usableContact(t) && t.front() != '@')
            return t;
    }
    return {};
}

void rememberContact(std::string_view address) {
    std::string t = platform::text::trimAsciiWhitespace(address);
    if (!usableContact(t))
        return;
    platform::Defaults::standard().set(std::string(rememberedContactKey), t);
    setContactEmail(t);
}

} // namespace Feedback
