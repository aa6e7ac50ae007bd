// The address book backend where it must answer "no card" without asking any
// address book: nothing marked as the person's own, or no address book
// service to reach. Settings live in memory and the session bus address leads
// nowhere, so the user's settings and address book are never reached.
#include "platform/contacts/EdsContacts.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(EdsContacts, NoMarkedCardOrNoAddressBookIsNoCard) {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmar-test-bus", 1);
    platform::EdsContacts contacts;
    EXPECT_FALSE(contacts.ownCard()); // nothing marked

    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema = source
                                  ? g_settings_schema_source_lookup(
                                        source, "org.gnome.evolution-data-server.addressbook", TRUE)
                                  : nullptr;
    if (!schema)
        GTEST_SKIP() << "the address book's settings are not installed";
    GSettings *settings = g_settings_new_full(schema, nullptr, nullptr);
    ASSERT_TRUE(g_settings_set_string(settings, "self-contact-uid", "pas-id-0001"));
    EXPECT_FALSE(contacts.ownCard()); // marked, but no address book service answers
    g_settings_reset(settings, "self-contact-uid");
    g_object_unref(settings);
    g_settings_schema_unref(schema);
}

} // namespace
