#pragma once
// Hands the reconnect controller its toolkit side: the window host, the still
// renderer and the desktop's appearance.
#include "app/reconnect/VKReconnectWizard.h"

#include <cairo.h>

#include <optional>

namespace VKReconnectUi {

void install();
// The renderer install() hands over (tests use it directly).
VKReconnectRenderer renderer();
// An ARGB image surface as a still: PNG bytes and straight RGBA; none when
// it cannot be encoded.
std::optional<VKReconnectStill> stillOf(cairo_surface_t *surface, double scale);

} // namespace VKReconnectUi
