/*
 * Resolves the wizard's presentation by asking one source after another and converting stored
 * texts to and from the style. A text that fromRaw does not recognise counts as no answer, so a
 * misspelt setting falls through to the next source.
 */
#include "app/permissions/screens/VKWizardStyle.h"

#include "platform/Defaults.h"

#include <cstdlib>

namespace VKWizardStyles {

std::optional<VKWizardStyle> appPreference;

std::optional<VKWizardStyle> fromRaw(std::string_view raw) {
    for (VKWizardStyle style : allCases)
        if (raw == rawValue(style))
            return style;
    return std::nullopt;
}

std::string rawValue(VKWizardStyle style) {
    switch (style) {
    case VKWizardStyle::stepper:
        return "stepper";
    case VKWizardStyle::checklist:
        return "checklist";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "checklist";
}

VKWizardStyle current() {
    if (const char *forced = std::getenv(environmentKey))
        if (auto style = fromRaw(forced))
            return *style;
    if (auto stored = platform::Defaults::standard().get(defaultsKey);
        stored && stored->is_string())
        if (auto style = fromRaw(stored->get<std::string>()))
            return *style;
    if (appPreference)
        return *appPreference;
    return drovixDefault;
}

} // namespace VKWizardStyles
