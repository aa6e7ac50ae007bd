/*
 * Keeps secrets in the desktop's Secret Service through libsecret. Each operation takes the
 * store's mutex, then asks whyUnavailable() whether a service is there, and goes on to libsecret
 * if the answer is empty. The probe runs on every call, so a service that starts or stops later is
 * noticed without a new store. GLib errors pass through takeMessage(), which frees them, and
 * sentence(), which puts them into the text handed back with the status.
 */
#include "platform/secrets/LibsecretStore.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

namespace platform {
namespace {

const char *const kSchemaName = "com.lumevaro.quillmar.Secret";

const SecretSchema *schema() {
    static const SecretSchema s = [] {
        // Zeroed first because libsecret reads the attributes up to the first null name; the two
        // set below are thus followed by an end mark.
        SecretSchema made{};
        made.name = kSchemaName;
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0].name = "service";
        made.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        made.attributes[1].name = "account";
        made.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return made;
    }();
    return &s;
}

// Takes ownership of the error: the message is copied out before the error is freed. Null is
// accepted and gives "unknown error".
std::string takeMessage(GError *error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

// Empty when a Secret Service is running on the session bus, else why not.
// Asks the bus whether the name has an owner instead of calling the service,
// so that nothing is started by bus activation (see the header).
std::string whyUnavailable() {
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        // Without an address GLib would look for $XDG_RUNTIME_DIR/bus and then
        // try to launch a bus of its own; only the first is acceptable.
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        // With an error_code, exists() returns false for a path it cannot examine instead of
        // throwing.
        std::error_code ec;
        if (!runtime || !*runtime ||
            !std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec))
            return "there is no session bus";
    }
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return "the session bus could not be reached (" + takeMessage(error) + ")";
    // The shared connection must not end the process when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // The bus itself answers NameHasOwner, within 5000 ms. The call consumes the floating "(s)"
    // variant, so there is nothing to release but the reply.
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // Drops this function's reference to the shared connection before the reply is checked, so
    // both outcomes release it.
    g_object_unref(bus);
    if (!reply)
        return "the session bus did not answer (" + takeMessage(error) + ")";
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (!owned)
        return "no Secret Service (such as GNOME Keyring or KWallet) is running in this session";
    return {};
}

// For example, "The secret was not stored" and "there is no session bus" give "The secret was not
// stored: there is no session bus."
std::string sentence(const std::string &what, const std::string &why) {
    return what + ": " + why + ".";
}

} // namespace

SecretRead LibsecretStore::read(const std::string &service, const std::string &account) {
    std::lock_guard lock(mutex_);
    SecretRead out;
    if (std::string why = whyUnavailable(); !why.empty()) {
        out.status = SecretStatus::unavailable;
        out.error = sentence("The secret could not be read", why);
        return out;
    }
    GError *error = nullptr;
    SecretValue *value = secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    // The error is tested before the value because a lookup returns null both on failure and when
    // there is no such item; null without an error means notFound.
    if (error) {
        out.status = SecretStatus::failed;
        out.error = sentence("The secret could not be read", takeMessage(error));
        return out;
    }
    if (!value) {
        out.status = SecretStatus::notFound;
        return out;
    }
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    // Built from pointer and length so that NUL bytes inside the value survive, and copied before
    // the unref below may free them. A null pointer gives an empty string, still with status ok.
    out.value = std::string(bytes ? bytes : "", bytes ? length : 0);
    out.status = SecretStatus::ok;
    secret_value_unref(value);
    return out;
}

SecretResult LibsecretStore::write(const std::string &service, const std::string &account,
                                   const std::string &value) {
    std::lock_guard lock(mutex_);
    if (std::string why = whyUnavailable(); !why.empty())
        return {SecretStatus::unavailable, sentence("The secret was not stored", why)};
    // The label is what keyring programs display, such as "Quillmar: mail (token)"; lookups go by
    // the two attributes, so its wording does not affect them.
    std::string label = "Quillmar: " + service + " (" + account + ")";
    SecretValue *secret = secret_value_new(value.data(), static_cast<gssize>(value.size()),
                                           "application/octet-stream");
    GError *error = nullptr;
    gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error, "service",
        service.c_str(), "account", account.c_str(), nullptr);
    // libsecret is done with the value once the synchronous call returns; releasing it here covers
    // all three returns below.
    secret_value_unref(secret);
    if (error)
        return {SecretStatus::failed, sentence("The secret was not stored", takeMessage(error))};
    if (!stored)
        return {SecretStatus::failed, "The secret was not stored: the keyring refused it."};
    return {SecretStatus::ok, {}};
}

SecretResult LibsecretStore::remove(const std::string &service, const std::string &account) {
    std::lock_guard lock(mutex_);
    if (std::string why = whyUnavailable(); !why.empty())
        return {SecretStatus::unavailable, sentence("The secret was not removed", why)};
    GError *error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error)
        return {SecretStatus::failed, sentence("The secret was not removed", takeMessage(error))};
    // FALSE without an error means there was no such item, which is fine.
    return {SecretStatus::ok, {}};
}

} // namespace platform
