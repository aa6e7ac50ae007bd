#pragma once
// The two presentations of the wizard window and the choice between them,
// made anew each time the window is built: the environment, then the user's
// setting, then the host application's preference, then the kit's default.
#include <array>
#include <optional>
#include <string>
#include <string_view>

enum class VKWizardStyle { stepper, checklist };

namespace VKWizardStyles {

// The user-defaults key that can choose the style.
inline constexpr const char *defaultsKey = "VKPermissionWizardStyle";
// The environment variable that can force the style.
inline constexpr const char *environmentKey = "VK_PERMISSION_WIZARD_STYLE";
inline constexpr VKWizardStyle drovixDefault = VKWizardStyle::checklist;
inline constexpr std::array<VKWizardStyle, 2> allCases = {VKWizardStyle::stepper,
                                                          VKWizardStyle::checklist};

// The host application's preference; none at start.
extern std::optional<VKWizardStyle> appPreference;

// The style to use now; read afresh on every call.
VKWizardStyle current();

// Exact, case-sensitive raw values: "stepper", "checklist".
std::optional<VKWizardStyle> fromRaw(std::string_view raw);
std::string rawValue(VKWizardStyle style);

} // namespace VKWizardStyles
