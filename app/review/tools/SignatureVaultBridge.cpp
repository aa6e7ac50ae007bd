/*
 * Carries signature lists between the reader page and the secret store. To save, a verb from the
 * tab's own page runs a script that reads a window variable, and the text it gives back is written
 * to the store under one of two accounts. Loading signers goes the other way, with the stored text
 * quoted into a call of a page function. Script results arrive in callbacks, so what follows a
 * script, such as a store write or a reply to the page, is done there. Migration takes the store's
 * state from its caller and moves the page's old local list according to it.
 */
#include "app/review/tools/SignatureVaultBridge.h"

#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/signing/SignatureVault.h"
#include "platform/SystemLog.h"
#include "platform/web/WebView.h"

#include <memory>
#include <string>

namespace SignatureVaultBridge {
// In this namespace: the build compiles sources together.
namespace {

// An unset variable reads as an empty string, which pageText turns into none, so the save stops
// before it touches the store.
const char *const kSavedListOut = "window.__qmrSigVaultOut || ''";
const char *const kSignersOut = "window.__qmrSigSignersOut || ''";
// Access to localStorage can throw; the catch then gives the same empty string as a missing item.
const char *const kLegacyRead =
    "(function(){try{return localStorage.getItem('qmrSignatures')||''}catch(e){return ''}})()";
const char *const kLegacyRemove = "try{localStorage.removeItem('qmrSignatures')}catch(e){}";

// The result is pasted into page scripts as a JavaScript boolean literal.
const char *flag(bool on) {
    return on ? "true" : "false";
}

// The text a page script gave back; none for anything but non-empty text.
std::optional<std::string> pageText(const platform::ScriptResult &result) {
    if (!result.ok || !result.value.is_string())
        return std::nullopt;
    std::string text = result.value.get<std::string>();
    // Empty text is not an empty list: it makes the callers return with the store unchanged,
    // whereas "[]" or "{}" makes a save clear the account.
    if (text.empty())
        return std::nullopt;
    return text;
}

// Folds three kinds into two fields: unknown gives readable false, empty gives readable true with
// nothing stored, and found gives readable true with the payload.
ReviewBridgeHost::SignatureVaultState bridgeState(const SignatureVault::State &state) {
    ReviewBridgeHost::SignatureVaultState out;
    out.readable = state.kind != SignatureVault::State::Kind::unknown;
    if (state.kind == SignatureVault::State::Kind::found)
        out.stored = state.payload;
    return out;
}

SignatureVault::State vaultState(const ReviewBridgeHost::SignatureVaultState &state) {
    // Tested before `stored`, because an unreadable state has no payload either and would
    // otherwise pass for empty, which lets the migration write.
    if (!state.readable)
        return SignatureVault::State::unknown();
    return state.stored ? SignatureVault::State::found(*state.stored)
                        : SignatureVault::State::empty();
}

// A verb of the tab's own page, handed to `run` with that page.
ReviewVerbHandler ownPage(void (*run)(ReviewWC &, const std::shared_ptr<platform::WebView> &)) {
    // `run` is a plain function pointer, so the lambdas given to ownPage must capture nothing. A
    // command from a page other than the window's current one is dropped without an answer.
    return [run](const ReviewCommand &command) {
        ReviewWC *wc = command.window;
        if (wc && wc->web && wc->web.get() == command.page)
            run(*wc, wc->web);
    };
}

} // namespace

void install() {
    ReviewVerbs::install("sigvaultload",
                         ownPage([](ReviewWC &wc, const auto &) { wc.pushSignatureVault(); }));
    ReviewVerbs::install("sigvaultsave", ownPage([](ReviewWC &wc, const auto &page) {
                             wc.saveSignatureVault(page);
                         }));
    ReviewVerbs::install("sigsignersload",
                         ownPage([](ReviewWC &wc, const auto &) { wc.pushSignerVault(); }));
    ReviewVerbs::install("sigsignerssave",
                         ownPage([](ReviewWC &wc, const auto &page) { wc.saveSignerVault(page); }));
    // Changes two services in a copy of the current host and sets it back, so the services already
    // in it are kept.
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.signatureVault = [] {
        return bridgeState(SignatureVault::state(SignatureVault::account));
    };
    bridge.migrateLegacySignatures = [](ReviewWC &wc,
                                        const ReviewBridgeHost::SignatureVaultState &state) {
        wc.migrateLegacySignatures(vaultState(state));
    };
    setReviewBridgeHost(std::move(bridge));
}

} // namespace SignatureVaultBridge

