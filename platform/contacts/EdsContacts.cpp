/*
 * Finds the uid of the person's own card, fetches that card from the built-in address book and
 * copies its fields into a ContactCard. ownCard() goes from uid to registry, book, client and
 * contact, releasing each object once the next step has what it needs, and logs a reason before
 * giving up. cardFromVCard() starts from text instead. Both end in cardOf(), so stored and parsed
 * cards are mapped alike, and the result holds copies that outlive the GLib objects.
 */
#include "platform/contacts/EdsContacts.h"

#include "platform/SystemLog.h"

#include <libebook/libebook.h>

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

const char *const kSchema = "org.gnome.evolution-data-server.addressbook";
const char *const kSelfKey = "self-contact-uid";
// How long a starting address book service may take to come up.
const guint32 kConnectSeconds = 15;

// A null C string becomes an empty one, because std::string must not be built from null.
std::string text(const char *value) {
    return value ? std::string(value) : std::string();
}

// Takes ownership of `value`: copies it, then frees it with GLib's own allocator. Null is accepted
// and gives an empty string.
std::string takeText(gchar *value) {
    std::string out = text(value);
    g_free(value);
    return out;
}

// Takes ownership of `error` and frees it, so the caller's pointer must not be used afterwards;
// every caller here returns straight away.
std::string takeMessage(GError *error) {
    std::string out = error && error->message ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return out;
}

void note(const std::string &why) {
    SystemLog::write("[qmr] contacts: no own card: " + SystemLog::oneLine(why));
}

// The order of the tests decides when an attribute has several types. A number marked WORK and FAX
// is "other", since fax and pager are asked first; one marked WORK and CELL is "work", since the
// place comes before the device.
std::string labelOf(EVCardAttribute *attr, bool phone) {
    if (phone &&
        (e_vcard_attribute_has_type(attr, "FAX") || e_vcard_attribute_has_type(attr, "PAGER")))
        return "other";
    if (e_vcard_attribute_has_type(attr, "WORK"))
        return "work";
    if (e_vcard_attribute_has_type(attr, "HOME"))
        return "home";
    if (phone && e_vcard_attribute_has_type(attr, "CELL"))
        return "mobile";
    if (e_vcard_attribute_has_type(attr, "OTHER"))
        return "other";
    return {};
}

// Each attribute of the field, in the card's order.
template <class Each> void forAttributes(EContact *contact, EContactField field, Each each) {
    GList *attrs = e_contact_get_attributes(contact, field);
    for (GList *it = attrs; it; it = it->next)
        each(static_cast<EVCardAttribute *>(it->data));
    // The list and its attributes are freed here, so `each` must copy whatever it wants to keep.
    g_list_free_full(attrs, reinterpret_cast<GDestroyNotify>(e_vcard_attribute_free));
}

std::vector<ContactEntry> entries(EContact *contact, EContactField field, bool phone) {
    std::vector<ContactEntry> out;
    forAttributes(contact, field, [&](EVCardAttribute *attr) {
        std::string value = takeText(e_vcard_attribute_get_value(attr));
        // An attribute without a value is left out, so no entry has an empty value.
        if (!value.empty())
            out.push_back({labelOf(attr, phone), std::move(value)});
    });
    return out;
}

// ADR holds post office box, extended address, street, city, region, postal
// code and country. The address book's editor keeps the first street line in
// the street and the lines after it in the extended address; other writers
// put every line in the street. Both read as one street of lines.
std::vector<ContactAddress> addresses(EContact *contact) {
    std::vector<ContactAddress> out;
    forAttributes(contact, E_CONTACT_ADDRESS, [&](EVCardAttribute *attr) {
        std::vector<std::string> parts;
        // These values stay with the attribute, so they are copied and not freed, unlike the
        // string that entries() takes over.
        for (GList *v = e_vcard_attribute_get_values(attr); v; v = v->next)
            parts.push_back(text(static_cast<const char *>(v->data)));
        // Pads a short address with empty parts, so that indexes 1 to 6 below exist whatever the
        // card holds, and drops parts beyond the seventh.
        parts.resize(7);
        ContactAddress address;
        address.label = labelOf(attr, false);
        address.street = parts[2];
        // A street "1 High St" with the extended address "Flat 2" becomes two lines. With no
        // street, "Flat 2" stands alone without a leading line feed.
        if (!parts[1].empty())
            address.street += (address.street.empty() ? "" : "\n") + parts[1];
        address.city = parts[3];
        address.region = parts[4];
        address.postalCode = parts[5];
        address.country = parts[6];
        out.push_back(std::move(address));
    });
    return out;
}

