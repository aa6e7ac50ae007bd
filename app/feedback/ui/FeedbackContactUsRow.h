#pragma once
// A single "Contact Us" row for a host's settings list: activated (a click in
// its list, or Enter), it opens the composer for praise as a sheet over the
// host's window, with the snapshot first when the kit takes one. Main
// thread only.
#include <gtk/gtk.h>

#include <memory>

class FeedbackSheetOpener;

class FeedbackContactUsRow {
public:
    static constexpr const char *kTitle = "Contact Us";

    // A GtkListBoxRow for the host's list; it owns its state and goes with
    // the widget.
    static GtkWidget *create();
    static FeedbackContactUsRow *of(GtkWidget *widget);

    void activate();
    GtkWindow *sheet() const;

private:
    FeedbackContactUsRow() = default;
    ~FeedbackContactUsRow();

    GtkWidget *row_ = nullptr;
    std::unique_ptr<FeedbackSheetOpener> opener_;
};
