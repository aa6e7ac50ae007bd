// The address book backend where it must answer "no card" without asking any
// address book: nothing marked as the person's own, or no address book
// service to reach. Settings live in memory and the session bus address leads
// nowhere, so the user's settings and address book are never reached.
#include "platform/contacts/EdsContacts.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(EdsContacts, NoMarkedCardOrNoAddressBookIsNoCard) {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmar-test-bus", 1);
    platform::EdsContacts contacts;
    EXPECT_FALSE(contacts.ownCard()); // nothing marked

    platform::EdsContacts marked([] { return std::string("pas-id-0001"); });
    EXPECT_FALSE(marked.ownCard()); // marked, but no address book service answers
}

} // namespace
