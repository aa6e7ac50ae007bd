#include "platform/gtk/RendererChoice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>
#include <gtk/gtk.h>

namespace platform::gtk {
namespace {

bool nonEmpty(const char* value) { return value && *value; }

// GTK prefers Wayland when both are there, unless told to use X11 first.
bool sessionIsX11() {
    const char* backend = std::getenv("GDK_BACKEND");
    if (backend && *backend) return std::strncmp(backend, "x11", 3) == 0;
    return !nonEmpty(std::getenv("WAYLAND_DISPLAY")) && nonEmpty(std::getenv("DISPLAY"));
}

std::vector<std::string> x11Extensions() {
    std::vector<std::string> names;
    // A connection of its own, closed again: the toolkit's display does not exist yet.
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return names;
    int count = 0;
    if (char** list = XListExtensions(dpy, &count)) {
        for (int i = 0; i < count; ++i) names.emplace_back(list[i]);
        XFreeExtensionList(list);
    }
    XCloseDisplay(dpy);
    return names;
}

} // namespace

Renderer rendererForX11(const std::vector<std::string>& extensions) {
    // An empty list is no X server at all, not one without direct rendering.
    if (extensions.empty()) return Renderer::toolkitDefault;
    auto has = [&](const char* name) {
        return std::find(extensions.begin(), extensions.end(), name) != extensions.end();
    };
    // Mesa renders on the graphics device through DRI3 (or the older DRI2);
    // NVIDIA's own driver announces its GLX as NV-GLX. Without any of them GL
    // on this server is software.
    if (has("DRI3") || has("DRI2") || has("NV-GLX")) return Renderer::toolkitDefault;
    return Renderer::cairo;
}

Renderer chooseRendererBeforeToolkit() {
    if (gtk_is_initialized() || nonEmpty(std::getenv("GSK_RENDERER")) || nonEmpty(std::getenv("GDK_DEBUG")) ||
        !sessionIsX11())
        return Renderer::toolkitDefault;
    if (rendererForX11(x11Extensions()) != Renderer::cairo) return Renderer::toolkitDefault;
    // GDK reads its debug flags once, as it starts: set for that moment only,
    // so that programs started later (a browser, the file manager) keep their own GL.
    g_setenv("GDK_DEBUG", "gl-disable", TRUE);
    const bool started = gtk_init_check();
    g_unsetenv("GDK_DEBUG");
    GdkDisplay* display = started ? gdk_display_get_default() : nullptr;
    if (!display) return Renderer::toolkitDefault;
    // Asked of the display rather than through GSK_RENDERER for the same reason.
    g_object_set_data(G_OBJECT(display), "gsk-renderer", const_cast<char*>("cairo"));
    return Renderer::cairo;
}

} // namespace platform::gtk
