#include "app/review/core/ReviewWC.h"

#include "app/library/identity/DocIdentity.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/DocumentHandOff.h"
#include "app/review/core/EngineDataSchemeHandler.h"
#include "app/review/core/PDFPageImageSchemeHandler.h"
#include "app/review/core/PDFSchemeHandler.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/signing/QmrMeCard.h"
#include "app/support/DemoProfile.h"
#include "app/support/ProcessValues.h"
#include "app/support/GeneratedPages.h"
#include "app/support/ReaderLog.h"
#include "platform/DefaultApps.h"
#include "platform/ScriptValue.h"
#include "platform/crypto/Digest.h"
#include "platform/url/UrlComponents.h"

#include <algorithm>
#include <cctype>

namespace {
ReviewWCHost& hostStorage() {
    static ReviewWCHost host;
    return host;
}

// The tabbing identifier of macOS has no counterpart here: review windows
// join the group of the frontmost review window instead.
platform::TabGroup* reviewGroup(platform::TabGroupHost& tabs) {
    auto front = tabs.mainTab();
    return front ? front->group() : nullptr;
}
} // namespace

ReviewWCHost& reviewWCHost() { return hostStorage(); }
void setReviewWCHost(ReviewWCHost host) { hostStorage() = std::move(host); }

ReviewWC::ReviewWC(Token)
    : bridgeId(makeBridgeId()),
      speaker(reviewWCHost().makeSpeaker ? reviewWCHost().makeSpeaker() : nullptr) {}

ReviewWC::~ReviewWC() = default;

std::string ReviewWC::makeBridgeId() {
    std::string uuid = platform::crypto::randomUUID();
    std::string id = "w" + uuid.substr(0, 8);
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id;
}

const std::set<std::string>& ReviewWC::identityConsequential() {
    // A copy of the guard's own list, taken once.
    static const std::set<std::string> actions = DocIdentity::consequential();
    return actions;
}

