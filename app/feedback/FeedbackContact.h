#pragma once
// The contact address a report carries: the one given during this run, else
// the first usable one remembered in the standard store. On this computer the
// standard store is the only synchronised store (nothing travels between
// computers).
#include "platform/Defaults.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Feedback {

inline constexpr std::string_view rememberedContactKey = "feedback.contact.email";
// Further keys that may hold the signed-in account's address, in order.
const std::array<std::string_view, 4> &contactEmailDefaultsKeys();

// Usable: after trimming, it has "@" and "." and no blank.
bool usableContact(std::string_view address);

// The address assigned this run when not empty, else resolveContactEmail()
// (not kept). Assigning stores only for the run: nothing is checked or saved.
std::string contactEmail();
void setContactEmail(std::string address);

// The first usable, trimmed value that does not begin with "@": under `keys`
// when given, else rememberedContactKey and then contactEmailDefaultsKeys().
// The empty string when none qualifies.
std::string resolveContactEmail(const platform::Defaults &store = platform::Defaults::standard(),
                                const std::optional<std::vector<std::string>> &keys = std::nullopt);

// Remembers a usable address (trimmed) in the standard store and for the run;
// anything else, the empty string included, is ignored.
void rememberContact(std::string_view address);

} // namespace Feedback
