// The wizard window and the loss notice on the virtual display: the real
// window opens once for two presentations, and the notice travels over a
// private session bus to a stand-in notification server whose click opens
// one window.
#include "app/permissions/model/QmrPermissions.h"
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKLossNotice.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/screens/VKWizardStyle.h"
#include "app/permissions/screens/ui/GtkLossNoticePoster.h"
#include "app/permissions/screens/ui/GtkWizardWindowHost.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/PrivateDbus.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Has to agree with the title that comes from the product name set in configureWizardUi. If the
// two drift apart, wizardToplevels finds nothing, and the checks that expect no window would pass
// without testing anything.
constexpr const char *kWizardTitle = "Quillmar Permissions";

// Counts only visible windows with the guide's title, so hidden windows and those of other cases
// do not disturb the result. Every item from the model comes with a reference, which is given back
// in the loop. The returned pointers are therefore borrowed and good only while the windows live,
// which is why callers ask again after pumping.
std::vector<GtkWindow *> wizardToplevels() {
    std::vector<GtkWindow *> found;
    GListModel *list = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(list); i < n; ++i) {
        auto *window = GTK_WINDOW(g_list_model_get_item(list, i));
        const char *title = gtk_window_get_title(window);
        if (title && std::string(title) == kWizardTitle &&
            gtk_widget_get_visible(GTK_WIDGET(window)))
            found.push_back(window);
        g_object_unref(window);
    }
    return found;
}

VKPermission wizardUiPermission() {
    VKPermission permission;
    permission.id = "findersync";
    permission.title = "File Manager Extension";
    permission.settingsURL = "vk-settings:findersync";
    // The permission never reads as granted, whatever the machine's real state, so the guide
    // always has something to ask for.
    permission.probe = [] { return false; };
    return permission;
}

// Starts from reset state, then sets the record's path, the catalogue, the style and the window
// host, all before anything is presented. Each case binds the main queue before calling this, and
// tearDownWizardUi unbinds it.
void configureWizardUi() {
    VKPermissionWizard::resetForTesting();
    VKPermissionState::resetForTesting();
    VKPermissionState::fileURLOverride = qmtest::makeScratchDir("wizard-ui") / "permissions.json";
    VKPermissionWizard::setCatalogue(VKWizardProduct::make("Quillmar", "quillmar"),
                                     QmrPermissions::brand(), {wizardUiPermission()});
    VKWizardStyles::appPreference = VKWizardStyle::stepper;
    VKPermissionWizard::setWindowHost(makeGtkWizardWindowHost({makeConfiguredWizardRoot, nullptr}));
}

void tearDownWizardUi() {
    // Closing and pumping come first, while the window host that made the window is still
    // installed. The main queue goes last because the steps before it may still have work to run
    // there.
    VKPermissionWizard::close();
    qmtest::gtk::pump();
    VKPermissionWizard::setWindowHost(nullptr);
    VKWizardStyles::appPreference.reset();
    VKLossNotice::resetForTesting();
    VKPermissionState::resetForTesting();
    VKPermissionWizard::resetForTesting();
    platform::gtk::unbindMainQueue();
}

TEST(GtkWizardWindow, TwoPresentationsShowOneWindowAndClosingTwiceIsSafe) {
    if (!qmtest::gtk::ensureGtk())
        GTEST_SKIP() << "no display";
    ASSERT_TRUE(qmtest::gtk::bindRealMainQueue());
    configureWizardUi();

    VKPermissionWizard::present(true);
    // The second call comes before any event has been handled, so it must find the guide the first
    // call began and not start another.
    VKPermissionWizard::present(false);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([] { return !wizardToplevels().empty(); }));
    // A second window could show up a little after the first, so the events are drained once more
    // before counting.
    qmtest::gtk::pump();
    const auto shown = wizardToplevels();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_NE(VKPermissionWizard::window(), nullptr);
    EXPECT_EQ(gtkWindowOfWizard(*VKPermissionWizard::window()), shown.front());
    EXPECT_FALSE(gtk_window_get_resizable(shown.front()));
    // Without a screen the stepper's height is contentHeight less 24.
    const auto picture = VKPermissionWizard::snapshot({0, 0, 660, 1000});
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 660);
    // The rectangle's height of 1000 is not what counts here: with a contentHeight of 820 the
    // picture is 796 high. The width, 660, is taken from the rectangle.
    EXPECT_EQ(picture->height, VKPermissionWizard::contentHeight - 24);
    EXPECT_EQ(picture->png.substr(1, 3), "PNG");

    VKPermissionWizard::close();
    // This call finds no guide left to close and must do nothing.
    VKPermissionWizard::close();
    qmtest::gtk::pump();
    EXPECT_TRUE(wizardToplevels().empty());
    EXPECT_EQ(VKPermissionWizard::window(), nullptr);
    tearDownWizardUi();
}

