// The sign-apply harness: a launch driven by the environment that opens a sign
// run over given documents, places a test stamp on the first and fires the
// save of every same-form copy, so the whole walk runs without a person (its
// end quits the application). Beside it, the two signing commands of the
// menus and pages: the Full Disk Access panel and the signing service's
// campaigns page.
#include "app/pagecommands/PageCommandTextUtil.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/signing/SigningService.h"
#include "platform/Bundle.h"
#include "platform/DecimalText.h"
#include "platform/DefaultApps.h"
#include "platform/Dispatch.h"
#include "platform/SystemLog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// How long the harness waits for the run's first page when
// QMR_TEST_SIGNAPPLY_WAIT does not say.
constexpr double kDefaultPageWait = 6;

void log(const std::string &line) {
    platform::SystemLog::write("[qmr] QMR_TEST_SIGNAPPLY" + line);
}

double pageWait() {
    const char *text = std::getenv("QMR_TEST_SIGNAPPLY_WAIT");
    auto seconds = text ? platform::decimalValue<double>(text) : std::nullopt;
    if (!seconds || !std::isfinite(*seconds))
        return kDefaultPageWait;
    return std::max(0.0, *seconds);
}

} // namespace

const std::string &AppDelegate::signApplyHarnessScript() {
    static const std::string script =
        "(function(){try{"
        "if(!window.__qmrSaPlaceStamp)return 'no-seam';"
        "var id=window.__qmrSaPlaceStamp(1,0.12,0.12,0.18,'HEADLESS TEST',0.05);"
        "if(!id)return 'no-placement';"
        "window.__qmrSignApplyAll=true;"
        "var b=document.getElementById('signflat');"
        "if(!b||typeof b.onclick!=='function')return 'no-burn-button';"
        "b.onclick();"
        "return 'fired';"
        "}catch(e){return 'error: '+e;}})()";
    return script;
}

void AppDelegate::startSignApplyHarnessIfAsked() {
    const char *test = std::getenv("QMR_TEST");
    const char *list = std::getenv("QMR_TEST_SIGNAPPLY");
    if (!test || std::strcmp(test, "1") != 0 || !list || !*list)
        return;
    const std::vector<std::string> paths = PageCommandParser::splitDropEmpty(list, ':');
    if (paths.size() < 2) {
        log(" needs at least two paths");
        return;
    }
    // Nothing of its own on the desktop; the status item stays away too.
    app_.setActivationPolicy(platform::ActivationPolicy::prohibited);
    log(": opening a signing run over " + std::to_string(paths.size()) + " documents");
    const double wait = pageWait();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    platform::Dispatch::asyncAfter(
        platform::Dispatch::main(), platform::seconds(1.0), [weak, paths, wait] {
            auto self = weak.lock();
            if (!self)
                return;
            self->openSignRun(paths);
            platform::Dispatch::asyncAfter(platform::Dispatch::main(), platform::seconds(wait),
                                           [weak] {
                                               if (auto self = weak.lock())
                                                   self->signApplyHarnessStep();
                                               else
                                                   log(": no run window");
                                           });
        });
}

void AppDelegate::signApplyHarnessStep() {
    auto key = keyReviewWC();
    if (!key || !key->web) {
        log(": no run window");
        return;
    }
    // The run's window is not moved: WebKit draws the page whether or not
    // the window is on a screen.
    key->web->evaluateJavaScript(signApplyHarnessScript(), [](const platform::ScriptResult &r) {
        std::string answer;
        if (!r.ok)
            answer = r.error;
        else if (r.value.is_string())
            answer = r.value.get<std::string>();
        else
            answer = r.value.dump();
        log(": " + platform::SystemLog::oneLine(answer));
    });
}

std::string AppDelegate::appMarkPNG() {
    return (platform::Bundle::resourcesDir() / "quillmar.png").string();
}

std::vector<std::string> AppDelegate::fullDiskAccessArgs() {
    return {"--fda", services_->hasFullDiskAccess() ? "1" : "0", "--icon", appMarkPNG()};
}

void AppDelegate::grantFullDiskAccess() {
    services_->openPanel("fda", fullDiskAccessArgs(), std::nullopt);
}

void AppDelegate::openSignatureCampaigns() {
    auto url = SigningService::campaignsURL();
    auto apps = reviewBridgeHost().defaultApps;
    if (!url || !apps)
        return;
    apps->open(*url, [](std::optional<std::string> error) {
        if (error)
            platform::SystemLog::write("Quillmar: the signature campaigns page did not open: " +
                                       *error);
    });
}
