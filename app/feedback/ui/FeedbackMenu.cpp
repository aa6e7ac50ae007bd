/*
 * Makes menu items that open the composer on an idea with a picture of a window. An item carries
 * only an action name; the single action on the default application runs open(), which captures
 * first, then lets the host's provider replace the picture, then presents the composer window.
 */
#include "app/feedback/ui/FeedbackMenu.h"

#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/ui/FeedbackBannerPanel.h"
#include "app/feedback/ui/FeedbackComposerWindow.h"
#include "app/feedback/ui/FeedbackWindowSnapshot.h"
#include "platform/Dispatch.h"

#include <optional>

namespace FeedbackMenu {

namespace {

// The lookup keeps it to one action however many items are made. Without an application nothing is
// installed, and the next item() tries again.
void installAction() {
    GApplication *app = g_application_get_default();
    if (!app || g_action_map_lookup_action(G_ACTION_MAP(app), kActionName))
        return;
    GSimpleAction *action = g_simple_action_new(kActionName, nullptr);
    g_signal_connect(action, "activate",
                     G_CALLBACK(+[](GSimpleAction *, GVariant *, gpointer) { open(); }), nullptr);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    // The action map holds its own reference.
    g_object_unref(action);
}

} // namespace

GMenuItem *item(const std::string &title) {
    installAction();
    return g_menu_item_new(title.c_str(), (std::string("app.") + kActionName).c_str());
}

void open() {
    std::optional<std::string> snapshot =
        Feedback::captureWindowSnapshot(FeedbackBannerPanel::anchorWindow());
    auto provider = Feedback::snapshotProvider.get();
    if (!provider) {
        FeedbackComposerWindow::present(FeedbackIntent::idea, std::move(snapshot));
        return;
    }
    // The window snapshot travels inside the callback, since open() may have returned before the
    // answer comes.
    provider([snapshot = std::move(snapshot)](std::optional<std::string> bytes) mutable {
        // The provider answers on any thread; the composer opens on the main one.
        platform::Dispatch::main()->async(
            [bytes = std::move(bytes), snapshot = std::move(snapshot)]() mutable {
                // With neither picture the composer still opens, without one.
                FeedbackComposerWindow::present(FeedbackIntent::idea,
                                                bytes ? std::move(bytes) : std::move(snapshot));
            });
    });
}

} // namespace FeedbackMenu