bool ReviewWC::alwaysOnTop(const ConfigDict& config) {
    auto it = config.find("always_on_top");
    if (it == config.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    // A JSON number 1 reads as true the way a stored switch does; text never.
    return it->is_number_integer() && it->get<long long>() == 1;
}

platform::WebViewConfig ReviewWC::makeConfig() {
    platform::WebViewConfig config;
    config.javaScriptCanOpenWindowsAutomatically = true;
    auto documents = std::make_shared<TabDocuments>();
    config.registerScheme(PDFSchemeHandler::scheme, std::make_shared<PDFSchemeHandler>(documents));
    config.registerScheme(PDFPageImageSchemeHandler::scheme,
                          std::make_shared<PDFPageImageSchemeHandler>(documents));
    EngineDataSchemeHandler::install(config);

    auto addScript = [&config](std::string source) {
        if (!source.empty())
            config.addUserScript({std::move(source), platform::UserScriptTime::documentStart, true});
    };
    const ReviewWCHost& host = reviewWCHost();
    if (host.onlineBootJS) addScript(host.onlineBootJS());
    // The saved signer profiles, so the page has them before it asks for anything.
    addScript(QmrMeCard::seedScript());
    addScript("window.__qmrIdentityAsk=true;");
    std::string demo = qmrDemoProfile();
    if (!demo.empty()) {
        std::string literal = platform::scriptValue(nlohmann::json(demo));
        if (literal != "null") addScript("window.QMR_DEMO=" + literal + ";");
    }
    return config;
}

std::shared_ptr<TabDocuments> ReviewWC::documents() const {
    if (!web) return nullptr;
    auto handler = std::dynamic_pointer_cast<PDFSchemeHandler>(
        web->config().handlerFor(PDFSchemeHandler::scheme));
    return handler ? handler->documents() : nullptr;
}

namespace {
// Whether `url` is the tab's loading page, whatever its query.
bool isLoadingPage(const std::optional<std::string>& loadingFile, const std::string& url) {
    if (!loadingFile || url.empty()) return false;
    auto parts = platform::UrlComponents::split(url);
    if (!parts || parts->scheme != "file") return false;
    return platform::percentDecode(parts->path).value_or(parts->path) == *loadingFile;
}
} // namespace

void ReviewWC::loadPage(const std::string& url) {
    if (!web) return;
    firstPageDeferred = false;
    if (isLoadingPage(loadingFile, web->url()) && !isLoadingPage(loadingFile, url))
        web->evaluateJavaScript(kHoldLoadingPageJS);
    if (auto docs = documents()) {
        auto items = SchemeReplies::queryItems(url);
        const platform::QueryItem* pdf = SchemeReplies::firstItem(items, "pdf");
        docs->showOnly(pdf && pdf->value ? *pdf->value : std::string());
    }
    web->loadUrl(webAddress(url));
}

std::string ReviewWC::webAddress(const std::string& url) {
    return EngineDataSchemeHandler::pageAddress(url).value_or(url);
}

std::shared_ptr<ReviewWC> ReviewWC::create(const std::string& url) {
    auto controller = std::make_shared<ReviewWC>(Token{});
    controller->init(url);
    return controller;
}

std::shared_ptr<ReviewWC> ReviewWC::createWebTab(const std::string& url) {
    auto controller = std::make_shared<ReviewWC>(Token{});
    controller->isWebTab = true;
    controller->init(url);
    return controller;
}

void ReviewWC::init(const std::string& url) {
    ReviewWCHost& host = reviewWCHost();

    // The web view: the warmer's spare when there is one, else our own. An
    // outside page gets a view of its own kind, never a reader's.
    if (isWebTab) {
        platform::WebViewConfig config;
        config.unprivileged = true;
        if (host.webViews) web = host.webViews->makeWebView(config);
    } else if (host.takeWarmSpare && (web = host.takeWarmSpare())) {
        adoptedWarm = true;
        qmrReaderLog(std::string("warm spare adopted (loading=") +
                     (web->isLoading() ? "true" : "false") + ")");
    } else if (host.webViews) {
        web = host.webViews->makeWebView(makeConfig());
    }

    // The window: a new tab of the review tab group.
    if (host.tabs) window_ = host.tabs->newTab(reviewGroup(*host.tabs), kBrand.name);
    if (window_) {
        window_->setTitleVisible(false);
        if (host.setKeepAbove) host.setKeepAbove(*window_, alwaysOnTop(loadConfig()));
    }

    std::weak_ptr<ReviewWC> weak = weak_from_this();
    if (web && !isWebTab) QmrWeakMsgProxy::install(*web, "quillmar", weak);

    // Both views prefer the callback with a point, so every drop on a review
    // window arrives at readerDrop; the plain one opens the files here.
    auto onDrop = [weak](const std::vector<std::string>& paths) {
        auto self = weak.lock();
        if (self && reviewWCHost().openHere) reviewWCHost().openHere(*self, paths);
    };
    auto onDropAt = [weak](const std::vector<std::string>& paths, DropPoint point) {
        auto self = weak.lock();
        if (self && reviewWCHost().readerDrop) reviewWCHost().readerDrop(*self, paths, point);
    };
    container.onDrop = onDrop;
    container.onDropAt = onDropAt;
    if (kDragMode == 3) {
        overlay.emplace(container.width, container.height, web);
        overlay->onDrop = onDrop;
        overlay->onDropAt = onDropAt;
    }

    if (window_) {
        platform::ViewHandle content = host.makeContentView ? host.makeContentView(*this) : 0;
        if (!content && web) content = web->nativeView();
        window_->setContent(content);
    }

    attachLifecycle();
    if (web && isWebTab) {
        // Only what a browser would follow; "qeliz:" never reaches the router.
        web->setNavigationPolicy([](const platform::NavigationAction& action) {
            return platform::unprivilegedMayNavigate(action.url) ? platform::NavigationPolicy::allow
                                                                 : platform::NavigationPolicy::cancel;
        });
        web->loadUrl(url);
    } else if (web) {
        web->setNavigationPolicy([weak](const platform::NavigationAction& action) {
            auto self = weak.lock();
            return self ? self->decidePolicyFor(action) : platform::NavigationPolicy::cancel;
        });
        attachPageHandlers();
        if (adoptedWarm && host.spareWaits && host.spareWaits(*web)) {
            // The spare's page waits for a document opened in this turn
            // (loadReader hands it over); the window's page loads after, if
            // nothing else was loaded meanwhile (a tool page loaded at once
            // must not be replaced by the placeholder it was created with).
            firstPageDeferred = true;
            platform::Dispatch::main()->async([weak, url] {
                auto self = weak.lock();
                if (self && self->firstPageDeferred && self->loadGen == 0)
                    self->loadPage(url);
            });
        } else {
            loadPage(url);
        }
    }
    attachSpeechEvents();
    if (window_) window_->makeKeyAndOrderFront();
}

void ReviewWC::beginAwake(std::optional<ActivityToken>& field, const std::string& reason) {
    if (field) return;
    const ReviewWCHost& host = reviewWCHost();
    // Without a platform activity the field still records that one is held,
    // so begin and end keep pairing up.
    static ActivityToken lastLocal = 0;
    field = host.beginActivity ? host.beginActivity(reason) : ++lastLocal;
}

void ReviewWC::endAwake(std::optional<ActivityToken>& field) {
    if (!field) return;
    const ReviewWCHost& host = reviewWCHost();
    if (host.endActivity) host.endActivity(*field);
    field.reset();
}

void ReviewWC::toastJS(const std::string& text, bool bad) {
    if (web)
        web->evaluateJavaScript("window.__qmrToast && __qmrToast(" + BridgeValues::quote(text) +
                                (bad ? ",true)" : ")"));
}

void ReviewWC::openExternally(const std::string& url) {
    if (auto why = DocumentHandOff::refusalForURL(reviewBridgeHost().defaultApps.get(), url)) {
        qmrReaderLog("open: refused to hand on " + url + ": it is not a document");
        DocumentHandOff::tell(web.get(), *why);
        return;
    }
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    reviewBridgeHost().defaultApps->open(url, [weak, url](std::optional<std::string> error) {
        if (!error) return;
        qmrReaderLog("open: the desktop could not open " + url + ": " + *error);
        auto self = weak.lock();
        if (!self || !self->web) return;
        bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
        std::string text = (web ? "The link could not be opened in the web browser: "
                                : "This could not be opened with its application: ") +
                           *error;
        self->web->evaluateJavaScript("window.__qmrToast && __qmrToast(" + BridgeValues::quote(text) +
                                      ", true)");
    });
}

void ReviewWC::tabLabelRepaired(const nlohmann::json& userInfo) {
    if (!userInfo.is_object()) return;
    auto msg = userInfo.find("msg");
    if (msg != userInfo.end() && msg->is_string()) toastJS(msg->get<std::string>());
}

void ReviewWC::setSignApplyDone(std::vector<std::string> done) {
    bool wasEmpty = signApplyDone_.empty();
    signApplyDone_ = std::move(done);
    if (wasEmpty == signApplyDone_.empty()) return;
    const ReviewWCHost& host = reviewWCHost();
    if (host.noteSigningRun) host.noteSigningRun(*this, !signApplyDone_.empty());
}