// Escape, pressed by the person in the guide that has the keyboard, closes it
// as the title bar's close does: the window goes and the record is written.
TEST(GtkWizardWindow, EscapeClosesTheGuideAndWritesTheRecord) {
    if (!qmtest::gtk::ensureGtk())
        GTEST_SKIP() << "no display";
    if (!qmtest::gtk::canSynthesizeInput())
        GTEST_SKIP() << "no synthetic input";
    ASSERT_TRUE(qmtest::gtk::bindRealMainQueue());
    configureWizardUi();
    const auto record = VKPermissionState::fileURLOverride;
    // The record must be absent at the start; otherwise finding it after Escape would not show
    // that the close wrote it.
    ASSERT_FALSE(std::filesystem::exists(*record));

    VKPermissionWizard::present(true);
    // Waiting for a visible window is not enough, because the key press goes to the active one.
    ASSERT_TRUE(qmtest::gtk::pumpUntil([] {
        const auto shown = wizardToplevels();
        return shown.size() == 1 && gtk_window_is_active(shown.front());
    })) << "the guide was shown with the keyboard";
    ASSERT_TRUE(qmtest::gtk::pressKey(GDK_KEY_Escape));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([] { return wizardToplevels().empty(); }, 5))
        << "Escape did not close the guide";
    EXPECT_EQ(VKPermissionWizard::window(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(*record)) << "the close wrote no record";
    tearDownWizardUi();
}

// ---- a stand-in org.freedesktop.Notifications ----------------------------------

struct WizardUiNotify {
    // Zero asks for a new notice; any other value names the notice to be replaced.
    guint32 replacesID = 0;
    std::string summary, body;
    // The protocol sends a flat list that alternates an action's key and its label, and it is kept
    // here in that form. The test looks for the key "default", the one a click on the notice
    // itself invokes.
    std::vector<std::string> actions;
};

// Records what reaches it in the order of arrival, so a test can wait on the sizes of the vectors.
// GDBus calls onCall on the main context of the thread that ran start(), so requests are answered
// while the test pumps, and the vectors need no lock. The object's own address is registered as
// the handler's data, so it must stay where it is until stop().
struct WizardUiNotifyServer {
    GDBusConnection *connection = nullptr;
    guint registration = 0;
    std::vector<WizardUiNotify> notifies;
    std::vector<guint32> closed;
    // The last id given out. It is raised before use, so the first notice gets 1 and 0 stays free
    // to mean none.
    guint32 nextID = 0;

    // GDBus checks incoming calls against this description, so the argument types of Notify must
    // stay in step with the format string that onCall unpacks them with.
    static constexpr const char *kXml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' "
        "direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' "
        "direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
        "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
        "</interface></node>";

