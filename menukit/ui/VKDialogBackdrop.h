#pragma once
// The translucent dark wash laid over a window behind a dialog; the dim
// window of the presenters has the same colour.
#include "menukit/VKColor.h"

#include <cairo.h>

namespace VKDialogBackdrop {
inline constexpr VKColor kColor = VKColor::rgba(12, 17, 23, 0.52);
// Covers the whole target with the backdrop colour.
void paint(cairo_t* cr);
} // namespace VKDialogBackdrop
