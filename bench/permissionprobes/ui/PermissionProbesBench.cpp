// One pass of the probes the permission guide polls every second: the
// accessibility bus's status, the permission store's screen-capture entry and
// the input nodes, each answered by the real service on a private session bus.
// Beside it, one D-Bus Peer.Ping to the same store on the same bus: the floor
// any call there pays. The aim is a pass within three pings.
//
// The bus and its services (at-spi-bus-launcher, xdg-permission-store) are
// started here; HOME and XDG_* point into a temporary folder.
#include "platform/gtk/GtkPrivacySystem.h"
#include "platform/testing/PrivateDbus.h"
#include "platform/testing/TestHome.h"

#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

qmtest::PrivateDbus *benchBus = nullptr;
GDBusConnection *benchConnection = nullptr;
std::shared_ptr<platform::privacy::PrivacySystem> benchPrivacy;

bool benchWaitForName(const char *name) {
    for (int i = 0; i < 300; ++i) {
        GVariant *reply = g_dbus_connection_call_sync(
            benchConnection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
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

bool startBenchServices() {
    qmtest::installTestHome();
    benchBus = new qmtest::PrivateDbus;
    if (!benchBus->start()) {
        std::fprintf(stderr, "%s\n", benchBus->skipReason.c_str());
        return false;
    }
    const auto data = qmtest::makeScratchDir("portal-data");
    benchBus->startService({"/usr/libexec/at-spi-bus-launcher"}, {"GSETTINGS_BACKEND=memory"});
    benchBus->startService({"/usr/libexec/xdg-permission-store", "--replace"},
                           {"XDG_DATA_HOME=" + data.string()});
    benchConnection = g_dbus_connection_new_for_address_sync(
        benchBus->address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!benchConnection || !benchWaitForName("org.a11y.Bus") ||
        !benchWaitForName("org.freedesktop.impl.portal.PermissionStore")) {
        std::fprintf(stderr,
                     "the accessibility bus launcher or the permission store did not come up\n");
        return false;
    }
    // A granted entry, so the store's answer is read through, not refused.
    GVariantBuilder values;
    g_variant_builder_init(&values, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&values, "s", "yes");
    GVariant *set =
        g_dbus_connection_call_sync(benchConnection, "org.freedesktop.impl.portal.PermissionStore",
                                    "/org/freedesktop/impl/portal/PermissionStore",
                                    "org.freedesktop.impl.portal.PermissionStore", "SetPermission",
                                    g_variant_new("(sbssas)", "screenshot", TRUE, "screenshot",
                                                  "com.lumevaro.quillmar", &values),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (set)
        g_variant_unref(set);

    platform::gtk::GtkPrivacyOptions options;
    options.sessionBus = benchBus->address;
    options.inputFolder = qmtest::makeScratchDir("input");
    std::ofstream(options.inputFolder / "event0") << "x";
    benchPrivacy = platform::gtk::makeGtkPrivacySystem(options);
    return benchPrivacy->screenCaptureAllowed("com.lumevaro.quillmar");
}

void BM_ProbePass(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(benchPrivacy->accessibilityEnabled());
        benchmark::DoNotOptimize(benchPrivacy->screenCaptureAllowed("com.lumevaro.quillmar"));
        benchmark::DoNotOptimize(benchPrivacy->inputAccess());
    }
}
BENCHMARK(BM_ProbePass)->Unit(benchmark::kMicrosecond);

void BM_PeerPing(benchmark::State &state) {
    for (auto _ : state) {
        GVariant *reply = g_dbus_connection_call_sync(
            benchConnection, "org.freedesktop.impl.portal.PermissionStore",
            "/org/freedesktop/impl/portal/PermissionStore", "org.freedesktop.DBus.Peer", "Ping",
            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) {
            state.SkipWithError("Ping failed");
            return;
        }
        g_variant_unref(reply);
    }
}
BENCHMARK(BM_PeerPing)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    if (!startBenchServices())
        return 2;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchPrivacy.reset();
    if (benchConnection)
        g_object_unref(benchConnection);
    delete benchBus;
    qmtest::removeTestFolders();
    return 0;
}
