#pragma once
// What the toolkit draws the application's windows with, chosen once before it
// starts.
//
// GTK 4.8 opens OpenGL as it opens an X display and draws every window
// through it. Where the X server offers no direct rendering (no DRI2, DRI3 or
// NVIDIA GLX: a virtual display, a remote-desktop server, a virtual machine
// without a graphics device) that GL is Mesa's software rasteriser: loading and
// compiling it costs seconds before the first window shows, and each frame is
// then drawn on the processor anyway, by several threads that compete with the
// web pages for it. The toolkit's cairo renderer draws the same windows there
// sooner and with less work. Web pages are not concerned: they draw without GL
// of their own (GtkWebView) and reach the window as images either way.
#include <string>
#include <vector>

namespace platform::gtk {

enum class Renderer {
    toolkitDefault, // the toolkit chooses (GL where it has it)
    cairo,          // GL disabled, windows drawn by cairo
};

// The choice for an X server that lists `extensions` (XListExtensions). Pure.
Renderer rendererForX11(const std::vector<std::string>& extensions);

// Chooses before the toolkit starts and, for cairo, starts it (gtk_init) with
// GL disabled and its display set to the cairo renderer. Leaves the toolkit's
// own choice when it already runs, when the session is not X11 (Wayland), when
// no display opens, and when the person set GSK_RENDERER or GDK_DEBUG
// themselves. The environment that child processes inherit is left as it was.
// Returns the choice made; main thread only.
Renderer chooseRendererBeforeToolkit();

} // namespace platform::gtk
