#pragma once
// The page's symbol names as symbolic icons of the desktop's icon theme, and
// a painter that draws one at a size in a colour (or in the cairo source
// already set, for gradients). A name the theme cannot give is drawn as a
// plain glyph, never as an empty square.
#include "menukit/VKColor.h"
#include "menukit/VKGeometry.h"

#include <cairo.h>

#include <string>

namespace VKReconnectSymbols {

// The symbolic icon name for a symbol name; a link icon for names not in the
// table.
std::string iconName(const std::string &symbol);
// Whether the icon theme on this system has the symbol's icon.
bool themeHas(const std::string &symbol);
// Paints the symbol centred in `box` (fitted to its smaller side) with the
// current cairo source.
void paintWithSource(cairo_t *cr, const std::string &symbol, const VKRect &box);
// Paints the symbol centred in `box` in `color`.
void paint(cairo_t *cr, const std::string &symbol, const VKRect &box, const VKColor &color);
// An image file fitted into `box`, centred; false when it cannot be read.
bool paintImageFile(cairo_t *cr, const std::string &file, const VKRect &box);

} // namespace VKReconnectSymbols
