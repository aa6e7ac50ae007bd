#include "platform/gtk/web/SharedWebContext.h"

#include "platform/Paths.h"

#include <webkit/webkit.h>

namespace platform::gtk {

namespace {

// The web processes' memory watch. A reader paged through a long document
// keeps what it drew and parsed (JavaScript heaps, decoded fonts, tiles)
// until the engine is told memory is short; left to its defaults that is
// only past a gigabyte. These thresholds make it collect and give memory
// back as soon as a process holds a few hundred megabytes. The limit past
// which the engine ends a process stays far above anything a page needs.
constexpr unsigned kMemoryLimitMB = 3000;
constexpr double kConservativeFraction = 0.05; // 150 MB: caches let go
constexpr double kStrictFraction = 0.08;       // 240 MB: full collections too
constexpr double kPollSeconds = 2;

} // namespace

WebKitWebContext *sharedWebContext() {
    static WebKitWebContext *context = [] {
        WebKitMemoryPressureSettings *pressure = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(pressure, kMemoryLimitMB);
        webkit_memory_pressure_settings_set_conservative_threshold(pressure, kConservativeFraction);
        webkit_memory_pressure_settings_set_strict_threshold(pressure, kStrictFraction);
        webkit_memory_pressure_settings_set_poll_interval(pressure, kPollSeconds);
        auto *made = WEBKIT_WEB_CONTEXT(
            g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
        webkit_memory_pressure_settings_free(pressure);
        // The application's pages are local and never browsed back and forth:
        // the document-viewer cache model keeps no memory or page cache for
        // them, which is most of what an idle web process holds beyond its pages.
        webkit_web_context_set_cache_model(made, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        return made;
    }();
    return context;
}

WebKitNetworkSession *sharedNetworkSession() {
    static WebKitNetworkSession *session = [] {
        WebKitNetworkSession *made = webkit_network_session_get_default();
        // An ephemeral session keeps nothing on disk and names no folders.
        WebKitWebsiteDataManager *data = webkit_network_session_get_website_data_manager(made);
        for (const char *folder : {webkit_website_data_manager_get_base_data_directory(data),
                                   webkit_website_data_manager_get_base_cache_directory(data)})
            if (folder && *folder)
                Paths::makePrivateFolder(folder);
        return made;
    }();
    return session;
}

} // namespace platform::gtk
