#include "app/shell/ShellConversionServices.h"

#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/ReviewOpenTab.h"
#include "app/support/ReaderLog.h"

namespace {

std::shared_ptr<ReviewWC> controllerOf(const std::shared_ptr<OpenTab>& tab) {
    auto* review = dynamic_cast<ReviewOpenTab*>(tab.get());
    return review ? review->controller() : nullptr;
}

} // namespace

ConvertedOpening::Services shellConversionServices() {
    ConvertedOpening::Services services;
    // The editor is entered the way a page asks for it, so the test launch
    // takes the same road as a person.
    services.enterEditor = [](const std::shared_ptr<OpenTab>& tab) {
        auto wc = controllerOf(tab);
        if (!wc) return;
        ReviewCommand command{"qeliz://editmode", "editmode", wc.get(), wc->web.get()};
        ReviewVerbs::dispatch(command, [](const ReviewCommand&) {
            qmrReaderLog("autoedit: the editor is not available in this build");
        });
    };
    services.saveEditor = [](const std::shared_ptr<OpenTab>& tab) {
        auto wc = controllerOf(tab);
        auto& save = reviewLifecycleHost().saveEditorDocNow;
        if (wc && save) save(*wc);
    };
    return services;
}
