#pragma once
// Presents the composer as a sheet over a host's window from a Bool the host
// sets: true asks for the composer (for `intent`, idea unless given), false
// takes it away. The sheet opens once the snapshot is taken when the kit
// takes one; when the person closes it the presenter sets the host's value
// back to false and tells the host through onPresentedChanged. A value that
// is already true when the host is shown opens the sheet then. The host owns
// the presenter and keeps it while `host` lives. Main thread only.
#include "app/feedback/FeedbackIntent.h"
#include "app/feedback/ui/FeedbackSheetRunner.h"

#include <gtk/gtk.h>

#include <functional>

class FeedbackSheetPresenter {
public:
    explicit FeedbackSheetPresenter(GtkWidget *host, FeedbackIntent intent = FeedbackIntent::idea);

    // The host's value. Setting a different value starts a new run.
    void setPresented(bool presented);
    bool presented() const { return presented_; }
    // Told each time the presenter itself changes the host's value.
    std::function<void(bool)> onPresentedChanged;

    FeedbackIntent intent() const { return intent_; }
    // Whether the sheet is up, the sheet and the snapshot it was given.
    bool shown() const { return runner_.shown().has_value(); }
    GtkWindow *sheet() const { return runner_.sheet(); }
    const std::optional<std::string> &snapshot() const { return runner_.snapshot(); }

private:
    FeedbackIntent intent_;
    bool presented_ = false;
    FeedbackSheetRunner runner_;
};
