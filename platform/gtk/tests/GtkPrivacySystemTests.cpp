// The desktop privacy system against the real services, each on a bus the
// test started: the accessibility bus launcher and the portal permission
// store on a session bus of its own, and a logind stand-in answering the
// login manager's calls on a second bus given as the system bus. The user's
// buses are never reached.
#include "platform/gtk/GtkPrivacySystem.h"

#include "platform/testing/PrivateDbus.h"
#include "platform/testing/TestHome.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utmpx.h>

namespace fs = std::filesystem;
using platform::privacy::InputAccess;

namespace {

// The application id the tests grant and refuse under; the permission store compares such ids as
// plain strings.
constexpr const char *kOurAppId = "com.lumevaro.quillmar";

// The message bus flag makes GDBus say Hello while connecting, so the connection has its unique
// name on return. A failure shows only as null. The caller owns the reference.
GDBusConnection *connectTo(const std::string &address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// Calls a method and gives back whether it answered without an error.
bool callOk(GDBusConnection *bus, const char *name, const char *path, const char *interface,
            const char *method, GVariant *parameters, std::string *error = nullptr) {
    GError *failure = nullptr;
    // The null reply type accepts any answer. The call consumes floating parameters, so callers
    // build them inline and do not unref them. No answer within 5000 ms counts as a failure.
    GVariant *reply =
        g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
    if (failure) {
        if (error)
            *error = failure->message;
        g_error_free(failure);
    }
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

// Polls because a service takes its name some time after its process starts. NameHasOwner only
// asks and activates nothing. A failed call counts as not owned and is tried again. The deadline
// is checked between calls, so the last one may run past it.
bool waitForName(GDBusConnection *bus, const char *name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        GVariant *reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        if (owned)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The login manager as far as the privacy system asks it: the session of a
// process, a user's display session, and a session's start in microseconds.
class FakeLogin1 {
public:
    std::mutex lock;
    std::string sessionOfProcess;     // empty: GetSessionByPID fails as logind does
    std::string displaySession = "/"; // "/" means no display session
    std::map<std::string, guint64> timestamps;
    int calls = 0;

    // Blocks until run() has reported through ready(). The lock is held while the thread is
    // created and released by the wait, so the report cannot be missed.
    bool start(const std::string &address) {
        std::unique_lock guard(readyLock_);
        thread_ = std::thread([this, address] { run(address); });
        readyChanged_.wait(guard, [this] { return state_ != 0; });
        return state_ == 1;
    }
    ~FakeLogin1() {
        if (loop_)
            g_main_loop_quit(loop_);
        if (thread_.joinable())
            thread_.join();
    }

private:
    // GDBus checks incoming calls against this description and answers undeclared methods itself,
    // so method() sees just these two.
    static constexpr const char *kXml = R"xml(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
    <method name="GetUser"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.login1.User">
    <property name="Display" type="(so)" access="read"/>
  </interface>
  <interface name="org.freedesktop.login1.Session">
    <property name="Timestamp" type="t" access="read"/>
  </interface>
</node>)xml";

    void ready(int state) {
        std::lock_guard guard(readyLock_);
        state_ = state;
        readyChanged_.notify_all();
    }

    void run(const std::string &address) {
        GMainContext *context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection *bus = connectTo(address);
        GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kXml, nullptr);
        bool ok = bus && info;
        if (ok) {
            static const GDBusInterfaceVTable vtable = {
                &FakeLogin1::method, &FakeLogin1::property, nullptr, {}};
            for (GDBusInterfaceInfo **iface = info->interfaces; *iface; ++iface) {
                const std::string name = (*iface)->name;
                // The interface decides the path: Manager goes to the root object and User to
                // user/_1000, the path GetUser hands out. Session matches neither suffix, gets
                // null and is registered at two paths below.
                const char *path = name.ends_with("Manager") ? "/org/freedesktop/login1"
                                   : name.ends_with("User")  ? "/org/freedesktop/login1/user/_1000"
                                                             : nullptr;
                if (path) {
                    ok &= g_dbus_connection_register_object(bus, path, *iface, &vtable, this,
                                                            nullptr, nullptr) > 0;
                } else {
                    // Every session path the test names answers.
                    for (const char *session : {"/org/freedesktop/login1/session/_3",
                                                "/org/freedesktop/login1/session/c2"})
                        ok &= g_dbus_connection_register_object(bus, session, *iface, &vtable, this,
                                                                nullptr, nullptr) > 0;
                }
            }
            // The name is requested last, so whoever sees it owned also finds the objects behind
            // it.
            ok &=
                callOk(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u));
        }
        loop_ = g_main_loop_new(context, FALSE);
        ready(ok ? 1 : 2);
        if (ok)
            g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
        if (info)
            g_dbus_node_info_unref(info);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Serves the Manager interface. With two methods declared, what is not GetUser is
    // GetSessionByPID. The uid and pid arguments are ignored: the user path is fixed, and the
    // session is the one the test set.
    static void method(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                       const gchar *name, GVariant *, GDBusMethodInvocation *invocation,
                       gpointer self) {
        auto *fake = static_cast<FakeLogin1 *>(self);
        std::lock_guard guard(fake->lock);
        ++fake->calls;
        if (g_strcmp0(name, "GetUser") == 0) {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(o)", "/org/freedesktop/login1/user/_1000"));
        } else if (fake->sessionOfProcess.empty()) {
            g_dbus_method_invocation_return_dbus_error(invocation,
                                                       "org.freedesktop.login1.NoSessionForPID",
                                                       "PID does not belong to any known session");
        } else {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(o)", fake->sessionOfProcess.c_str()));
        }
    }

    // GDBus calls this for property reads: Display on the user object, Timestamp on a session. A
    // null return must come with the error set, which becomes the D-Bus error reply.
    static GVariant *property(GDBusConnection *, const gchar *, const gchar *path, const gchar *,
                              const gchar *name, GError **error, gpointer self) {
        auto *fake = static_cast<FakeLogin1 *>(self);
        std::lock_guard guard(fake->lock);
        ++fake->calls;
        if (g_strcmp0(name, "Display") == 0) {
            // Display is a pair of session id and object path: /org/freedesktop/login1/session/c2
            // gives the id c2, and "/" gives an empty id. The temporary from substr lives until
            // the full expression ends, and g_variant_new copies the string.
            const std::string &session = fake->displaySession;
            return g_variant_new(
                "(so)", session == "/" ? "" : session.substr(session.rfind('/') + 1).c_str(),
                session.c_str());
        }
        auto found = fake->timestamps.find(path);
        if (found == fake->timestamps.end()) {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "no such session");
            return nullptr;
        }
        return g_variant_new_uint64(found->second);
    }

    std::thread thread_;
    GMainLoop *loop_ = nullptr;
    std::mutex readyLock_;
    std::condition_variable readyChanged_;
    int state_ = 0;
};

class GtkPrivacySystemTest : public ::testing::Test {
protected:
    static inline qmtest::PrivateDbus *session = nullptr;
    static inline qmtest::PrivateDbus *systemBus = nullptr;
    static inline FakeLogin1 *login1 = nullptr;
    static inline GDBusConnection *control = nullptr;
    static inline std::string skipReason;

