#include "platform/gtk/ToolkitThread.h"

#include <glib.h>

namespace platform::gtk {

void runOnToolkitThread(std::thread::id owner, std::function<void()> job) {
    if (std::this_thread::get_id() == owner) {
        job();
        return;
    }
    // Not g_main_context_invoke: from a thread without a context of its own
    // it takes the default context whenever nobody holds it and runs the job
    // right there.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

} // namespace platform::gtk
