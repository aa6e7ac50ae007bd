// A stand-in for the desktop's settings application in the drag helper's
// tests: one 754 x 888 window, and a line "<pid> <arguments>" appended to the
// file named by QM_SETTINGS_ARGS_FILE for every start it hears of. With
// QM_SETTINGS_APP_ID it runs once per session bus, as the real one does: a
// second start hands its arguments to the first and ends.
//
// QM_SETTINGS_IGNORE_TERM  shrug off TERM (only KILL ends it)
// QM_SETTINGS_CLASS        the window's WM_CLASS class ("Gcr-prompter": a prompt)
// QM_SETTINGS_AT           "x,y": where the window stands on the screen
// QM_SETTINGS_ABOVE        ask to be kept above (_NET_WM_STATE_ABOVE)
// QM_SETTINGS_TYPE         a window type: "utility", "dock", "notification"
// QM_SETTINGS_TITLE        the window's title (else "Settings")
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

GtkWidget *stubWindow = nullptr;

const char *stubEnv(const char *name) {
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

void noteStart(GApplicationCommandLine *commandLine) {
    const char *file = stubEnv("QM_SETTINGS_ARGS_FILE");
    if (!file)
        return;
    int argc = 0;
    gchar **argv = g_application_command_line_get_arguments(commandLine, &argc);
    std::string line = std::to_string(::getpid());
    for (int i = 1; i < argc; ++i)
        line += std::string(" ") + argv[i];
    line += "\n";
    g_strfreev(argv);
    if (FILE *out = std::fopen(file, "a")) {
        std::fputs(line.c_str(), out);
        std::fclose(out);
    }
}

void setAtoms(Display *dpy, Window w, const char *property, const char *value) {
    Atom atom = XInternAtom(dpy, value, False);
    XChangeProperty(dpy, w, XInternAtom(dpy, property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&atom), 1);
}

// The X11 side of the window once it is shown: class, type, state, place.
void dressWindow(GtkWidget *widget, gpointer) {
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(widget));
    GdkDisplay *display = gtk_widget_get_display(widget);
    if (!surface || !GDK_IS_X11_DISPLAY(display))
        return;
    Display *dpy = gdk_x11_display_get_xdisplay(display);
    Window w = gdk_x11_surface_get_xid(surface);
    if (const char *cls = stubEnv("QM_SETTINGS_CLASS")) {
        std::string name = cls;
        for (char &c : name)
            c = static_cast<char>(g_ascii_tolower(c));
        XClassHint hint{name.data(), const_cast<char *>(cls)};
        XSetClassHint(dpy, w, &hint);
    }
    if (const char *type = stubEnv("QM_SETTINGS_TYPE")) {
        std::string atom = "_NET_WM_WINDOW_TYPE_" + std::string(type);
        for (char &c : atom)
            c = static_cast<char>(g_ascii_toupper(c));
        setAtoms(dpy, w, "_NET_WM_WINDOW_TYPE", atom.c_str());
    }
    if (stubEnv("QM_SETTINGS_ABOVE"))
        setAtoms(dpy, w, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
    if (const char *at = stubEnv("QM_SETTINGS_AT")) {
        int x = 0, y = 0;
        if (std::sscanf(at, "%d,%d", &x, &y) == 2)
            XMoveWindow(dpy, w, x, y);
    }
    XFlush(dpy);
}

int onCommandLine(GApplication *app, GApplicationCommandLine *commandLine, gpointer) {
    noteStart(commandLine);
    if (!stubWindow) {
        stubWindow = gtk_application_window_new(GTK_APPLICATION(app));
        const char *title = stubEnv("QM_SETTINGS_TITLE");
        gtk_window_set_title(GTK_WINDOW(stubWindow), title ? title : "Settings");
        gtk_window_set_default_size(GTK_WINDOW(stubWindow), 754, 888);
        gtk_window_set_child(GTK_WINDOW(stubWindow), gtk_label_new("settings stand-in"));
        g_signal_connect(stubWindow, "map", G_CALLBACK(dressWindow), nullptr);
    }
    gtk_window_present(GTK_WINDOW(stubWindow));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (stubEnv("QM_SETTINGS_IGNORE_TERM"))
        std::signal(SIGTERM, SIG_IGN);
    const char *appId = stubEnv("QM_SETTINGS_APP_ID");
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!appId)
        flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
    GtkApplication *app = gtk_application_new(appId, flags);
    g_signal_connect(app, "command-line", G_CALLBACK(onCommandLine), nullptr);
    const int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