    static void SetUpTestSuite() {
        session = new qmtest::PrivateDbus;
        systemBus = new qmtest::PrivateDbus;
        if (!session->start() || !systemBus->start()) {
            skipReason = session->skipReason + systemBus->skipReason;
            return;
        }
        // The accessibility library looks for the session bus itself.
        setenv("DBUS_SESSION_BUS_ADDRESS", session->address.c_str(), 1);
        // The permission store keeps its tables below XDG_DATA_HOME, so a fresh folder means no
        // screenshot table at first. The memory backend likewise keeps the launcher's settings
        // apart from the user's.
        const fs::path data = qmtest::makeScratchDir("portal-data");
        if (!session->startService({"/usr/libexec/at-spi-bus-launcher"},
                                   {"GSETTINGS_BACKEND=memory"}) ||
            !session->startService({"/usr/libexec/xdg-permission-store", "--replace"},
                                   {"XDG_DATA_HOME=" + data.string()})) {
            skipReason =
                "at-spi-bus-launcher or xdg-permission-store is not installed (at-spi2-core, "
                "xdg-desktop-portal)";
            return;
        }
        control = connectTo(session->address);
        if (!control || !waitForName(control, "org.a11y.Bus") ||
            !waitForName(control, "org.freedesktop.impl.portal.PermissionStore")) {
            skipReason = "the accessibility bus launcher or the permission store did not come up";
            return;
        }
        login1 = new FakeLogin1;
        if (!login1->start(systemBus->address))
            skipReason = "the logind stand-in could not take its name";
    }

