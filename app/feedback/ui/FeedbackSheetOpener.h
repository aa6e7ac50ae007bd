#pragma once
// How the settings section and the Contact Us row open their own composer
// sheet: at once when the kit takes no snapshot, else once the snapshot is
// taken, so the composer never opens without the picture it was meant to
// carry. The snapshot stays until the next opening replaces it. A widget
// destroyed while its snapshot is taken opens nothing. Main thread only.
#include "app/feedback/FeedbackIntent.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

class FeedbackSheetOpener {
public:
    // Sheets open over the window of `host`.
    explicit FeedbackSheetOpener(GtkWidget *host);
    ~FeedbackSheetOpener();
    FeedbackSheetOpener(const FeedbackSheetOpener &) = delete;
    FeedbackSheetOpener &operator=(const FeedbackSheetOpener &) = delete;

    void open(FeedbackIntent intent);
    // The open sheet (null when none) and the snapshot it was given.
    GtkWindow *sheet() const { return sheet_; }
    const std::optional<std::string> &snapshot() const { return snapshot_; }

private:
    void present(FeedbackIntent intent);

    GtkWidget *host_;
    GtkWindow *sheet_ = nullptr;
    std::optional<std::string> snapshot_;
    // Callbacks hold it weakly: once this opener is gone they do nothing.
    std::shared_ptr<FeedbackSheetOpener *> self_;
};
