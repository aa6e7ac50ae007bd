#pragma once
// The contacts backend over Evolution Data Server, the address book of GNOME
// and of the desktops that share its services.
//
// The own card is the one whose uid the address book keeps in the GSettings
// key "self-contact-uid" of "org.gnome.evolution-data-server.addressbook",
// read from the built-in ("Personal") address book. Nothing else is
// consulted: without the schema, without a uid or without that card there is
// no own card. The address book's own "get self" call is never used, since it
// adds a new card and marks it when none is marked.
#include "platform/contacts/Contacts.h"

#include <functional>
#include <mutex>
#include <string>

namespace platform {

class EdsContacts final : public Contacts {
public:
    // `markedUid` answers the uid of the card marked as the person's own;
    // without it, the address book's setting is read.
    explicit EdsContacts(std::function<std::string()> markedUid = {})
        : markedUid_(std::move(markedUid)) {}

    // Connects to the address book each time (its services may have started
    // or ended since). Serialized; blocks for as long as the address book
    // takes to answer.
    std::optional<ContactCard> ownCard() override;

    // The card a vCard text describes, read by the address book's own parser
    // and mapped as ownCard() maps a stored card. None when the text holds no
    // vCard.
    static std::optional<ContactCard> cardFromVCard(const std::string &vcard);

private:
    std::function<std::string()> markedUid_;
    std::mutex mutex_;
};

} // namespace platform
