#pragma once
// Who signs: the person's own contact card for the reader page's signer
// profiles, answered on request as a small JSON object, and a cleaned copy of
// the signer-profile file that every reader page boots with. Holds no state:
// each request reads the address book afresh and each boot script the file.
// Never logs what a card or a profile holds, only sizes.
#include "platform/contacts/Contacts.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>

namespace QmrMeCard {

// The answer when no card is marked as the person's own, when the address
// book cannot be reached or when the marked card cannot be read.
inline constexpr const char *noCardMessage =
    "Your address book has no card marked as yours. Mark your own card as yours in the "
    "desktop's Contacts application (it must be in the Personal address book), then try again.";

// The card as a JSON object of strings: "name" (given, middle and family
// names, the non-empty ones joined by one blank), "title", "company",
// "email" and "phone" (the first labelled work, else the first), and the
// chosen postal address (the first labelled work, else the first) as
// "street" (its first street line), "street2" (the other lines joined with
// ", "), "city", "region", "postal" and "country". A key appears only when the
// card has its value. "{}" when the text cannot be written (not UTF-8).
std::string json(const platform::ContactCard &card);

// Reads the own card off the main queue (a user-initiated global queue) and
// calls `completion` once, on that queue: true, the card's json() and an empty
// code; or false, noCardMessage and "nocard".
using Completion = std::function<void(bool ok, std::string text, std::string code)>;
void meCardJSON(Completion completion);

// The signer-profile file, signing-profiles.json in the support folder. Only
// read here; the pages and tools that own the profiles write it.
std::filesystem::path seedPath();

// The file reduced to what a page may see: {"profiles": [...]} with at most 20
// profiles of the known keys, each with at most 12 "addresses" of the known
// address keys; strings cut to 200 characters, Booleans kept, every other
// value dropped with its key. JSON null for a missing, empty, damaged or
// unexpected file, or one of 64 KiB or more.
nlohmann::json seed();
// seed() as compact JSON text; "null" for no seed.
std::string seedJSON();
// The boot-script line that hands the page its seed:
// "window.__QMR_PROFILE_SEED = " + the seed, written by the one script-value
// encoder, + ";".
std::string seedScript();

} // namespace QmrMeCard
