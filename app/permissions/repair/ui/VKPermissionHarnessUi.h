#pragma once
// The permission harness's toolkit side: the window capture's renderer (a
// wizard scene painted with the screens' scene painter, the drag helper's
// card with its face painter, both into PNG bytes without a display) and the
// drag demo's desktop (the X display's idle time and the GLib event loop),
// and the act hook's readers of another application's focused field (the
// accessibility bus) and of the display's window titles.
#include "app/permissions/repair/VKPermissionWindowshot.h"

#include <optional>
#include <string>

namespace VKPermissionHarnessUi {

// PNG bytes of `scene` at its size, two device pixels to the point, on the
// window colour of the appearance where the scene has no ground of its own.
std::optional<std::string> scenePNG(const VKScene &scene, bool dark);
// PNG bytes of the card for `model`: 560 × 132 padded by 20 points on every
// edge, on white 0.25 (dark) or 0.86 (light).
std::optional<std::string> cardPNG(const std::shared_ptr<VKDragHelperModel> &model, bool dark);

// Installs them all: the renderer of "--permission-windowshot", the drag
// demo's idle reader and event loop, and the act hook's two readers. Called
// once at start-up.
void install();

} // namespace VKPermissionHarnessUi
