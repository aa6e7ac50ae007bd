/*
 * Converts the panel material to and from its text form, so that a value written by rawValue reads
 * back unchanged.
 */
#include "menukit/VKMenuStyle.h"

namespace VKMenuMaterials {

std::optional<VKMenuMaterial> fromRawValue(std::string_view raw) {
    if (raw == "solid") return VKMenuMaterial::solid;
    if (raw == "glass") return VKMenuMaterial::glass;
    return std::nullopt;
}

std::string_view rawValue(VKMenuMaterial m) {
    return m == VKMenuMaterial::glass ? "glass" : "solid";
}

} // namespace VKMenuMaterials
