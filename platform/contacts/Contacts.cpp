/*
 * Answers the installed contacts, or else one EdsContacts built on first need.
 */
#include "platform/contacts/Contacts.h"

#include "platform/contacts/EdsContacts.h"

namespace platform {

Contacts &Contacts::shared() {
    if (Contacts *c = installed().load())
        return *c;
    static EdsContacts real;
    return real;
}

} // namespace platform
