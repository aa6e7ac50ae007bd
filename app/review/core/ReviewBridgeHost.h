#pragma once
// What the reader road (loading, the identity check, the command router and
// the script-message bridge) needs from the rest of the application. Set once
// at start-up; tests install recorders. Each service has a default: those of
// later parts tell the page, in its own error form, that the feature is not
// available yet, or do nothing when the page expects no answer.
//
// Main thread only, unless a service says otherwise. A service marked "empty:
// the window's own" is left empty unless a test or a later part replaces it;
// its caller then asks the window itself.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ReviewWC;
namespace platform {
class DefaultApps;
class WebView;
} // namespace platform
namespace QmrNativeAI {
struct Request;
}

struct ReviewBridgeHost {
    // --- the desktop
    // The desktop's default applications: web addresses go to the default
    // browser, file addresses to the file's application
    // (ReviewWC::openExternally). Default: none; opening then fails with a
    // sentence that says so.
    std::shared_ptr<platform::DefaultApps> defaultApps;
    // Records documents as opened in the recent items (the application
    // delegate's). Default: nothing is recorded.
    std::function<void(const std::vector<std::string> &paths)> recordRecent;
    // A desktop notice (title and body; its tone follows the title).
    // Default: the application's notice cards.
    std::function<void(const std::string &title, const std::string &body)> notice;
    // Puts text on the clipboard and answers whether reading it back gives the
    // same text. Default: not available (false).
    std::function<bool(const std::string &text)> copyToClipboard;

    // --- the review window's other parts
    // Whether a sheet is attached to the window now. Default: none is.
    std::function<bool(ReviewWC &)> sheetAttached;
    // Shows a warning sheet on the window; the first button is the default;
    // `done` gets the index of the chosen button. Answers false when no sheet
    // could be shown. Default: none can (nothing is shown).
    std::function<bool(ReviewWC &, const std::string &message, const std::string &informative,
                       const std::vector<std::string> &buttons, std::function<void(int)> done)>
        showSheet;
    // Shows the window's loading page. Empty: the window's own.
    std::function<void(ReviewWC &)> showSpinner;
    // Converts a document to PDF through the engine; `done` gets the PDF's
    // path, or none. Default: none (conversion is not available yet).
    std::function<void(const std::string &source,
                       std::function<void(std::optional<std::string>)> done)>
        convertToPDF;
    // The window's reader address rebuilt with today's light/dark answer when
    // the loaded one is stale; none when it is fresh. Empty: the window's own
    // test.
    std::function<std::optional<std::string>(ReviewWC &)> readerURLIfSchemeStale;

    // --- accounts and sharing
    // Browser sign-in; `done` gets a token or none, and an error sentence or none.
    std::function<void(ReviewWC &, std::function<void(std::optional<std::string> token,
                                                      std::optional<std::string> error)>)>
        signIn;
    std::function<void()> signOut;
    // Pushes the account state into every reader view.
    std::function<void()> broadcastToken;
    std::function<void(const std::string &path, const std::string &id)> shareWatch;
    std::function<void(const std::string &id)> shareUnwatch;
    // A page's "shareCreate", "shareRevise" or "shareRevoke" about the
    // document at `documentPath`; the answer goes back into `page`.
    std::function<void(const std::string &action, const nlohmann::json &body,
                       const std::string &documentPath, std::shared_ptr<platform::WebView> page)>
        shareRequest;
    // Stores a configuration value as the settings panel would, and carries
    // its effect (AppDelegate::applyConfig). Default: only stored.
    std::function<void(const std::string &key, const std::string &value, std::optional<int64_t> at)>
        applyConfig;

    // --- state the pages show (the signing and settings parts fill these)
    // Whether the application can read every folder. Default: true (this
    // desktop has no such grant).
    std::function<bool()> hasFullDiskAccess;
    // The saved signatures: the stored text, none for an empty store, and
    // whether the store could be read at all. Default: empty and readable.
    struct SignatureVaultState {
        std::optional<std::string> stored;
        bool readable = true;
    };
    std::function<SignatureVaultState()> signatureVault;
    // Moves signatures a page kept itself into the store. Default: nothing.
    std::function<void(ReviewWC &, const SignatureVaultState &)> migrateLegacySignatures;
    // The rectangles of a document's signed signature fields, as a JSON
    // array. Any thread. Default: none signed ([]).
    std::function<nlohmann::json(const std::string &pdf)> signedFieldRects;

    // --- feedback
    std::function<void(ReviewWC &, const nlohmann::json &body)> scoreAsk;
    std::function<void(const std::string &win)> scoreAskRecordWin;

    // --- contact card and on-device assists (answers reach the page through
    // QuillmarMacAI._reply)
    // Reads the user's own card; `done` (any thread) gets ok, the payload and a
    // code. Default: the desktop's address book (QmrMeCard::meCardJSON).
    std::function<void(std::function<void(bool ok, std::string payload, std::string code)>)> meCard;
    // An on-device assist request of the page. Empty: the window's own.
    std::function<void(ReviewWC &, const QmrNativeAI::Request &, platform::WebView &page)> nativeAI;
};

// The services in use; the defaults until some are installed.
ReviewBridgeHost &reviewBridgeHost();
// Installs services; each empty function falls back to its default.
void setReviewBridgeHost(ReviewBridgeHost host);