    bool start(const std::string &address) {
        GError *error = nullptr;
        // A connection of its own, apart from the shared session one, so that the server and the
        // poster talk over the bus as two separate clients.
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection) {
            g_clear_error(&error);
            return false;
        }
        GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so whoever finds the name on the
        // bus also finds something that answers.
        registration =
            g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant *reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply)
            return false;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        return registration != 0 && result == 1; // the primary owner
    }

    // Clearing the pointer at the end makes a second call do nothing. The object is unregistered
    // while the connection is still open, so no call can arrive for a server that is going away.
    void stop() {
        if (!connection)
            return;
        if (registration)
            g_dbus_connection_unregister_object(connection, registration);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        connection = nullptr;
    }

    // Sent without a destination, so every client listening for the signal receives it. The flush
    // puts it on the wire before returning, and the caller then only has to pump for the effect.
    void click(guint32 id) {
        g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, "default"), nullptr);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    }

    static void onCall(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                       const gchar *method, GVariant *parameters, GDBusMethodInvocation *invocation,
                       gpointer data) {
        auto *self = static_cast<WizardUiNotifyServer *>(data);
        const std::string name = method;
        if (name == "Notify") {
            WizardUiNotify notify;
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            GVariantIter *actions = nullptr;
            GVariant *hints = nullptr;
            gint32 timeout = 0;
            // The &s strings point into parameters and are copied into notify before the call is
            // answered. The iterator and the hints are new references and are released below.
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &notify.replacesID, &icon,
                          &summary, &body, &actions, &hints, &timeout);
            notify.summary = summary;
            notify.body = body;
            const gchar *action = nullptr;
            while (g_variant_iter_next(actions, "&s", &action))
                notify.actions.push_back(action);
            g_variant_iter_free(actions);
            g_variant_unref(hints);
            // A replacement keeps its id and a new notice takes the next one. After a first notice
            // with id 1, a Notify that replaces 1 is answered with 1 and nextID stays at 1; the
            // next new notice gets 2.
            const guint32 id = notify.replacesID ? notify.replacesID : ++self->nextID;
            self->notifies.push_back(std::move(notify));
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        } else if (name == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            self->closed.push_back(id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (name == "GetCapabilities") {
            // Tells a client that asks beforehand that clicks and body text are supported.
            const gchar *caps[] = {"actions", "body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else {
            // GetServerInformation is the one method of kXml left for this branch, since GDBus
            // turns away calls to methods the description does not declare.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "stand-in", "test", "1", "1.2"));
        }
    }
};

TEST(GtkLossNotice, TheNoticeReachesTheDesktopByItsIdAndItsClickOpensOneWindow) {
    // Everything below talks to the test's own bus only.
    qmtest::PrivateDbus bus;
    if (!bus.start())
        GTEST_SKIP() << bus.skipReason;
    // Set before the shared session connection is first asked for here, because GLib reads the
    // address when it makes that connection and keeps the connection afterwards.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
    setenv("GTK_A11Y", "none", 1);
    unsetenv("GTK_USE_PORTAL");
    WizardUiNotifyServer server;
    ASSERT_TRUE(server.start(bus.address));
    if (!qmtest::gtk::ensureGtk())
        GTEST_SKIP() << "no display";
    ASSERT_TRUE(qmtest::gtk::bindRealMainQueue());
    configureWizardUi();
    // Whatever an earlier run noted under this key is removed first, so that surface() meets a
    // fresh loss. The same key is removed again at the end.
    vkStore().remove(VKLossNotice::surfacedKey());

    auto poster = makeGtkLossNoticePoster();
    VKLossNotice::setPoster(poster);
    EXPECT_FALSE(poster->isBundledApp()); // no application registered yet
    GApplication *app = G_APPLICATION(
        gtk_application_new("com.lumevaro.quillmar.wizardtest", G_APPLICATION_DEFAULT_FLAGS));
    GError *error = nullptr;
    ASSERT_TRUE(g_application_register(app, nullptr, &error)) << (error ? error->message : "");
    g_application_set_default(app);
    // The poster was made before the application existed, yet its answer has changed, so it must
    // look the application up at each call and not remember it.
    ASSERT_TRUE(poster->isBundledApp());
    VKLossNotice::installClickHandlerIfNone();

    VKLossNotice::surface({"findersync"});
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return server.notifies.size() == 1; }));
    EXPECT_EQ(server.notifies[0].summary, "Quillmar lost File Manager Extension");
    EXPECT_EQ(server.notifies[0].body, "Click to turn it back on.");
    EXPECT_EQ(server.notifies[0].replacesID, 0u);
    EXPECT_NE(
        std::find(server.notifies[0].actions.begin(), server.notifies[0].actions.end(), "default"),
        server.notifies[0].actions.end());
    // The id the server has just answered with, since the first Notify replaced nothing.
    const guint32 first = server.nextID;
    // The server's answer (the desktop's id of the notice) comes back.
    qmtest::gtk::pumpUntil([] { return false; }, 0.3);

    // The same id replaces the notice on the desktop rather than adding one.
    poster->deliver("Quillmar lost File Manager Extension", "Click to turn it back on.",
                    {"findersync"});
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return server.notifies.size() == 2; }));
    EXPECT_EQ(server.notifies[1].replacesID, first);

    // Recovery withdraws it.
    VKLossNotice::clear({"findersync"});
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return !server.closed.empty(); }));
    EXPECT_EQ(server.closed.front(), first);

    // A new episode notifies again; a click on it opens the wizard, once.
    VKLossNotice::surface({"findersync"});
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return server.notifies.size() == 3; }));
    qmtest::gtk::pump();
    // Posting the notice must not open the guide by itself; only the click below may do that.
    EXPECT_TRUE(wizardToplevels().empty());
    server.click(server.nextID);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([] { return !wizardToplevels().empty(); }));
    server.click(server.nextID);
    // Half a second gives the second click time to open another window, if it were going to,
    // before the count is taken.
    qmtest::gtk::pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(wizardToplevels().size(), 1u);

    tearDownWizardUi();
    vkStore().remove(VKLossNotice::surfacedKey());
    // The default application is cleared before the reference is dropped, so nothing can look up
    // an application that is already gone.
    g_application_set_default(nullptr);
    g_object_unref(app);
    server.stop();
    // The shared session connection ends the process when its bus goes; this
    // bus is the case's own, and the program's later cases run on.
    if (GDBusConnection *session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(session, FALSE);
        g_object_unref(session);
    }
    bus.stop();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
