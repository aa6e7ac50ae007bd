#pragma once
// Whether an account remembered earlier (by a library link, a share) is the
// one signed in now.
#include <optional>
#include <string>

namespace AccountRule {

// With a remembered client id that was remembered for the remembered e-mail
// address (both non-empty, the addresses equal ignoring case): whether that
// client id equals the current one exactly. Otherwise whether the remembered
// address, lower-cased, is non-empty and equals the current address
// lower-cased. An account whose id changed under the same address is
// therefore a different account.
bool sameAccount(const std::optional<std::string> &rememberedCid,
                 const std::optional<std::string> &rememberedCidFor,
                 const std::optional<std::string> &rememberedEmail, const std::string &currentCid,
                 const std::string &currentEmail);

} // namespace AccountRule
