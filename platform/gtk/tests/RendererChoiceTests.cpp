// The renderer chosen before the toolkit starts: cairo on an X server without
// direct rendering (the test's virtual display is one), the toolkit's own
// choice elsewhere and whenever the person chose. This program never starts
// the toolkit itself (no GtkTestSupport), so the choice is the first to.
#include "platform/gtk/RendererChoice.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

using platform::gtk::chooseRendererBeforeToolkit;
using platform::gtk::Renderer;
using platform::gtk::rendererForX11;

TEST(RendererChoice, SoftwareOnlyXServersGetCairo) {
    // What Xvfb 21 lists: GLX through Mesa's software rasteriser, no DRI.
    const std::vector<std::string> virtualDisplay = {
        "BIG-REQUESTS", "Composite", "DAMAGE", "DOUBLE-BUFFER", "GLX", "MIT-SHM", "Present", "RANDR",
        "RENDER", "SHAPE", "SYNC", "XFIXES", "XInputExtension", "XKEYBOARD", "XTEST"};
    struct Case {
        const char* what;
        std::vector<std::string> extensions;
        Renderer expected;
    } cases[] = {
        {"a virtual display", virtualDisplay, Renderer::cairo},
        {"no GLX at all", {"RENDER", "XFIXES"}, Renderer::cairo},
        {"a Mesa driver with DRI3", {"GLX", "DRI3", "Present"}, Renderer::toolkitDefault},
        {"an older driver with DRI2 only", {"GLX", "DRI2"}, Renderer::toolkitDefault},
        {"NVIDIA's driver", {"GLX", "NV-GLX", "NV-CONTROL"}, Renderer::toolkitDefault},
        {"no X server answered", {}, Renderer::toolkitDefault},
    };
    for (const auto& c : cases) EXPECT_EQ(rendererForX11(c.extensions), c.expected) << c.what;
}

TEST(RendererChoice, ThePersonsOwnChoiceStandsAndCairoDrawsOnAVirtualDisplay) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test's virtual display";
    ASSERT_FALSE(gtk_is_initialized());
    // A renderer or debug flags the person set: the toolkit is left to them
    // and not started here.
    for (const char* name : {"GSK_RENDERER", "GDK_DEBUG"}) {
        g_setenv(name, name == std::string("GSK_RENDERER") ? "gl" : "misc", TRUE);
        EXPECT_EQ(chooseRendererBeforeToolkit(), Renderer::toolkitDefault) << name;
        EXPECT_FALSE(gtk_is_initialized()) << name;
        g_unsetenv(name);
    }

    ASSERT_EQ(chooseRendererBeforeToolkit(), Renderer::cairo);
    ASSERT_TRUE(gtk_is_initialized());
    // Programs started from here on inherit no toolkit flag of ours.
    EXPECT_EQ(std::getenv("GDK_DEBUG"), nullptr);
    EXPECT_EQ(std::getenv("GSK_RENDERER"), nullptr);
    // GL never opened, and a shown window draws with cairo.
    GError* error = nullptr;
    EXPECT_FALSE(gdk_display_prepare_gl(gdk_display_get_default(), &error));
    g_clear_error(&error);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("page 1"));
    gtk_widget_realize(window);
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
    ASSERT_NE(renderer, nullptr);
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(renderer), "GskCairoRenderer");
    gtk_window_destroy(GTK_WINDOW(window));
    // Once the toolkit runs, a second call changes nothing.
    EXPECT_EQ(chooseRendererBeforeToolkit(), Renderer::toolkitDefault);
}
