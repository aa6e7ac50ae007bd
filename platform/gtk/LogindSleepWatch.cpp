/*
 * Turns logind's sleep signal into a callback on waking. The first successful onWake() connects to
 * the system bus and subscribes; the signal handler then calls whichever function was set last.
 * The object's own address is handed to the subscription, so its lifetime bounds the
 * subscription's.
 */
#include "platform/gtk/LogindSleepWatch.h"

#include "platform/SystemLog.h"

#include <gio/gio.h>

#include <string>

namespace platform::gtk {

namespace {

class LogindSleepWatch final : public platform::SleepWatch {
public:
    ~LogindSleepWatch() override {
        // Unsubscribing comes first because it needs the bus, and because the handler would
        // otherwise be left with a pointer to a destroyed object.
        if (subscription_)
            g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        if (bus_)
            g_object_unref(bus_);
    }

    bool onWake(std::function<void()> woke) override {
        // Stored before any check, so a later call just swaps the function and keeps the one
        // subscription.
        woke_ = std::move(woke);
        if (subscription_)
            return true;
        // A failed connection is remembered: later calls return false without another attempt or
        // another log line.
        if (failed_)
            return false;
        GError *error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (!bus_) {
            failed_ = true;
            platform::SystemLog::write(
                std::string("No system bus, so waking from sleep goes unnoticed (") +
                (error ? error->message : "no reason given") +
                "); the night schedule catches up at its next flip.");
            if (error)
                g_error_free(error);
            return false;
        }
        // A restarted system bus must not take the application down with it.
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &LogindSleepWatch::prepareForSleep, this, nullptr);
        return true;
    }

private:
    static void prepareForSleep(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                                const gchar *, GVariant *parameters, gpointer self) {
        // A signal with other arguments is ignored, since unpacking it as a boolean would be
        // invalid.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
            return;
        gboolean start = TRUE;
        g_variant_get(parameters, "(b)", &start);
        // True announces the sleep; false, the return from it.
        auto *watch = static_cast<LogindSleepWatch *>(self);
        if (!start && watch->woke_)
            watch->woke_();
    }

    GDBusConnection *bus_ = nullptr;
    guint subscription_ = 0;
    bool failed_ = false;
    std::function<void()> woke_;
};

} // namespace

std::unique_ptr<platform::SleepWatch> makeLogindSleepWatch() {
    return std::make_unique<LogindSleepWatch>();
}

} // namespace platform::gtk
