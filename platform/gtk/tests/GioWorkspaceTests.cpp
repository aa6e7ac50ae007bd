// The file manager over D-Bus, on a private session bus that this test
// starts: a stand-in file manager owns org.freedesktop.FileManager1 there
// and records what it is asked to show. The real session bus and the real
// file manager are never used.
#include "platform/gtk/GioWorkspace.h"
#include "platform/testing/ScopedEnv.h"
#include "platform/testing/FakeDefaultApps.h"

#include <gio/gio.h>
#include "platform/gtk/testing/GtkTestSupport.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Neither method declares an out argument, so an empty reply completes a call. GDBus checks
// incoming arguments against these signatures, which must stay in step with the "(as&s)" format
// that unpacks them.
constexpr const char *kIntrospection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

struct GioWorkspaceTest : ::testing::Test {
    GTestDBus *bus = nullptr;
    GDBusConnection *service = nullptr;
    guint registration = 0;
    guint owner = 0;
    // Set by the name-acquired callback, not by the request for the name; ownFileManager waits on
    // it.
    bool owned = false;
    std::vector<std::vector<std::string>> shown; // the URIs of every ShowItems call
    std::vector<std::string> startupIds;
    std::vector<std::vector<std::string>> properties; // the URIs of every ShowItemProperties call
    std::shared_ptr<qmtest::FakeDefaultApps> folders = std::make_shared<qmtest::FakeDefaultApps>();

    // The private bus's end unsets the session bus address; the process's own comes back.
    qmtest::ScopedEnv sessionBus{"DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS")};

    // A skipped test still goes through TearDown, where the null pointers and zero ids turn every
    // step into a no-op.
    void SetUp() override {
        if (!g_find_program_in_path("dbus-daemon"))
            GTEST_SKIP() << "no dbus-daemon to start a private bus";
        bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus); // points DBUS_SESSION_BUS_ADDRESS at it for this process
    }
    void TearDown() override {
        if (owner)
            g_bus_unown_name(owner);
        if (registration)
            g_dbus_connection_unregister_object(service, registration);
        if (service) {
            g_dbus_connection_close_sync(service, nullptr, nullptr);
            g_object_unref(service);
        }
        if (bus) {
            qmtest::gtk::pumpUntil([] { return false; }, 0.05); // let finished calls let go of the bus
            // Waits for GIO's shared session connection to be finalised, which is why outstanding
            // calls had to drop their references first.
            g_test_dbus_down(bus);
            g_object_unref(bus);
        }
    }

    // Starts the stand-in file manager.
    void ownFileManager() {
        GError *error = nullptr;
        service = g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(bus),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_NE(service, nullptr) << (error ? error->message : "");
        GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        // Lambdas without captures convert to the C callbacks GDBus expects, so the fixture
        // travels as user data.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
               GVariant *parameters, GDBusMethodInvocation *invocation, gpointer self) {
                auto *t = static_cast<GioWorkspaceTest *>(self);
                if (g_strcmp0(method, "ShowItems") == 0 || g_strcmp0(method, "ShowItemProperties") == 0) {
                    GVariantIter *uris = nullptr;
                    const gchar *startup = nullptr;
                    // The array comes out as a new iterator that must be freed, while &s borrows
                    // the string from the parameters and must not be.
                    g_variant_get(parameters, "(as&s)", &uris, &startup);
                    std::vector<std::string> list;
                    const gchar *uri = nullptr;
                    while (g_variant_iter_loop(uris, "&s", &uri))
                        list.emplace_back(uri);
                    g_variant_iter_free(uris);
                    if (g_strcmp0(method, "ShowItems") == 0) {
                        t->shown.push_back(list);
                        t->startupIds.emplace_back(startup);
                    } else {
                        t->properties.push_back(list);
                    }
                }
                // Null stands for an empty reply. It goes out after the call is recorded, so a
                // test that has heard a successful answer can count on the entry being there.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        registration =
            g_dbus_connection_register_object(service, "/org/freedesktop/FileManager1",
                                              node->interfaces[0], &vtable, this, nullptr, &error);
        // The registration holds its own reference to the interface description, so the parsed
        // tree can go whether or not registering worked.
        g_dbus_node_info_unref(node);
        ASSERT_NE(registration, 0u) << (error ? error->message : "");
        owner = g_bus_own_name_on_connection(
            service, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection *, const gchar *, gpointer self) {
                static_cast<GioWorkspaceTest *>(self)->owned = true;
            },
            nullptr, this, nullptr);
        // Owning a name completes asynchronously. Returning sooner could let a test's request go
        // out while nobody has the name yet.
        ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return owned; }, 10));
    }
};