void ReviewWC::saveSignatureVault(const std::shared_ptr<platform::WebView> &page) {
    if (!page)
        return;
    // The weak pointer affects the reply alone: if the page has gone when the text arrives, the
    // list is still stored.
    std::weak_ptr<platform::WebView> weakPage = page;
    page->evaluateJavaScript(
        SignatureVaultBridge::kSavedListOut, [weakPage](const platform::ScriptResult &result) {
            std::optional<std::string> text = SignatureVaultBridge::pageText(result);
            if (!text)
                return;
            // A list the user has emptied arrives as "[]" and removes the entry; `stored` then
            // reports whether the clear succeeded, just as it does for a write.
            const bool stored = *text == "[]"
                                    ? SignatureVault::clear(SignatureVault::account)
                                    : SignatureVault::write(*text, SignatureVault::account);
            if (auto web = weakPage.lock())
                web->evaluateJavaScript(
                    std::string("if(window.qmrSignatureVaultSaved){try{qmrSignatureVaultSaved(") +
                    SignatureVaultBridge::flag(stored) + ")}catch(e){}}");
            if (!stored)
                platform::SystemLog::write("[qmr] signature vault write FAILED, the legacy copy is "
                                           "deliberately left in place");
        });
}

void ReviewWC::pushSignerVault() {
    if (!web)
        return;
    const SignatureVault::State state = SignatureVault::state(SignatureVault::signersAccount);
    // An unreadable store is not "nothing saved": the flag tells the page so.
    const bool readable = state.kind != SignatureVault::State::Kind::unknown;
    // Empty and unknown both send "{}", so the page can tell them apart by the flag alone.
    const std::string payload =
        state.kind == SignatureVault::State::Kind::found ? state.payload : "{}";
    web->evaluateJavaScript("if(window.qmrSignerSignaturesLoad){try{qmrSignerSignaturesLoad(" +
                            BridgeValues::quote(payload) + "," +
                            SignatureVaultBridge::flag(readable) + ")}catch(e){}}");
}

void ReviewWC::saveSignerVault(const std::shared_ptr<platform::WebView> &page) {
    if (!page)
        return;
    // Unlike saveSignatureVault, this sends the page no result; a failure shows up in the system
    // log.
    page->evaluateJavaScript(
        SignatureVaultBridge::kSignersOut, [](const platform::ScriptResult &result) {
            std::optional<std::string> text = SignatureVaultBridge::pageText(result);
            if (!text)
                return;
            const bool stored = *text == "{}"
                                    ? SignatureVault::clear(SignatureVault::signersAccount)
                                    : SignatureVault::write(*text, SignatureVault::signersAccount);
            if (!stored)
                platform::SystemLog::write("[qmr] signer signature vault write FAILED");
        });
}

void ReviewWC::migrateLegacySignatures(const SignatureVault::State &vaultState) {
    using Kind = SignatureVault::State::Kind;
    // Unknown must stop here: treated as empty, it could replace signatures that are there but
    // cannot be read at the moment.
    if (vaultState.kind == Kind::unknown) {
        platform::SystemLog::write(
            "[qmr] legacy signature migration SKIPPED: vault state unknown (locked or "
            "unreadable), not risking an overwrite");
        return;
    }
    if (!web)
        return;
    const bool vaultEmpty = vaultState.kind == Kind::empty;
    std::weak_ptr<platform::WebView> weakPage = web;
    web->evaluateJavaScript(
        SignatureVaultBridge::kLegacyRead,
        [weakPage, vaultEmpty](const platform::ScriptResult &result) {
            std::optional<std::string> legacy = SignatureVaultBridge::pageText(result);
            if (!legacy || *legacy == "[]")
                return;
            // A list already in the store wins: the legacy one is never written
            // over it, and the page's copy of it may go.
            const bool safe =
                vaultEmpty ? SignatureVault::write(*legacy, SignatureVault::account) : true;
            // The write must succeed before the local item is removed, since until then that item
            // may be the sole copy of the signatures.
            if (!safe) {
                platform::SystemLog::write("[qmr] legacy signature migration: vault write FAILED, "
                                           "leaving the plaintext copy in place");
                return;
            }
            if (auto page = weakPage.lock())
                page->evaluateJavaScript(SignatureVaultBridge::kLegacyRemove);
            platform::SystemLog::write("[qmr] legacy signatures migrated out of localStorage (" +
                                       std::to_string(legacy->size()) + " bytes)");
        });
}
