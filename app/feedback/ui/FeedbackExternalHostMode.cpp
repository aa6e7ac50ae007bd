#include "app/feedback/ui/FeedbackExternalHostMode.h"

#include "app/feedback/FeedbackExternalHost.h"
#include "app/feedback/FeedbackReporter.h"
#include "app/feedback/ui/FeedbackWindowPresenters.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/X11FrontApps.h"
#include "platform/gtk/X11WindowList.h"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace FeedbackExternalHost {

namespace {

constexpr gsize kChunk = 64 * 1024;

void readNext(GInputStream *stream);

// The conversation is over: no background job (a screenshot scan) may still
// run while the exit handlers tear down what it uses.
[[noreturn]] void endProcess() {
    platform::Dispatch::stopBackgroundWork(std::chrono::seconds(2));
    std::exit(0);
}

void chunkRead(GObject *source, GAsyncResult *result, gpointer) {
    GError *error = nullptr;
    GBytes *bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    gsize size = 0;
    const char *data = bytes ? static_cast<const char *>(g_bytes_get_data(bytes, &size)) : nullptr;
    // A read error ends the conversation as the end of input does.
    const bool more = !error && input(std::string_view(data ? data : "", size));
    if (bytes)
        g_bytes_unref(bytes);
    g_clear_error(&error);
    if (!more)
        endProcess();
    readNext(G_INPUT_STREAM(source));
}

void readNext(GInputStream *stream) {
    g_input_stream_read_bytes_async(stream, kChunk, G_PRIORITY_DEFAULT, nullptr, chunkRead,
                                    nullptr);
}

// A second launch of the application reaches the running one as an
// activation of its application id; while this mode holds the id, that
// activation is the reopen. When the application already runs on its own it
// holds the id, and this mode leaves its activations alone.
void listenForReopen() {
    const std::string id = platform::Bundle::identifier();
    if (id.empty() || !g_application_id_is_valid(id.c_str()))
        return;
    GtkApplication *app = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    if (!g_application_register(G_APPLICATION(app), nullptr, nullptr) ||
        g_application_get_is_remote(G_APPLICATION(app))) {
        g_object_unref(app);
        return;
    }
    g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication *, gpointer) { reopen(); }),
                     nullptr);
    g_application_hold(G_APPLICATION(app)); // kept for the process
}

} // namespace

std::optional<VKRect> ownerWindowFrame() {
    const std::optional<long> owner = ownerPID();
    if (!owner)
        return std::nullopt;
    return frontWindowFrame(platform::gtk::makeX11WindowList()->frontToBack(), *owner);
}

void run() {
    begin(static_cast<long>(::getppid()));
    // The display, when there is one, tells which application is in front.
    if (gtk_init_check()) {
        std::shared_ptr<platform::FrontApps> front = platform::gtk::makeX11FrontApps();
        FeedbackReporter::shared().watcher().setProbes(
            {.frontmostPid = [front]() -> std::optional<long> {
                auto app = front->frontmost();
                if (!app || app->pid <= 0)
                    return std::nullopt;
                return app->pid;
            }});
        FeedbackWindowPresenters::install();
        listenForReopen();
    }
    platform::gtk::bindMainQueue();
    GInputStream *in = g_unix_input_stream_new(STDIN_FILENO, FALSE);
    readNext(in);
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    endProcess();
}

} // namespace FeedbackExternalHost
