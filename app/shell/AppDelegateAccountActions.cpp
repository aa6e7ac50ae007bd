// The account item and the Settings panel's account and library rows:
// signing out or in, and which library the account carries — this
// computer's, or the one another device published.
#include "app/accounts/QmrAccount.h"
#include "app/accounts/QmrOnline.h"
#include "app/accounts/QmrSignIn.h"
#include "app/accounts/pairing/MacPairBeacon.h"
#include "app/accounts/pairing/PairCode.h"
#include "app/accounts/sync/QmrAccountLibrary.h"
#include "app/notices/QMMenuKit.h"
#include "app/notices/QuillmarNotice.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/Stats.h"

namespace {

constexpr const char* kLibraryCard = "account-library";

// Outcomes shown in the key review window's page; without one nothing shows.
void toastInKeyWindow(const AppDelegate& delegate, const std::string& text) {
    if (auto key = delegate.keyReviewWC()) key->toastJS(text);
}

void libraryCard(const std::string& title, const std::string& body, VKNoticeTone tone) {
    QuillmarNotice::show(title, body, tone, std::string(kLibraryCard));
}

// Every library question: Cancel, not destructive, cautious, no parent window.
bool confirmLibraryChange(const std::string& title, const std::string& first,
                          const std::string& second, const std::string& verb) {
    return QMMenuKit::confirm(title, first + "\n\n" + second, verb, "Cancel", false, true, nullptr);
}

} // namespace

void AppDelegate::signOutAccount() {
    if (QmrAccount::token()) {
        // Read before sign-out deletes it.
        const std::string email = QmrAccount::load("email").value_or("");
        Stats::record("account.signout");
        QmrAccount::signOut();
        QmrAccountLibrary::reset();
        QmrOnline::broadcastToken();
        refreshMenuAccount();
        // The panel's account and library rows still show the account that left.
        services_->reloadSettingsPanelIfOpen();
        toastInKeyWindow(*this, email.empty() ? std::string("Signed out of your Lumevaro account")
                                              : "Signed out of " + email);
        return;
    }
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    QmrSignIn::signIn([weak](std::optional<std::string> token, std::optional<std::string> message) {
        QmrOnline::broadcastToken();
        auto self = weak.lock();
        if (!self) return;
        self->refreshMenuAccount();
        if (token)
            toastInKeyWindow(*self, "Signed in as " + QmrAccount::load("email").value_or(""));
        else if (message)
            toastInKeyWindow(*self, "Sign-in failed: " + *message);
        self->services_->reloadSettingsPanelIfOpen();
    });
}

void AppDelegate::joinAccountLibrary() {
    const auto published = services_->beaconRead();
    if (!published || published->empty()) return;
    if (QmrAccountLibrary::norm(*published) == QmrAccountLibrary::norm(services_->pairCode())) return;
    if (!confirmLibraryChange(
            "Use your other device\u2019s library on this computer?",
            "This computer will read and write the same library as your other devices, so the "
            "documents you have been reading there show up here.",
            "Anything this computer uploaded to its own library stays there. You can come back to "
            "it by entering its code again.",
            "Use That Library"))
        return;
    // The code lives in the secret store; one it refused leaves this
    // computer on its own library, and the person is told so.
    if (!PairCode::adopt(*published)) {
        libraryCard("Quillmar could not switch libraries",
                    "This computer keeps its own library. Try again in a moment.",
                    VKNoticeTone::negative);
        return;
    }
    Stats::record("sync.joinlibrary");
    // Stored first, so the reconcile already compares against the adopted code.
    QmrAccountLibrary::reset();
    services_->libraryReconcile(true);
    services_->reloadSettingsPanelIfOpen();
    toastInKeyWindow(*this, QmrAccountLibrary::kJoinedToast);
}

void AppDelegate::publishThisLibrary() {
    const std::string code = services_->pairCode();
    if (code.empty()) return;
    if (!confirmLibraryChange(
            "Make this computer\u2019s library the one new devices join?",
            "A new phone, tablet or computer signing in to your account will join THIS computer's "
            "library instead of the one it would have joined.",
            "Devices already paired do not move; this only changes what happens next.",
            "Use This Computer\u2019s Library"))
        return;
    // Over another device's code: the person chose this library.
    MacPairBeacon::publish(code, true);
    QmrAccountLibrary::useThisLibrary(nullptr);
    Stats::record("sync.publishlibrary");
    services_->reloadSettingsPanelIfOpen();
    toastInKeyWindow(*this, "New devices will join this computer's library");
}

void AppDelegate::removeLibraryFromAccount() {
    if (!confirmLibraryChange(
            "Remove your library from your account?",
            "Your documents stay on this computer and on every device paired with it. New devices "
            "that sign in will no longer join this library by themselves.",
            "You can add it back here any time.", "Remove"))
        return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    QmrAccountLibrary::removeFromAccount([weak](const std::string& word) {
        if (word == "ok") {
            if (auto self = weak.lock())
                toastInKeyWindow(*self, "Your account no longer carries this library");
        } else if (word == "changed") {
            libraryCard("Your account changed on another device",
                        "Settings now shows the library it carries.", VKNoticeTone::neutral);
        } else {
            libraryCard("Quillmar could not reach your account", "Try again in a moment.",
                        VKNoticeTone::negative);
        }
    });
}

void AppDelegate::addLibraryToAccount() {
    // A relink: after the person removed it, a plain link would be refused as
    // "removed". Without a valid token it fails at once, with no request.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    QmrAccountLibrary::addToAccount([weak](const std::string& word) {
        if (word == "ok") {
            if (auto self = weak.lock())
                toastInKeyWindow(*self, "Your account carries this library again");
        } else if (word == "conflict") {
            libraryCard("Your account carries another library now",
                        "Another device added its library. Settings shows the choice.",
                        VKNoticeTone::neutral);
        } else {
            libraryCard("Quillmar could not add this library to your account",
                        "Try again in a moment.", VKNoticeTone::negative);
        }
    });
}
