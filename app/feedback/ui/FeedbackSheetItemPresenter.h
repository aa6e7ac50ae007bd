#pragma once
// Presents the composer as a sheet over a host's window from an optional
// intent the host sets: an intent opens the composer for it (the intent read
// when the run starts), nothing takes it away. It pairs with a
// FeedbackSettingsSection made with a choice callback that sets the item. The
// sheet opens once the snapshot is taken when the kit takes one; when the
// person closes it the presenter clears the host's item and tells the host
// through onItemChanged. The host owns the presenter and keeps it while
// `host` lives. Main thread only.
#include "app/feedback/FeedbackIntent.h"
#include "app/feedback/ui/FeedbackSheetRunner.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>

class FeedbackSheetItemPresenter {
public:
    explicit FeedbackSheetItemPresenter(GtkWidget *host);

    // The host's value. Setting a different value starts a new run.
    void setItem(std::optional<FeedbackIntent> item);
    std::optional<FeedbackIntent> item() const { return item_; }
    // Told each time the presenter itself changes the host's value.
    std::function<void(std::optional<FeedbackIntent>)> onItemChanged;

    // The intent of the sheet that is up, the sheet and its snapshot.
    std::optional<FeedbackIntent> shown() const { return runner_.shown(); }
    GtkWindow *sheet() const { return runner_.sheet(); }
    const std::optional<std::string> &snapshot() const { return runner_.snapshot(); }

private:
    std::optional<FeedbackIntent> item_;
    FeedbackSheetRunner runner_;
};
