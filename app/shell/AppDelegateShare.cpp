// Sharing a file named by a page: the share popover over that page; and
// sharing a reader's document online, which the page itself carries out once
// someone is signed in.
#include "app/accounts/QmrAccount.h"
#include "app/accounts/QmrOnline.h"
#include "app/accounts/QmrSignIn.h"
#include "app/feedback/Feedback.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/ShareMenu.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"

#include <filesystem>

namespace {

std::string shareStepScript(bool settingsFirst) {
    return std::string("window.QuillmarShareOnline && QuillmarShareOnline.shareCurrent(") +
           (settingsFirst ? "{settingsFirst:true}" : "") + ")";
}

constexpr const char* kShareListScript = "window.QuillmarSharesOverlay && QuillmarSharesOverlay.open()";

void runInPage(ReviewWC& tab, const std::string& script) {
    if (tab.web) tab.web->evaluateJavaScript(script);
}

// What a failed sign-in kept from happening, and what the person can do.
struct Unfinished {
    std::string notDone;    // "“Lease.pdf” was not shared online."
    std::string withoutSetUp; // what to do when sign-in is not set up here; may be empty
    std::string otherwise;    // what to do after any other failure
};

// "Sign-in failed: " and why, then what did not happen and what to do.
std::string signInFailure(const std::string& message, const Unfinished& unfinished) {
    const std::string& next =
        message == QmrSignIn::kNotSetUp ? unfinished.withoutSetUp : unfinished.otherwise;
    return "Sign-in failed: " + message + " " + unfinished.notDone + (next.empty() ? "" : " " + next);
}

std::string documentName(const ReviewWC& tab) {
    if (tab.sourcePaths.empty()) return "The document";
    return "\u201c" + std::filesystem::path(tab.sourcePaths.front()).filename().string() + "\u201d";
}

// Signs in in the browser, tells every page the new state, then runs
// `signedIn` with the tab, or null when it closed meanwhile (the sign-in still
// happened); a failure is said in the tab, with what it left undone.
void signInThen(ReviewWC& tab, Unfinished unfinished, std::function<void(ReviewWC*)> signedIn,
                std::function<void()> cancelled) {
    std::weak_ptr<ReviewWC> weak = tab.weak_from_this();
    QmrSignIn::signIn([weak, unfinished = std::move(unfinished), signedIn = std::move(signedIn),
                       cancelled = std::move(cancelled)](std::optional<std::string> token,
                                                         std::optional<std::string> message) {
        QmrOnline::broadcastToken();
        auto self = weak.lock();
        if (token) {
            signedIn(self.get());
        } else if (message) {
            if (self) self->toastJS(signInFailure(*message, unfinished), true);
        } else if (cancelled) {
            cancelled();
        }
    });
}

} // namespace

void AppDelegate::shareFile(const std::string& path, platform::WebView& page, ReviewWC* tab) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        services_->beep();
        return;
    }
    const auto& present = ShareMenu::hooks().present;
    if (!present) return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // Said in the tab that asked, else in the front reader.
    std::weak_ptr<ReviewWC> asking = tab ? tab->weak_from_this() : std::weak_ptr<ReviewWC>();
    auto choices = ShareMenu::choices(
        path, reviewWCHost().workspace,
        [weak, asking](const std::string& why) {
            auto self = weak.lock();
            if (!self) return;
            self->services().beep();
            auto shown = asking.lock();
            if (!shown) shown = self->keyReviewWC();
            if (shown) shown->toastJS(why, true);
        },
        [](const std::string& line) { qmrReaderLog(line); });
    if (tab && tab->isReader) {
        std::weak_ptr<ReviewWC> weakTab = tab->weak_from_this();
        auto withTab = [weak, weakTab](void (*run)(AppDelegate&, ReviewWC&)) {
            return [weak, weakTab, run] {
                auto self = weak.lock();
                auto shown = weakTab.lock();
                if (self && shown) run(*self, *shown);
            };
        };
        choices.push_back({"Share Online\u2026", withTab([](AppDelegate& self, ReviewWC& shown) {
                               self.shareOnline(shown, "popover");
                           })});
        choices.push_back({"My Online Shares\u2026", withTab([](AppDelegate& self, ReviewWC& shown) {
                               self.myOnlineShares(shown);
                           })});
    }
    present(page, std::move(choices));
}

void AppDelegate::shareOnline(ReviewWC& tab, const std::string& from, bool settingsFirst) {
    if (!tab.isReader) return;
    Stats::record("share." + from);
    Stats::funnel("share", "invoked");
    Feedback::tried("share");
    if (QmrAccount::token()) {
        Stats::funnel("share", "signin");
        runInPage(tab, shareStepScript(settingsFirst));
        return;
    }
    Stats::record("share.signin_required");
    signInThen(
        tab,
        {documentName(tab) + " was not shared online.",
         "Email\u2026 or Copy File under Share sends it another way.", "Choose Share Online\u2026 to try again."},
        [settingsFirst](ReviewWC* shown) {
            Stats::record("share.signin_done");
            Stats::funnel("share", "signin");
            if (shown) runInPage(*shown, shareStepScript(settingsFirst));
        },
        [] { Stats::record("share.signin_cancelled"); });
}

void AppDelegate::myOnlineShares(ReviewWC& tab) {
    Stats::record("shares.open");
    if (QmrAccount::token()) {
        runInPage(tab, kShareListScript);
        return;
    }
    signInThen(tab,
               {"Your online shares were not opened.", "",
                "Choose My Online Shares\u2026 to try again."},
               [](ReviewWC* shown) { if (shown) runInPage(*shown, kShareListScript); }, {});
}
