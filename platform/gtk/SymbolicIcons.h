#pragma once
// The desktop theme's symbolic icons as drawing masks: a painter fills the
// mask with any colour or gradient, so one icon serves every appearance.
#include <cairo.h>

#include <filesystem>
#include <optional>
#include <string>

namespace platform::gtk {

// The SVG of the icon named `iconName` in Adwaita, else hicolor (their
// symbolic, then scalable folders, in the user's and the system's data
// folders); none when no theme has it. Looked up once per name.
std::optional<std::filesystem::path> symbolicIconFile(const std::string &iconName);
// The icon's alpha at `pixels` × `pixels`, as an A8 mask kept for the
// process's life; null when there is no file or it does not load.
cairo_surface_t *symbolicIconMask(const std::string &iconName, int pixels);

} // namespace platform::gtk
