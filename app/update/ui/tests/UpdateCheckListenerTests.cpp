// Check requests from other processes over the test's own session bus: the
// signal's D-Bus form, what the listener hears and what it ignores.
#include "app/update/ui/VKUpdateCheckListener.h"

#include "app/update/VKUpdate.h"
#include "platform/FileIO.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/ScopedEnv.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// Runs a listener against a real session bus and counts the update checks it asks for. Signals
// leave through sendCheckRequest or through a second connection, cross the bus, and are counted in
// `requests` by the replaced VKUpdate::autoEnabled hook once the GLib loop and the manual main
// queue have both been served. The hook and the product key are static state of VKUpdate, so SetUp
// sets them and TearDown puts them back. The one test without the fixture checks the names derived
// from a product key and needs no bus.
class UpdateCheckListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address || !*address)
            GTEST_SKIP() << "no private session bus";
        dispatcher = qmtest::ManualDispatcher::install();
        VKUpdate::setLogPath(qmtest::makeScratchDir("listener") / "updater.log");
        VKUpdate::appKey = "quillmar";
        // Answering "no automatic checks" keeps the request from starting one.
        VKUpdate::autoEnabled = [this] {
            ++requests;
            return false;
        };
        // A connection of its own, not GLib's shared session connection, so the bus gives it
        // another unique name and the listener sees a foreign sender.
        peer = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_NE(peer, nullptr);
    }

    void TearDown() override {
        listener.stop();
        // TearDown also runs after a skipped or failed SetUp, and `peer` is still null then.
        if (peer) {
            g_dbus_connection_close_sync(peer, nullptr, nullptr);
            g_object_unref(peer);
        }
        // The hook from SetUp captured this fixture and would dangle in later tests.
        VKUpdate::autoEnabled = [] { return VKUpdate::autoCheck(); };
        VKUpdate::appKey.clear();
    }

    // A signal from another connection, as another process sends it.
    void sendFromPeer(const char *path, const char *interface, const char *member,
                      GVariant *arguments = nullptr) {
        // No destination means a broadcast. A floating `arguments` is consumed by the call, so
        // callers pass a fresh g_variant_new and free nothing.
        g_dbus_connection_emit_signal(peer, nullptr, path, interface, member, arguments, nullptr);
        g_dbus_connection_flush_sync(peer, nullptr, nullptr);
    }

    // Serves the bus and the main queue until `count` requests arrived, then
    // a little longer so that a surplus one would show.
    int requestsAfterServing(int count) {
        // The predicate drains the main queue before it reads the count, because turning the GLib
        // loop alone would leave queued work unrun.
        qmtest::gtk::pumpUntil([&] {
            dispatcher->runUntilIdle();
            return requests >= count;
        });
        qmtest::gtk::pumpUntil(
            [&] {
                dispatcher->runUntilIdle();
                return false;
            },
            0.2);
        return requests;
    }

    // Serves the bus and the main queue for a while, for requests that must
    // not arrive.
    int requestsAfterWaiting(double seconds) {
        // An absence has no event to wait for, so the predicate stays false and the full time
        // passes.
        qmtest::gtk::pumpUntil(
            [&] {
                dispatcher->runUntilIdle();
                return false;
            },
            seconds);
        return requests;
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    GDBusConnection *peer = nullptr;
    VKUpdateCheckListener listener;
    // Adds up over a whole test, so later expectations name totals: 2 after the second request,
    // not 1.
    int requests = 0;
};

} // namespace