TEST_F(GioWorkspaceTest, TheFileManagerIsAskedToShowTheItemsAsFileAddresses) {
    ownFileManager();
    auto workspace = platform::gtk::makeGioWorkspace(folders);
    workspace->reveal({"/docs/a b.pdf", "/docs/Ünïcode #1.pdf", "/other/folder"});
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return !shown.empty(); }, 10));
    // Escaping works on UTF-8 bytes and keeps the slashes: a space becomes %20, # becomes %23, and
    // Ü, the bytes C3 9C, becomes %C3%9C. All three items travel in one call, in the order given.
    EXPECT_EQ(shown[0], (std::vector<std::string>{"file:///docs/a%20b.pdf",
                                                  "file:///docs/%C3%9Cn%C3%AFcode%20%231.pdf",
                                                  "file:///other/folder"}));
    EXPECT_EQ(startupIds, (std::vector<std::string>{""}));
    // The call has been seen, but its reply may still be under way; pumping a little longer gives
    // a mistaken fallback time to show up.
    qmtest::gtk::pumpUntil([] { return false; }, 0.1);
    EXPECT_TRUE(folders->opened.empty())
        << "the file manager answered: no folder is opened besides";
}

TEST_F(GioWorkspaceTest, WithoutAFileManagerTheFoldersOpenInstead) {
    auto workspace = platform::gtk::makeGioWorkspace(folders);
    workspace->reveal({"/docs/a.pdf", "/docs/b.pdf", "/other/c d.pdf", "/docs"});
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return folders->opened.size() >= 3; }, 10));
    // Three openings are expected, so only this extra pumping would reveal a fourth, duplicate
    // one.
    qmtest::gtk::pumpUntil([] { return false; }, 0.1);
    // The folder holding each item is opened once, in order of first appearance: a.pdf and b.pdf
    // share /docs, c d.pdf gives /other, and the item /docs is itself shown in its parent, /.
    EXPECT_EQ(folders->opened,
              (std::vector<std::string>{"file:///docs", "file:///other", "file:///"}));
    EXPECT_TRUE(shown.empty());
}

TEST_F(GioWorkspaceTest, TheRequestHearsWhetherAnythingShowedTheItems) {
    // The file manager, the folders' application instead, and neither.
    struct Case {
        bool fileManager;
        std::optional<std::string> folderError;
        bool want;
    } cases[] = {{false, "no application opens folders", false},
                 {false, std::nullopt, true},
                 {true, std::nullopt, true}};
    for (const auto &c : cases) {
        if (c.fileManager && !service)
            ownFileManager();
        folders->failWith = c.folderError;
        auto workspace = platform::gtk::makeGioWorkspace(folders);
        std::vector<bool> heard;
        workspace->reveal({"/docs/a.pdf", "/other/b.pdf"},
                          [&](bool shownNow) { heard.push_back(shownNow); });
        ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return !heard.empty(); }, 10)) << c.fileManager;
        qmtest::gtk::pumpUntil([] { return false; }, 0.1);
        // Comparing the whole vector checks the count as well as the value: separate answers for
        // /docs and /other would give two entries and fail.
        EXPECT_EQ(heard, std::vector<bool>{c.want})
            << c.fileManager << " " << c.folderError.value_or("");
    }
    // Starts as true so that the false below can only come from the callback. Nothing pumps the
    // loop in between, so an empty request has to answer before reveal returns.
    bool empty = true;
    platform::gtk::makeGioWorkspace(folders)->reveal({}, [&](bool shownNow) { empty = shownNow; });
    EXPECT_FALSE(empty) << "nothing to show is not shown";
}

TEST_F(GioWorkspaceTest, NothingToShowAsksNothing) {
    ownFileManager();
    auto workspace = platform::gtk::makeGioWorkspace(folders);
    workspace->reveal({});
    qmtest::gtk::pumpUntil([] { return false; }, 0.2);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(folders->opened.empty());
}

TEST_F(GioWorkspaceTest, PropertiesAreAskedForTheOneFileAndTheAnswerComesBackOnTheMainThread) {
    ownFileManager();
    auto workspace = platform::gtk::makeGioWorkspace(folders);
    std::vector<bool> answers;
    bool onMain = true;
    const auto main = std::this_thread::get_id();
    auto done = [&](bool shown) {
        answers.push_back(shown);
        // Once an answer arrives on another thread the flag stays false, whatever thread later
        // ones use.
        onMain = onMain && std::this_thread::get_id() == main;
    };
    workspace->showProperties("/docs/say \"hi\" back\\slash é.pdf", done);
    workspace->showProperties("/docs/a.pdf", done); // a second request of its own
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return answers.size() == 2; }, 10));
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_TRUE(onMain);
    // Independent requests: either may reach the file manager first.
    std::sort(properties.begin(), properties.end());
    // Each request carries a single URI, and after sorting a.pdf comes before say. In the longer
    // name the quotes become %22, the backslash %5C and é, the bytes C3 A9, %C3%A9.
    EXPECT_EQ(properties, (std::vector<std::vector<std::string>>{
                              {"file:///docs/a.pdf"}, {"file:///docs/say%20%22hi%22%20back%5Cslash%20%C3%A9.pdf"}}));
    EXPECT_TRUE(shown.empty()) << "properties never reveal";
}

TEST_F(GioWorkspaceTest, PropertiesWithoutAFileManagerAnswerNotShown) {
    auto workspace = platform::gtk::makeGioWorkspace(folders);
    // Empty until the callback runs, so an answer of false can be told from no answer at all.
    std::optional<bool> answer;
    workspace->showProperties("/docs/a.pdf", [&](bool shown) { answer = shown; });
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return answer.has_value(); }, 30));
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(folders->opened.empty()) << "no folder stands in for the properties window";
}

} // namespace
