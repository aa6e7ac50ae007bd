/*
 * Puts up one kit dialog per review tab and turns its result back into the index of the pressed
 * button. showSheet keeps the presenter in a map keyed by the controller's address; the dialog's
 * callback reports the answer and queues the entry's removal, while closeSheet removes the entry
 * at once. The map has no lock, so all calls belong on the main thread, where the queued removals
 * run too.
 */
#include "app/review/ui/ReviewSheet.h"

#include "app/notices/QMMenuKit.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/ReviewWC.h"
#include "menukit/ui/VKDialogPresenter.h"
#include "platform/Dispatch.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>

namespace review_ui {

namespace {

// The sheet each tab shows now, by its controller.
std::map<const ReviewWC*, std::shared_ptr<VKDialogPresenter>>& sheets() {
    static std::map<const ReviewWC*, std::shared_ptr<VKDialogPresenter>> map;
    return map;
}

// An answered sheet keeps its entry until the queued removal runs, so the presenter is also asked
// whether it is still up.
bool attached(const ReviewWC& wc) {
    auto it = sheets().find(&wc);
    return it != sheets().end() && it->second->isPresented();
}

// Forgets a tab's sheet after the presenter has returned from its callback.
void forgetLater(const ReviewWC* wc, std::weak_ptr<VKDialogPresenter> presenter) {
    platform::Dispatch::main()->async([wc, presenter] {
        auto it = sheets().find(wc);
        // The answer's callback may have put up another sheet under the same key, and comparing
        // presenters spares it. The address serves only as a key and is not followed, since the
        // tab may be gone by now.
        if (it != sheets().end() && it->second == presenter.lock()) sheets().erase(it);
    });
}

// The buttons in the kit's places: the first is the default and cancels, the
// second confirms; a single button confirms.
VKDialogContent contentFor(const std::string& message, const std::string& informative,
                           const std::vector<std::string>& buttons) {
    if (buttons.size() < 2)
        return VKDialogContent(message, informative, buttons.empty() ? "OK" : buttons[0], std::nullopt);
    // Cautious: Return keeps to the first button, as the default.
    VKDialogContent content(message, informative, buttons[1], buttons[0], false, true);
    if (buttons.size() > 2) content.alternate = buttons[2];
    return content;
}

int indexFor(const VKDialogResult& result, size_t buttons) {
    // The kit reports a lone button as confirmed, which would give 1, but in the caller's list it
    // is number 0.
    if (buttons < 2) return 0;
    switch (result.kind) {
    case VKDialogResult::Kind::confirmed: return 1;
    case VKDialogResult::Kind::alternate: return 2;
    case VKDialogResult::Kind::canceled: return 0;
    }
    return 0;
}

bool showSheet(ReviewWC& wc, const std::string& message, const std::string& informative,
               const std::vector<std::string>& buttons, std::function<void(int)> done) {
    if (attached(wc) || !wc.window()) return false;
    auto* anchor = reinterpret_cast<GtkWidget*>(wc.window()->content());
    if (!anchor || !GTK_IS_WIDGET(anchor)) return false;
    std::weak_ptr<ReviewWC> weak = wc.weak_from_this();
    const ReviewWC* key = &wc;
    size_t count = buttons.size();
    // The answer names its presenter, which exists only once made.
    auto self = std::make_shared<std::weak_ptr<VKDialogPresenter>>();
    // The callback reaches its presenter through a weak pointer; a shared one would let the
    // presenter keep itself alive.
    auto presenter = std::make_shared<VKDialogPresenter>(
        anchor, contentFor(message, informative, buttons),
        [weak, key, self, count, done](VKDialogResult result) {
            forgetLater(key, *self);
            if (weak.lock() && done) done(indexFor(result, count));
        },
        QMMenuKit::style());
    *self = presenter;
    sheets()[key] = presenter;
    presenter->setPresented(true);
    return true;
}

void closeSheet(ReviewWC& wc) {
    auto it = sheets().find(&wc);
    if (it == sheets().end()) return;
    std::shared_ptr<VKDialogPresenter> presenter = it->second;
    // Erased before the dismissal, so anything that runs during it finds no sheet for this tab;
    // the local pointer keeps the presenter alive meanwhile.
    sheets().erase(it);
    presenter->setPresented(false);
}

} // namespace

void installReviewSheets() {
    // Starts from the host already set, so its other hooks survive.
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.showSheet = showSheet;
    bridge.sheetAttached = [](ReviewWC& wc) { return attached(wc); };
    setReviewBridgeHost(std::move(bridge));
    ReviewLifecycleHost life = reviewLifecycleHost();
    life.closeSheet = closeSheet;
    setReviewLifecycleHost(std::move(life));
}

} // namespace review_ui
