#pragma once
// A picture file painted into a box: fitted whole, centred, and decoded at
// the resolution the surface shows it at (sharp in stills at scale 2).
#include <cairo.h>

#include <string>

namespace platform::gtk {

// False when the file is empty, does not load, or the box is empty.
bool paintImageFileFitted(cairo_t *cr, const std::string &file, double x, double y, double width,
                          double height);

} // namespace platform::gtk
