#pragma once
// Real reader pages of a delegate wired for the account as the application
// wires it: the account service on loopback (a fake one speaking its
// contract), pages that boot with the account state and receive its pushes,
// and the desktop's default applications as the browser. `browserReturns`
// is the person's browser coming back to the application as a second
// launch.
#include "app/accounts/QmrAccount.h"
#include "app/accounts/QmrOnline.h"
#include "app/accounts/QmrSignIn.h"
#include "app/menus/menubar/MenuValidation.h"
#include "app/menus/menubar/ui/DelegateMenus.h"
#include "app/shell/tests/ReviewVerbsWebTest.h"
#include "platform/Defaults.h"
#include "platform/http/Http.h"
#include "platform/testing/FakeAccountService.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

inline constexpr const char *kSignInTitle = "Sign In to Lumevaro Account\u2026";

class AccountWeb : public ReviewVerbsWeb {
protected:
    void SetUp() override {
        ReviewVerbsWeb::SetUp();
        if (IsSkipped())
            return;
        // The account is the real one of this (temporary) home, not a
        // harness launch's isolated one.
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_ACCOUNT");
        if (fakeStore)
            secrets = qmtest::FakeSecretStore::install();
        wired = true;
        dir = qmtest::makeScratchDir("account-web");
        platform::Defaults::standard().set(QmrSignIn::kServiceOriginKey, service.origin());

        // Wired as the application wires it: pages boot with the account
        // state, pushes reach every review window, the browser is the
        // desktop's default applications.
        ReviewWCHost host = reviewWCHost();
        host.onlineBootJS = [] { return QmrOnline::bootJS(); };
        setReviewWCHost(std::move(host));
        QmrOnline::setPages({[this] { return delegate->reviewWebViews(); }, {}});
        QmrSignIn::setBrowser([] { return reviewBridgeHost().defaultApps; });
    }
    void TearDown() override {
        if (wired) {
            QmrSignIn::cancelBrowserSignIn();
            QmrSignIn::setBrowser(nullptr);
            QmrOnline::setPages({});
            platform::Defaults::standard().remove(QmrSignIn::kServiceOriginKey);
        }
        ReviewVerbsWeb::TearDown();
        secrets.reset();
    }

    // A settled reader of a one-page document named `name`.
    std::shared_ptr<ReviewWC> openReader(const std::string &name) {
        const std::filesystem::path file = qmtest::PdfFixture::pages(1).write(dir / name);
        auto shown = openDoc(file);
        if (shown)
            awaitReaderRequests();
        return shown;
    }
    std::vector<std::shared_ptr<ReviewWC>> readers() {
        std::vector<std::shared_ptr<ReviewWC>> out;
        for (const auto &w : delegate->windows)
            if (w && w->isReader && w->web)
                out.push_back(w);
        return out;
    }

    // The account item's title in the menu bar; the status item's row must
    // read the same.
    std::string itemTitle() {
        delegate->refreshMenuAccount();
        const std::string title =
            menubar::validate("signOutAccount", delegate->menuState()).title.value_or("");
        bool inStatusItem = false;
        for (const auto &row : menubar_ui::statusEntries(*delegate, {}))
            inStatusItem |= row.label == title && row.enabled && row.action != nullptr;
        EXPECT_TRUE(inStatusItem) << "the status item has no row \"" << title << "\"";
        return title;
    }
    bool runItem() { return delegate->runMenuCommand("signOutAccount", std::nullopt); }

    // The person's browser: visits the address it was handed last and
    // follows the service's redirect back, which reaches the running
    // application as the URL of a second launch.
    void browserReturns() {
        ASSERT_FALSE(apps->opened.empty());
        platform::http::Request visit;
        visit.url = apps->opened.back();
        visit.followRedirects = false;
        auto page = platform::http::perform(visit);
        ASSERT_EQ(page.status, 302) << page.error;
        const std::string back = page.header("location").value_or("");
        ASSERT_EQ(back.rfind("quillmar://auth?", 0), 0u) << "a return to the application";
        delegate->applicationOpenPaths({back});
    }

    // What the page's `QuillmarAccount` holds: [signedIn, email].
    static nlohmann::json accountOf(ReviewWC &w) {
        return qmtest::evaluate(w, "[QuillmarAccount.signedIn, QuillmarAccount.email]");
    }
    // Pumps until every open reader holds `want`; the readers that do not.
    std::vector<std::string> pagesNotHolding(const nlohmann::json &want) {
        std::vector<std::string> off;
        qmtest::gtk::pumpUntil(
            [&] {
                off.clear();
                for (const auto &w : readers())
                    if (accountOf(*w) != want)
                        off.push_back(w->web->url() + " holds " + accountOf(*w).dump());
                return off.empty();
            },
            15);
        return off;
    }

    // Every text the page keeps where a script could read it: strings among
    // the window's own properties and the objects under them a few levels
    // down (getters included), the document's markup, web storage and
    // cookies.
    static std::vector<std::string> pageTexts(ReviewWC &w) {
        nlohmann::json texts = qmtest::evaluate(w, R"JS((() => {
            const out = new Set();
            const seen = new Set();
            let budget = 300000;
            const walk = (v, depth) => {
                if (typeof v === 'string') { out.add(v); return; }
                if (v === null || (typeof v !== 'object' && typeof v !== 'function')) return;
                if (depth > 4 || seen.has(v) || --budget < 0) return;
                if (v instanceof ArrayBuffer || ArrayBuffer.isView(v)) return;
                if (typeof Node !== 'undefined' && v instanceof Node) return;
                seen.add(v);
                let keys = [];
                try { keys = Object.getOwnPropertyNames(v); } catch (e) { return; }
                for (const k of keys) {
                    let x;
                    try { x = v[k]; } catch (e) { continue; }
                    walk(x, depth + 1);
                }
            };
            walk(window, 0);
            out.add(document.documentElement.outerHTML);
            for (const store of [window.localStorage, window.sessionStorage]) {
                try {
                    for (let i = 0; i < store.length; i++) {
                        const k = store.key(i);
                        out.add(k + '=' + store.getItem(k));
                    }
                } catch (e) {}
            }
            out.add(document.cookie);
            return Array.from(out);
        })())JS");
        std::vector<std::string> out;
        if (texts.is_array())
            for (const auto &t : texts)
                if (t.is_string())
                    out.push_back(t.get<std::string>());
        return out;
    }

    // Records what the page's toast is asked to show from now on, keeping
    // the toast.
    static void recordToasts(ReviewWC &w) {
        qmtest::evaluate(w, "window.__toastsSeen = [];"
                            "if (!window.__toastShown) {"
                            "  window.__toastShown = window.__qmrToast || (() => {});"
                            "  window.__qmrToast = function (text) {"
                            "    window.__toastsSeen.push(String(text));"
                            "    return window.__toastShown.apply(this, arguments); }; }"
                            "true");
    }
    static nlohmann::json toastsOf(ReviewWC &w) {
        return qmtest::evaluate(w, "window.__toastsSeen");
    }

    // Set before SetUp: the account's items go to a fake store, or (false)
    // to the secret store the process has.
    bool fakeStore = true;
    bool wired = false;
    std::unique_ptr<qmtest::FakeSecretStore> secrets;
    qmtest::FakeAccountService service;
    std::filesystem::path dir;
};

inline bool anyContains(const std::vector<std::string> &texts, const std::string &needle) {
    for (const auto &t : texts)
        if (t.find(needle) != std::string::npos)
            return true;
    return false;
}