TEST(UpdateCheckSignal, NotificationNamesBecomeWellFormedDbusNames) {
    struct Case {
        std::string appKey;
        VKUpdateCheckSignal expected;
    };
    // In "quill-mar 2" the hyphen and the space each become an underscore. "2go" gets one in
    // front, since an interface name element may not start with a digit, and the empty key becomes
    // "_" because an element may not be empty. Dots separate elements, so "com.acme" gives two
    // path steps.
    const Case cases[] = {
        {"quillmar", {"/vkupdate/quillmar", "vkupdate.quillmar", "checkForUpdates"}},
        {"quill-mar 2", {"/vkupdate/quill_mar_2", "vkupdate.quill_mar_2", "checkForUpdates"}},
        {"2go", {"/vkupdate/_2go", "vkupdate._2go", "checkForUpdates"}},
        {"", {"/vkupdate/_", "vkupdate._", "checkForUpdates"}},
        {"com.acme", {"/vkupdate/com/acme", "vkupdate.com.acme", "checkForUpdates"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.appKey);
        const VKUpdateCheckSignal signal = VKUpdateCheckSignal::forAppKey(c.appKey);
        EXPECT_EQ(signal, c.expected);
        // GLib's own validators also catch an expected value above that is itself malformed.
        EXPECT_TRUE(g_variant_is_object_path(signal.path.c_str()));
        EXPECT_TRUE(g_dbus_is_interface_name(signal.interface.c_str()));
        EXPECT_TRUE(g_dbus_is_member_name(signal.member.c_str()));
    }
    VKUpdate::appKey = "quillmar";
    EXPECT_EQ(VKUpdateCheckSignal::forNotification(VKUpdate::backgroundCheckNotification()),
              VKUpdateCheckSignal::forAppKey("quillmar"));
    VKUpdate::appKey.clear();
}

TEST_F(UpdateCheckListenerTest, ARequestForThisProductReachesTheUpdaterOnTheMainQueue) {
    ASSERT_TRUE(listener.start());
    EXPECT_TRUE(listener.start()) << "a second start keeps the one subscription";
    ASSERT_TRUE(sendCheckRequest("quillmar"));
    // Two subscriptions would hear the one signal twice and give 2 here.
    EXPECT_EQ(requestsAfterServing(1), 1);
    const std::string log = platform::FileIO::read(VKUpdate::logPath()).value_or("");
    EXPECT_NE(log.find("app: background check requested by notification"), std::string::npos)
        << log;

    // From another process, with arguments it should not have: still a request.
    sendFromPeer("/vkupdate/quillmar", "vkupdate.quillmar", "checkForUpdates",
                 g_variant_new("(s)", "ignored"));
    EXPECT_EQ(requestsAfterServing(2), 2);
}

TEST_F(UpdateCheckListenerTest, OtherProductsAndOtherSignalsAreIgnored) {
    ASSERT_TRUE(listener.start());
    // The four differ from a real request in path and interface, in interface alone, in path
    // alone, and in member alone, so each part of the match is tried.
    sendFromPeer("/vkupdate/other", "vkupdate.other", "checkForUpdates");
    sendFromPeer("/vkupdate/quillmar", "vkupdate.other", "checkForUpdates");
    sendFromPeer("/vkupdate/other", "vkupdate.quillmar", "checkForUpdates");
    sendFromPeer("/vkupdate/quillmar", "vkupdate.quillmar", "checkNow");
    // The bus keeps one sender's order: this one arrives after those above.
    sendFromPeer("/vkupdate/quillmar", "vkupdate.quillmar", "checkForUpdates");
    EXPECT_EQ(requestsAfterServing(1), 1);

    // The product's key is read when the request arrives.
    VKUpdate::appKey = "other";
    // The listener was not restarted after the key changed. The signal for the old key must be
    // dropped and the one for the new key counted, which makes the total 2.
    sendFromPeer("/vkupdate/quillmar", "vkupdate.quillmar", "checkForUpdates");
    sendFromPeer("/vkupdate/other", "vkupdate.other", "checkForUpdates");
    EXPECT_EQ(requestsAfterServing(2), 2);

    VKUpdate::appKey.clear();
    // These are the names forAppKey gives for an empty key, so a mismatch of names cannot be what
    // drops the signal.
    sendFromPeer("/vkupdate/_", "vkupdate._", "checkForUpdates");
    EXPECT_EQ(requestsAfterWaiting(0.5), 2) << "no product key: nothing to check";
}

TEST_F(UpdateCheckListenerTest, AStoppedListenerOrAnUpdaterSwitchedOffHearsNothing) {
    ASSERT_TRUE(listener.start());
    listener.stop();
    EXPECT_FALSE(listener.listening());
    // Sending succeeds although nobody listens, since a broadcast signal needs no receiver.
    ASSERT_TRUE(sendCheckRequest("quillmar"));
    EXPECT_EQ(requestsAfterWaiting(0.5), 0);

    {
        qmtest::ScopedEnv off("VK_UPDATE_OFF", "1");
        EXPECT_FALSE(listener.start());
        EXPECT_FALSE(listener.listening());
    }
    qmtest::ScopedEnv notOff("VK_UPDATE_OFF", "yes");
    // This also shows that a listener can start again after stop and after a refused start.
    EXPECT_TRUE(listener.start()) << "only exactly 1 switches the updater off";
    ASSERT_TRUE(sendCheckRequest("quillmar"));
    EXPECT_EQ(requestsAfterServing(1), 1);
}
