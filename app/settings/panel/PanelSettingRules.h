#pragma once
// Which settings a panel page may change, and which values each takes. The
// Settings page offers a fixed set of controls; a "setcfg" command outside
// that set, or with a value its control cannot send, is refused. Secrets and
// internal stamps ("pair_code", "night_set_at") are never among them. Pure;
// any thread.
#include <optional>
#include <string>

namespace PanelSettingRules {

// The value to store for `key`, or none when the key is not offered or the
// value is not one the key takes. Switches take "1", "0" and "" (off).
// "night_lat" and "night_lon" take a decimal number in range, or "" (which
// removes the place).
std::optional<std::string> check(const std::string &key, const std::string &value);

// Whether a page offers the key at all.
bool offered(const std::string &key);

} // namespace PanelSettingRules
