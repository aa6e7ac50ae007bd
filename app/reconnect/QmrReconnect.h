#pragma once
// Quillmar's configuration of the reconnect kit: the product and accent, the
// rows to recheck after a move (the permission wizard's permissions, the
// account, the signing-service pairing, saved signatures), and the launch
// entry that remembers whether the move check took the launch over.
//
// The rows read the account, the pairing and the signature store through
// Sources, which the application hands in at start (those live beside this
// folder, not below it).
#include "app/reconnect/VKReconnectWizard.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace QmrReconnect {

struct SignatureState {
    enum class Kind { found, empty, unknown };
    Kind kind = Kind::unknown;
};

struct Sources {
    // The account (all may be empty: signed out, no address).
    std::function<bool()> accountSignedIn;
    std::function<bool()> accountLapsed;
    std::function<std::string()> accountEmail;
    // Starts the browser sign-in anchored to the window (may be null); calls
    // back once it ends, whatever the outcome.
    std::function<void(void *window, std::function<void()> ended)> accountSignIn;
    // Hands the account token to every open reader page.
    std::function<void()> broadcastToken;
    // The signing service: whether pairing details are stored, and the
    // paired device's name when a pairing (token and details) is stored.
    std::function<bool()> pairingDetailsStored;
    std::function<std::optional<std::string>()> pairedDeviceName;
    // The saved-signature store ("signatures-v1").
    std::function<SignatureState()> signatureState;
    // Opens the Settings window (where a new pairing code is entered).
    std::function<void()> showSettings;
};
void setSources(Sources sources);
const Sources &sources();

// The brand's name (kBrand) and its slug.
VKReconnectProduct product();
// The permission wizard brand's accent text colour, per appearance.
VKAppearanceColor accent();
// The slug of a brand name: its letters and digits, lower-cased.
std::string slugOf(const std::string &brandName);

// The rows, built anew on every read.
std::vector<VKReconnectItem> items();
VKReconnectItem account();
VKReconnectItem vellrose();
VKReconnectItem signatures();
// The device record's labels have "signatures".
bool hadSignature();

bool &tookTheMove();
bool &signaturesNoted();

void configure();
void presentIfMoved();
// "--reconnect-windowshot DIR": four fixture rows, light and dark.
int windowshot(const std::string &outDir);

// Tests: both flags false, the sources cleared.
void resetForTesting();

} // namespace QmrReconnect
