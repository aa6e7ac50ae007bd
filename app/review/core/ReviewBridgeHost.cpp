/*
 * Keeps the single set of services that the reader code calls into the application through. The
 * set starts out as built-in defaults, made on first use, and can be replaced as a whole. An
 * installed set is first completed slot by slot from fresh defaults, so callers may call most
 * services without testing them. The few left empty on purpose must be tested by the caller.
 */
#include "app/review/core/ReviewBridgeHost.h"

#include "app/notices/QuillmarNotice.h"
#include "app/review/core/ReaderAddress.h"
#include "app/signing/QmrMeCard.h"
#include "app/signing/SignedFields.h"
#include "app/support/ConfigDocument.h"
#include "app/support/ConfigValues.h"
#include "platform/DefaultApps.h"
#include "platform/Dispatch.h"

namespace {

// Without a desktop (command-line modes, tests that install none) nothing
// can take an address.
struct NoDesktop final : platform::DefaultApps {
    // The refusal is delivered before open returns, so a caller must be ready for `done` to run
    // inside its own call.
    void open(const std::string &, Done done) override {
        if (done)
            done(std::string("no desktop applications are available here"));
    }
    // Nothing is handed anywhere, so nothing can run.
    bool contentTypeRunsWhenOpened(const std::string &) override { return false; }
};

// Builds a new set at each call. showSpinner, readerURLIfSchemeStale and nativeAI are not set
// here, because an empty slot is what sends their callers to the window itself.
ReviewBridgeHost defaults() {
    ReviewBridgeHost h;
    h.defaultApps = std::make_shared<NoDesktop>();
    h.notice = [](const std::string &title, const std::string &body) {
        QuillmarNotice::show(title, body, QuillmarNotice::tone(title));
    };
    h.recordRecent = [](const std::vector<std::string> &) {};
    h.copyToClipboard = [](const std::string &) { return false; };
    h.sheetAttached = [](ReviewWC &) { return false; };
    // The false return is the whole answer: the callback is never run, so a caller waiting for a
    // button index must check the result.
    h.showSheet = [](ReviewWC &, const std::string &, const std::string &,
                     const std::vector<std::string> &, std::function<void(int)>) { return false; };
    // Answers at once and without testing `done`, which therefore must not be empty; signIn below
    // does the same.
    h.convertToPDF = [](const std::string &, std::function<void(std::optional<std::string>)> done) {
        done(std::nullopt);
    };
    h.signIn =
        [](ReviewWC &,
           std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
            done(std::nullopt, std::string("signing in is not available yet."));
        };
    h.signOut = [] {};
    h.broadcastToken = [] {};
    h.shareWatch = [](const std::string &, const std::string &) {};
    h.shareUnwatch = [](const std::string &) {};
    h.shareRequest = [](const std::string &, const nlohmann::json &, const std::string &,
                        std::shared_ptr<platform::WebView>) {};
    h.applyConfig = [](const std::string &key, const std::string &value,
                       std::optional<int64_t> at) {
        // Without the application delegate (command-line modes) the value is
        // only stored, by the delegate's own rules.
        auto now = platform::Dispatch::clock().wallNow().time_since_epoch();
        int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
        // The lambda captures this call's locals by reference, so it is only valid while
        // updateConfig runs it before returning.
        updateConfig([&](ConfigDict &cfg) { storeConfigValue(cfg, key, value, at, nowMs); });
    };
    h.hasFullDiskAccess = [] { return true; };
    h.signatureVault = [] { return ReviewBridgeHost::SignatureVaultState{}; };
    h.migrateLegacySignatures = [](ReviewWC &, const ReviewBridgeHost::SignatureVaultState &) {};
    h.signedFieldRects = [](const std::string &pdf) { return SignedFields::rects(pdf); };
    h.scoreAsk = [](ReviewWC &, const nlohmann::json &) {};
    h.scoreAskRecordWin = [](const std::string &) {};
    h.meCard = [](std::function<void(bool, std::string, std::string)> done) {
        QmrMeCard::meCardJSON(std::move(done));
    };
    return h;
}

// A function-local static is built at the first call, so use during another file's static
// initialisation still finds a complete set.
ReviewBridgeHost &storage() {
    static ReviewBridgeHost host = defaults();
    return host;
}

// Works for both the shared pointer and the std::function slots, since each tests false when
// empty. A filled slot is left alone.
template <class F> void fill(F &slot, const F &fallback) {
    if (!slot)
        slot = fallback;
}

} // namespace

ReviewBridgeHost &reviewBridgeHost() {
    return storage();
}

// Gaps are filled from the defaults, not from the set in use: installing one with signIn and then
// one with only notice puts signIn back to its default. A new service with a default needs a line
// here too, or installing a host that omits it leaves an empty function, and calling that throws.
void setReviewBridgeHost(ReviewBridgeHost host) {
    ReviewBridgeHost d = defaults();
    fill(host.defaultApps, d.defaultApps);
    fill(host.notice, d.notice);
    fill(host.recordRecent, d.recordRecent);
    fill(host.copyToClipboard, d.copyToClipboard);
    fill(host.sheetAttached, d.sheetAttached);
    fill(host.showSheet, d.showSheet);
    fill(host.convertToPDF, d.convertToPDF);
    fill(host.signIn, d.signIn);
    fill(host.signOut, d.signOut);
    fill(host.broadcastToken, d.broadcastToken);
    fill(host.shareWatch, d.shareWatch);
    fill(host.shareUnwatch, d.shareUnwatch);
    fill(host.shareRequest, d.shareRequest);
    fill(host.applyConfig, d.applyConfig);
    fill(host.hasFullDiskAccess, d.hasFullDiskAccess);
    fill(host.signatureVault, d.signatureVault);
    fill(host.migrateLegacySignatures, d.migrateLegacySignatures);
    fill(host.signedFieldRects, d.signedFieldRects);
    fill(host.scoreAsk, d.scoreAsk);
    fill(host.scoreAskRecordWin, d.scoreAskRecordWin);
    fill(host.meCard, d.meCard);
    // Assigned only once complete, and into the same object, so references from reviewBridgeHost()
    // stay valid and see the new services.
    storage() = std::move(host);
}