ContactCard cardOf(EContact *contact) {
    ContactCard card;
    // The name comes as an allocated structure that must be freed here, or as null, which leaves
    // the three name fields empty.
    if (auto *name = static_cast<EContactName *>(e_contact_get(contact, E_CONTACT_NAME))) {
        card.givenName = text(name->given);
        card.middleName = text(name->additional);
        card.familyName = text(name->family);
        e_contact_name_free(name);
    }
    // Strings from e_contact_get_const belong to the contact: they are copied and not freed.
    card.organization =
        text(static_cast<const char *>(e_contact_get_const(contact, E_CONTACT_ORG)));
    card.jobTitle = text(static_cast<const char *>(e_contact_get_const(contact, E_CONTACT_TITLE)));
    card.emails = entries(contact, E_CONTACT_EMAIL, false);
    card.phones = entries(contact, E_CONTACT_TEL, true);
    card.addresses = addresses(contact);
    return card;
}

// The uid of the card marked as the person's own; empty when the address
// book's settings are not installed or nothing is marked.
std::string selfUid() {
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return {};
    // The schema is looked up first because GSettings aborts the program when asked for a schema
    // that is not installed. The key is checked below for the same reason.
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (!schema)
        return {};
    std::string uid;
    if (g_settings_schema_has_key(schema, kSelfKey)) {
        GSettings *settings = g_settings_new_full(schema, nullptr, nullptr);
        uid = takeText(g_settings_get_string(settings, kSelfKey));
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return uid;
}

} // namespace

std::optional<ContactCard> EdsContacts::ownCard() {
    // Held for the whole call, including the waits on the address book, so a second caller on this
    // object waits too. `markedUid_` also runs under it and must not call ownCard() on the same
    // object, as the mutex is not recursive.
    std::lock_guard lock(mutex_);
    std::string uid = markedUid_ ? markedUid_() : selfUid();
    if (uid.empty()) {
        note("no card is marked as the user's own");
        return std::nullopt;
    }
    // Shared by the three calls below. It must be null at the start of each, which holds because a
    // failure returns instead of going on.
    GError *error = nullptr;
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry) {
        note("the address book service could not be reached (" + takeMessage(error) + ")");
        return std::nullopt;
    }
    ESource *book = e_source_registry_ref_builtin_address_book(registry);
    g_object_unref(registry);
    if (!book) {
        note("there is no built-in address book");
        return std::nullopt;
    }
    EClient *client = e_book_client_connect_sync(book, kConnectSeconds, nullptr, &error);
    g_object_unref(book);
    if (!client) {
        note("the built-in address book could not be opened (" + takeMessage(error) + ")");
        return std::nullopt;
    }
    EContact *contact = nullptr;
    gboolean found = e_book_client_get_contact_sync(E_BOOK_CLIENT(client), uid.c_str(), &contact,
                                                    nullptr, &error);
    g_object_unref(client);
    // Either sign of failure ends the call. A contact delivered despite a failed result is still
    // released.
    if (!found || !contact) {
        note("the marked card could not be read (" + takeMessage(error) + ")");
        if (contact)
            g_object_unref(contact);
        return std::nullopt;
    }
    ContactCard card = cardOf(contact);
    g_object_unref(contact);
    return card;
}

std::optional<ContactCard> EdsContacts::cardFromVCard(const std::string &vcard) {
    std::string lower = vcard;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Searched in a lower-case copy, so "BEGIN:VCARD" in any case is found; the parser below gets
    // the original text. Text without this marker is refused here instead of relying on the parser
    // to do so.
    if (lower.find("begin:vcard") == std::string::npos)
        return std::nullopt;
    EContact *contact = e_contact_new_from_vcard(vcard.c_str());
    if (!contact)
        return std::nullopt;
    ContactCard card = cardOf(contact);
    g_object_unref(contact);
    return card;
}

} // namespace platform