    static void TearDownTestSuite() {
        delete login1;
        login1 = nullptr;
        if (control)
            g_object_unref(control);
        control = nullptr;
        delete session;
        delete systemBus;
        session = systemBus = nullptr;
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void SetUp() override {
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
    }

    // The session bus is replaced whatever the caller gave. A system bus already given is kept,
    // which lets a test name an unreachable one.
    std::shared_ptr<platform::privacy::PrivacySystem>
    make(platform::gtk::GtkPrivacyOptions options = {}) {
        options.sessionBus = session->address;
        if (options.systemBus.empty())
            options.systemBus = systemBus->address;
        return platform::gtk::makeGtkPrivacySystem(options);
    }

    // TRUE asks the store to create the table if it is missing, which the first call needs.
    // g_variant_new consumes the builder. ASSERT_TRUE requires a void function, and its failure
    // ends only this helper, not the calling test.
    static void setPermission(const char *app, std::vector<const char *> values) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const char *v : values)
            g_variant_builder_add(&list, "s", v);
        std::string error;
        ASSERT_TRUE(callOk(control, "org.freedesktop.impl.portal.PermissionStore",
                           "/org/freedesktop/impl/portal/PermissionStore",
                           "org.freedesktop.impl.portal.PermissionStore", "SetPermission",
                           g_variant_new("(sbssas)", "screenshot", TRUE, "screenshot", app, &list),
                           &error))
            << error;
    }
};

TEST_F(GtkPrivacySystemTest, AccessibilityFollowsTheBusStatusAndOtherWindowsNeedIt) {
    auto privacy = make();
    EXPECT_FALSE(privacy->accessibilityEnabled());
    EXPECT_FALSE(privacy->canReadOtherWindows()) << "nothing is read while accessibility is off";

    std::string error;
    ASSERT_TRUE(
        callOk(control, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
               g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
               &error))
        << error;
    EXPECT_TRUE(privacy->accessibilityEnabled());
    // No other application is on this accessibility bus, so no window reads.
    EXPECT_FALSE(privacy->canReadOtherWindows());

    ASSERT_TRUE(callOk(
        control, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(FALSE))));
    EXPECT_FALSE(privacy->accessibilityEnabled());
}

TEST_F(GtkPrivacySystemTest, ScreenCaptureIsOurYesInTheStoresScreenshotTable) {
    auto privacy = make();
    // No table yet.
    EXPECT_FALSE(privacy->screenCaptureAllowed(kOurAppId));

    setPermission("com.lumevaro.other", {"yes"});
    EXPECT_FALSE(privacy->screenCaptureAllowed(kOurAppId)) << "another application's grant";
    EXPECT_TRUE(privacy->screenCaptureAllowed("com.lumevaro.other"));

    setPermission(kOurAppId, {"no"});
    EXPECT_FALSE(privacy->screenCaptureAllowed(kOurAppId));
    setPermission(kOurAppId, {"yes"});
    EXPECT_TRUE(privacy->screenCaptureAllowed(kOurAppId));
    EXPECT_FALSE(privacy->screenCaptureAllowed("com.lumevaro.quillmar.helper"))
        << "ids match whole";

    std::string error;
    ASSERT_TRUE(callOk(control, "org.freedesktop.impl.portal.PermissionStore",
                       "/org/freedesktop/impl/portal/PermissionStore",
                       "org.freedesktop.impl.portal.PermissionStore", "DeletePermission",
                       g_variant_new("(sss)", "screenshot", "screenshot", kOurAppId), &error))
        << error;
    EXPECT_FALSE(privacy->screenCaptureAllowed(kOurAppId));
    EXPECT_TRUE(privacy->screenCaptureAllowed("com.lumevaro.other"));
}

// Writes a login record file with one entry for the effective user and returns its path. The utmpx
// functions share one process-wide file name and position, so nothing else may use them meanwhile,
// and the usual name is put back before returning.
fs::path loginFixture(long seconds) {
    const fs::path file = qmtest::makeScratchDir("utmp") / "utmp";
    // pututxline does not create the file, so an empty one has to exist first.
    std::ofstream(file).close();
    utmpxname(file.c_str());
    setutxent();
    utmpx record{};
    record.ut_type = USER_PROCESS;
    record.ut_pid = 4242;
    const std::string user = getpwuid(geteuid()) ? getpwuid(geteuid())->pw_name : "";
    strncpy(record.ut_user, user.c_str(), sizeof record.ut_user);
    strncpy(record.ut_line, "tty2", sizeof record.ut_line);
    strncpy(record.ut_id, "t2", sizeof record.ut_id);
    record.ut_tv.tv_sec = int32_t(seconds);
    EXPECT_NE(pututxline(&record), nullptr);
    endutxent();
    utmpxname("/var/run/utmp");
    return file;
}

