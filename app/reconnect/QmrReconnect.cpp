/*
 * Supplies the reconnect wizard with this product's name, accent and rows, and reads account,
 * pairing and signature state through callbacks held in one static state object. setSources fills
 * the callbacks, configure builds the rows and hands them over, and presentIfMoved keeps the
 * wizard's answer in a flag. The account, pairing and signature rows look their callbacks up again
 * whenever a check or fix runs, so replaced sources take effect. Which rows exist is settled when
 * items() runs, so the sources have to be set before configure. windowshot goes its own way with
 * fixed rows and asks no source.
 */
#include "app/reconnect/QmrReconnect.h"

#include "app/permissions/model/QmrPermissions.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/support/ProcessValues.h"

#include <cctype>
#include <utility>

namespace QmrReconnect {
namespace {

constexpr const char *kLapsedText = "Your sign-in ended. Sign in again on this computer";
constexpr const char *kUnpairedText = "Pair this computer again with a code from Vellrose";
constexpr const char *kSignaturesElsewhereText =
    "They stay on your other computer. Sign once here to save one";
constexpr const char *kSignaturesNotedText = "Sign once on this computer and Quillmar keeps it";
constexpr const char *kSignaturesSavedText = "Saved on this computer";
// Both the row's id and the key hadSignature looks for in the record's lastConnected. A different
// value would stop existing records from matching.
constexpr const char *kSignaturesKey = "signatures";
constexpr const char *kShotEmail = "sam.rivers@example.com";
constexpr const char *kShotPreviousComputer = "Test User’s MacBook Air";

struct QmrReconnectState {
    Sources sources;
    bool tookTheMove = false;
    bool signaturesNoted = false;
};

// Built on first use, so code running during static initialisation cannot reach the state before
// it exists.
QmrReconnectState &qmrState() {
    static QmrReconnectState state;
    return state;
}

// Leaves check and action empty for the caller to fill. Rows made here are optional, whereas a
// permission row copies that flag from its permission.
VKReconnectItem qmrRow(std::string id, std::string title, std::string symbol, std::string button,
                       std::string group) {
    VKReconnectItem item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.systemImage = std::move(symbol);
    item.actionLabel = std::move(button);
    item.group = std::move(group);
    item.isOptional = true;
    return item;
}

// Calling an empty std::function throws, so this test is what lets rows work with sources that
// were not set.
template <typename T> T qmrAsk(const std::function<T()> &source, T otherwise) {
    return source ? source() : otherwise;
}

// A fixture row for the windowshot: a fixed status, a fix that does nothing.
VKReconnectItem qmrShotRow(VKReconnectItem item, VKReconnectStatus status) {
    // The status is copied out, so the same fixture row can be checked repeatedly.
    item.check = [status = std::move(status)](VKReconnectItem::StatusDone done) { done(status); };
    item.action = [](VKReconnectItem::Done done) { done(); };
    return item;
}

} // namespace

// Replaces the whole set: a callback left empty here is not filled from the previous one.
void setSources(Sources sources) {
    qmrState().sources = std::move(sources);
}
const Sources &sources() {
    return qmrState().sources;
}

VKReconnectProduct product() {
    VKReconnectProduct product;
    product.name = kBrand.name;
    // The slug also picks the device record's folder, so a brand name with other letters or digits
    // leads load() to a different record.
    product.slug = slugOf(kBrand.name);
    return product;
}

VKAppearanceColor accent() {
    // The brand is read on each call, not when the accent is made; a brand without an accent gets
    // an opaque blue in both appearances.
    return [](bool dark) {
        auto accentText = QmrPermissions::brand().accentText;
        return accentText ? accentText(dark) : VKColor{0.0, 0.48, 1.0, 1};
    };
}

std::string slugOf(const std::string &brandName) {
    std::string slug;
    // unsigned char matters: std::isalnum is undefined for negative values, which bytes of
    // non-ASCII text can be. "Ab-C 2" gives "abc2".
    for (unsigned char c : brandName) {
        if (std::isalnum(c))
            slug += static_cast<char>(std::tolower(c));
    }
    return slug;
}

std::vector<VKReconnectItem> items() {
    std::vector<VKReconnectItem> rows;
    for (const auto &permission : VKPermissionWizard::configuredPermissions()) {
        auto row = VKReconnectItem::permission(permission);
        row.group = "Permissions";
        rows.push_back(std::move(row));
    }
    rows.push_back(account());
    // Without stored pairing details there is nothing to pair again, so the row is left out.
    if (qmrAsk<bool>(sources().pairingDetailsStored, false))
        rows.push_back(vellrose());
    auto state = qmrAsk<SignatureState>(sources().signatureState, SignatureState{});
    // Shown if the old record lists a signature or the store has one now. A store that answers
    // unknown, with no such record, adds no row.
    if (hadSignature() || state.kind == SignatureState::Kind::found)
        rows.push_back(signatures());
    return rows;
}

VKReconnectItem account() {
    auto row = qmrRow("account", "Lumevaro account", "person.crop.circle", "Sign In", "Accounts");
    row.check = [](VKReconnectItem::StatusDone done) {
        const auto &src = sources();
        // accountLapsed is asked only when not signed in, and merely adds a reason to the same
        // needs-action status.
        if (!qmrAsk<bool>(src.accountSignedIn, false)) {
            if (qmrAsk<bool>(src.accountLapsed, false))
                done(VKReconnectStatus::needsAction(std::string(kLapsedText)));
            else
                done(VKReconnectStatus::needsAction());
            return;
        }
        auto email = qmrAsk<std::string>(src.accountEmail, {});
        done(VKReconnectStatus::connected(email.empty() ? std::string("Signed in")
                                                        : "Signed in as " + email));
    };
    row.action = [](VKReconnectItem::Done done) {
        const auto &src = sources();
        // done still has to be called when no sign-in can start, since the fix promises one
        // answer.
        if (!src.accountSignIn) {
            done();
            return;
        }
        src.accountSignIn(VKReconnectWizard::window(), [done = std::move(done)] {
            // Looked up when the sign-in ends, so a callback replaced in the meantime is the one
            // used. The token goes out before the row reports back.
            if (const auto &broadcast = sources().broadcastToken)
                broadcast();
            done();
        });
    };
    return row;
}

VKReconnectItem vellrose() {
    auto row = qmrRow("vellrose", "Vellrose", "signature", "Pair Again", "Connections");
    row.check = [](VKReconnectItem::StatusDone done) {
        // Stricter than the test in items(): details alone bring the row up, but a name needs
        // token and details, so details without a token show as needing action.
        auto paired = qmrAsk<std::optional<std::string>>(sources().pairedDeviceName, std::nullopt);
        if (!paired)
            done(VKReconnectStatus::needsAction(std::string(kUnpairedText)));
        else
            done(VKReconnectStatus::connected("Paired as " + *paired));
    };
    row.action = [](VKReconnectItem::Done done) {
        if (const auto &show = sources().showSettings)
            show();
        // Called once Settings has been asked for, not when a new pairing is finished.
        done();
    };
    return row;
}

VKReconnectItem signatures() {
    auto row =
        qmrRow(kSignaturesKey, "Saved signatures", "pencil.and.scribble", "Got It", "Connections");
    row.check = [](VKReconnectItem::StatusDone done) {
        auto state = qmrAsk<SignatureState>(sources().signatureState, SignatureState{});
        switch (state.kind) {
        case SignatureState::Kind::found:
            done(VKReconnectStatus::connected(kSignaturesSavedText));
            return;
        // Also the result when no signature source is set, because SignatureState starts as
        // unknown. The row then avoids claiming that signatures are missing.
        case SignatureState::Kind::unknown:
            done(VKReconnectStatus::checking());
            return;
        case SignatureState::Kind::empty:
            if (signaturesNoted())
                done(VKReconnectStatus::connected(kSignaturesNotedText));
            else
                done(VKReconnectStatus::needsAction(std::string(kSignaturesElsewhereText)));
            return;
        }
    };
    row.action = [](VKReconnectItem::Done done) {
        // Saves no signature; it only turns the next check of an empty store into connected.
        signaturesNoted() = true;
        done();
    };
    return row;
}

bool hadSignature() {
    // Reads the file on each call. A missing or malformed record counts as no signature, and the
    // label's text is not looked at.
    auto stored = VKDeviceMove::load(product().slug);
    return stored && stored->lastConnected.count(kSignaturesKey) > 0;
}

bool &tookTheMove() {
    return qmrState().tookTheMove;
}
bool &signaturesNoted() {
    return qmrState().signaturesNoted;
}

void configure() {
    // The rows passed on are a snapshot: pairing details stored later add no row until this runs
    // again.
    VKReconnectWizard::configure(product(), accent(), items());
}

void presentIfMoved() {
    tookTheMove() = VKReconnectWizard::presentIfMoved(false);
}

int windowshot(const std::string &outDir) {
    // Set directly instead of through configure(), which would build the real rows from the
    // sources and the device record.
    VKReconnectWizard::product() = product();
    VKReconnectWizard::accent() = accent();
    std::vector<VKReconnectItem> rows;
    rows.push_back(qmrShotRow(
        qmrRow("permission-findersync", "File Manager Extension", "folder", "Allow", "Permissions"),
        VKReconnectStatus::needsAction()));
    rows.push_back(qmrShotRow(
        qmrRow("account", "Lumevaro account", "person.crop.circle", "Sign In", "Accounts"),
        VKReconnectStatus::connected(std::string("Signed in as ") + kShotEmail)));
    rows.push_back(
        qmrShotRow(qmrRow("vellrose", "Vellrose", "signature", "Pair Again", "Connections"),
                   VKReconnectStatus::needsAction(std::string(kUnpairedText))));
    rows.push_back(qmrShotRow(
        qmrRow(kSignaturesKey, "Saved signatures", "pencil.and.scribble", "Got It", "Connections"),
        VKReconnectStatus::needsAction(std::string(kSignaturesElsewhereText))));
    return VKReconnectWizard::runWindowshotCLI(outDir, std::move(rows),
                                               std::string(kShotPreviousComputer));
}

void resetForTesting() {
    qmrState() = QmrReconnectState{};
}

} // namespace QmrReconnect
