#pragma once
// The person's own contact card, as the desktop's address book keeps it: the
// card they marked as theirs, never one picked by guess. Only the fields the
// signing tools fill a signer from are read.
//
// The interface and install() are header-only so that fakes (platform/testing)
// need nothing but this header; the real backend lives in qm_contacts.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One e-mail address or phone number with its label: "work", "home",
// "mobile" (phones only), "other", or empty when the card names none.
struct ContactEntry {
    std::string label;
    std::string value;
};

// One postal address with its label (as for ContactEntry). `street` holds
// every street line, separated by line feeds, as the address book shows them.
struct ContactAddress {
    std::string label;
    std::string street;
    std::string city;
    std::string region;
    std::string postalCode;
    std::string country;
};

// The card's fields; an empty string is a field the card does not have. The
// lists keep the card's order.
struct ContactCard {
    std::string givenName;
    std::string middleName;
    std::string familyName;
    std::string organization;
    std::string jobTitle;
    std::vector<ContactEntry> emails;
    std::vector<ContactEntry> phones;
    std::vector<ContactAddress> addresses;
};

class Contacts {
public:
    virtual ~Contacts() = default;

    // The card the person marked as their own. None when there is no address
    // book to ask, no card is marked, or the marked card cannot be read.
    // Blocks the calling thread (the address book lives in another process):
    // never call it from the main queue. Never creates or marks a card.
    virtual std::optional<ContactCard> ownCard() = 0;

    // The process's contacts: the desktop's address book, or the one install()
    // put in its place. Safe from any thread.
    static Contacts &shared();
    // Replaces the shared contacts (tests install a fake); nullptr restores
    // the real backend. The caller keeps `contacts` alive while it is installed.
    static void install(Contacts *contacts) { installed().store(contacts); }

protected:
    static std::atomic<Contacts *> &installed() {
        static std::atomic<Contacts *> contacts{nullptr};
        return contacts;
    }
};

} // namespace platform
