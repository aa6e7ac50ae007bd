/*
 * Compares the remembered identity with the current one in two steps, the client id first and the
 * e-mail address as the fallback.
 */
#include "app/accounts/AccountRule.h"

#include "platform/AsciiCase.h"

namespace AccountRule {

bool sameAccount(const std::optional<std::string> &rememberedCid,
                 const std::optional<std::string> &rememberedCidFor,
                 const std::optional<std::string> &rememberedEmail, const std::string &currentCid,
                 const std::string &currentEmail) {
    const std::string email = platform::asciiLower(rememberedEmail.value_or(""));
    if (rememberedCid && !rememberedCid->empty() && rememberedCidFor &&
        !rememberedCidFor->empty() && platform::asciiLower(*rememberedCidFor) == email)
        return *rememberedCid == currentCid;
    // Two missing addresses would compare equal as empty texts, so the emptiness test keeps them
    // from counting as a match.
    return !email.empty() && email == platform::asciiLower(currentEmail);
}

} // namespace AccountRule
