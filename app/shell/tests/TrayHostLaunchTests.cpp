// The real application launched without files, each case on a private
// session bus and display (scripts/with-display): with no tray host on the bus
// it shows the welcome window, since nothing else could bring it forward; with
// one (this test owns the watcher's name and answers as a host would) it
// registers its status item and shows no window.
#include "app/shell/tests/AppLaunch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// After the others: X11's macros would break what follows them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr const char *kWatcher = "org.kde.StatusNotifierWatcher";

// Turns the default main context (the bus answers arrive there) until `done`
// answers true or `seconds` pass; answers `done` once more at the end.
bool pumpUntil(const std::function<bool()> &done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// The names of the process's visible top-level windows, as a person would
// see them: notice cards (override-redirect) are not windows.
std::vector<std::string> visibleWindows(pid_t pid) {
    std::vector<std::string> names;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return names;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    Window root = DefaultRootWindow(display), parent = 0;
    Window *kids = nullptr;
    unsigned count = 0;
    if (pidAtom && XQueryTree(display, root, &root, &parent, &kids, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, kids[i], &attributes))
                continue;
            if (attributes.map_state != IsViewable || attributes.override_redirect)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(display, kids[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &items, &after, &data) != Success)
                continue;
            const bool ours =
                data && items == 1 &&
                *reinterpret_cast<unsigned long *>(data) == static_cast<unsigned long>(pid);
            if (data)
                XFree(data);
            if (!ours)
                continue;
            char *name = nullptr;
            XFetchName(display, kids[i], &name);
            names.push_back(name ? name : "");
            if (name)
                XFree(name);
        }
    }
    if (kids)
        XFree(kids);
    XCloseDisplay(display);
    return names;
}

bool nameOwned(GDBusConnection *bus, const char *name) {
    GVariant *answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (!answer)
        return false;
    gboolean owned = FALSE;
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
    return owned;
}

// A tray host's watcher as far as an item sees it: the name, and the one
// method an item calls, whose argument is kept.
constexpr const char *kWatcherXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)XML";

class FakeWatcher {
public:
    explicit FakeWatcher(GDBusConnection *bus) : bus_(bus) {
        node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
                GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
                auto *me = static_cast<FakeWatcher *>(data);
                if (std::string(method) == "RegisterStatusNotifierItem") {
                    const gchar *service = nullptr;
                    g_variant_get(parameters, "(&s)", &service);
                    me->registered.push_back(service ? service : "");
                }
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        registration_ = g_dbus_connection_register_object(
            bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr, nullptr);
        owner_ = g_bus_own_name_on_connection(
            bus_, kWatcher, G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection *, const gchar *, gpointer data) {
                static_cast<FakeWatcher *>(data)->owned = true;
            },
            nullptr, this, nullptr);
    }
    ~FakeWatcher() {
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(bus_, registration_);
        g_dbus_node_info_unref(node_);
    }
    bool owned = false;
    std::vector<std::string> registered;

private:
    GDBusConnection *bus_;
    GDBusNodeInfo *node_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
};

class TrayHostLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus";
        // The toolkit would start an accessibility bus that can outlive this bus.
        setenv("GTK_A11Y", "none", 1);
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_TRUE(bus);
    }
    void TearDown() override {
        if (bus)
            g_object_unref(bus);
    }
    GDBusConnection *bus = nullptr;
};

} // namespace

TEST_F(TrayHostLaunch, WithoutATrayHostALaunchWithoutFilesShowsTheWelcomeWindow) {
    ASSERT_FALSE(nameOwned(bus, kWatcher)) << "a private bus has no tray host";
    qmtest::AppLaunch app(QM_QUILLMAR);
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(pumpUntil([&] { return app.logSays("timing: launch-to-ready"); }, 90)) << app.log();
    EXPECT_TRUE(pumpUntil([&] { return !visibleWindows(app.pid()).empty(); }, 60))
        << "no window came up; reader.log:\n"
        << app.log();
    EXPECT_EQ(visibleWindows(app.pid()), std::vector<std::string>{"Quillmar"})
        << "the welcome page's window";
    EXPECT_TRUE(
        app.logSays("launch: no tray host shows the status item; the welcome window opens"));
    EXPECT_TRUE(app.alive());
}

TEST_F(TrayHostLaunch, WithATrayHostTheLaunchStaysInTheStatusItemWithoutAWindow) {
    FakeWatcher watcher(bus);
    ASSERT_TRUE(pumpUntil([&] { return watcher.owned; }, 10));
    qmtest::AppLaunch app(QM_QUILLMAR);
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(pumpUntil([&] { return app.logSays("timing: launch-to-ready"); }, 90)) << app.log();
    // The status item registers with the host.
    ASSERT_TRUE(pumpUntil([&] { return !watcher.registered.empty(); }, 30));
    EXPECT_EQ(watcher.registered.front().rfind(
                  "org.kde.StatusNotifierItem-" + std::to_string(app.pid()) + "-", 0),
              0u)
        << watcher.registered.front();
    EXPECT_TRUE(nameOwned(bus, watcher.registered.front().c_str()));
    // The welcome step runs 0.35 s after launch; give it ample time, then no
    // window may have come up.
    pumpUntil([] { return false; }, 5);
    EXPECT_EQ(visibleWindows(app.pid()), std::vector<std::string>{});
    EXPECT_FALSE(app.logSays("the welcome window opens"));
    EXPECT_TRUE(app.alive());
}