TEST_F(GtkPrivacySystemTest, LoginIsLogindsSessionStartElseTheLoginRecords) {
    platform::gtk::GtkPrivacyOptions options;
    options.loginRecords = loginFixture(1'600'000'000);
    auto privacy = make(options);
    // Changes all the answers in one step under the lock. The two start times differ from each
    // other and from the login record's, so the returned number tells which source was used.
    auto set = [](std::string byPid, std::string display) {
        std::lock_guard guard(login1->lock);
        login1->sessionOfProcess = std::move(byPid);
        login1->displaySession = std::move(display);
        login1->timestamps = {{"/org/freedesktop/login1/session/_3", 1'700'000'123'456'789ull},
                              {"/org/freedesktop/login1/session/c2", 1'650'000'000'000'000ull}};
    };
    // This process's session, in whole seconds.
    set("/org/freedesktop/login1/session/_3", "/org/freedesktop/login1/session/c2");
    // 1'700'000'123'456'789 microseconds divided by 1'000'000 gives 1'700'000'123; the remaining
    // 456'789 are dropped.
    EXPECT_EQ(privacy->loginTime(), 1'700'000'123);
    // Outside any session: the user's display session.
    set("", "/org/freedesktop/login1/session/c2");
    EXPECT_EQ(privacy->loginTime(), 1'650'000'000);
    // No display session either: the login records.
    set("", "/");
    EXPECT_EQ(privacy->loginTime(), 1'600'000'000);
    // A session logind cannot describe: the login records.
    set("/org/freedesktop/login1/session/_9", "/");
    // No object is registered at _9, so reading its Timestamp fails, and "/" leaves no display
    // session to turn to.
    EXPECT_EQ(privacy->loginTime(), 1'600'000'000);
    {
        std::lock_guard guard(login1->lock);
        EXPECT_GT(login1->calls, 0);
    }

    // No system bus at all.
    options.systemBus = "unix:path=" + (qmtest::makeScratchDir("nobus") / "socket").string();
    // make() keeps this address because it is not empty. No socket exists in the fresh folder, so
    // connecting fails and the record file is the only source left.
    EXPECT_EQ(make(options)->loginTime(), 1'600'000'000);
    options.loginRecords = options.loginRecords.parent_path() / "absent";
    EXPECT_EQ(make(options)->loginTime(), std::nullopt);
}

TEST_F(GtkPrivacySystemTest, AMissingSessionServiceReadsAsNotHeld) {
    qmtest::PrivateDbus empty;
    ASSERT_TRUE(empty.start()) << empty.skipReason;
    platform::gtk::GtkPrivacyOptions options;
    options.sessionBus = empty.address;
    // Built directly, since make() would replace the empty bus with the shared session bus.
    auto privacy = platform::gtk::makeGtkPrivacySystem(options);
    EXPECT_FALSE(privacy->accessibilityEnabled());
    EXPECT_FALSE(privacy->screenCaptureAllowed(kOurAppId));
    EXPECT_FALSE(privacy->canReadOtherWindows());
    // And with the bus gone.
    empty.stop();
    // The same object is asked again after its bus ended: the lost connection has to read as off
    // and must not end the process.
    EXPECT_FALSE(privacy->accessibilityEnabled());
}

TEST_F(GtkPrivacySystemTest, InputNodesAndTheSettingsPanelProgram) {
    platform::gtk::GtkPrivacyOptions options;
    options.inputFolder = qmtest::makeScratchDir("input");
    auto privacy = make(options);
    EXPECT_EQ(privacy->inputAccess(), InputAccess::undetermined);
    // A plain readable file does for a device node here. The temporary stream closes at the end of
    // the statement, so the file is complete before the next check.
    std::ofstream(options.inputFolder / "event3") << "x";
    EXPECT_EQ(privacy->inputAccess(), InputAccess::granted);

    // The settings program is looked up in PATH and given the panel as one argument.
    const fs::path bin = qmtest::makeScratchDir("bin");
    const fs::path said = bin / "said";
    {
        // The scope closes the script before it is run, so its text is written out by then. It
        // prints each argument followed by a bar.
        std::ofstream script(bin / "gnome-control-center");
        // Only shell built-ins: the child runs with the test's short PATH.
        script << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << said.string() << "'\n";
    }
    fs::permissions(bin / "gnome-control-center", fs::perms::owner_all);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", bin.c_str(), 1);
    const bool opened = privacy->openSettingsPanel("universal-access; rm -rf x");
    setenv("PATH", (qmtest::makeScratchDir("empty-bin")).c_str(), 1);
    const bool openedWithout = privacy->openSettingsPanel("camera");
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(openedWithout);
    // The program runs on its own; wait for what it was told.
    std::string args;
    // Up to 400 tries of 25 ms, 10 seconds in all. A missing file and one the shell has created
    // but not yet filled both read as empty and are tried again.
    for (int i = 0; i < 400 && args.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::ifstream in(said);
        args.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // One bar means one argument. Split at the spaces, it would read universal-access;|rm|-rf|x|
    // instead.
    EXPECT_EQ(args, "universal-access; rm -rf x|");
}

} // namespace
