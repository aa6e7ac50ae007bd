#pragma once
// The run both sheet presenters share: each new value of the host's state
// starts a run that closes the sheet (no intent) or opens the composer for an
// intent, at once when the kit takes no snapshot, else once the snapshot is
// taken. Only the newest run counts: a run overtaken by a newer value, or
// one whose host went off screen meanwhile, stores no snapshot and opens
// nothing. The host's value is run again each time the host is shown. When
// the person closes the sheet, `dismissed` runs so the presenter can reset
// the host's value. Main thread only.
#include "app/feedback/FeedbackIntent.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class FeedbackSheetRunner {
public:
    FeedbackSheetRunner(GtkWidget *host, std::function<void()> dismissed);
    ~FeedbackSheetRunner();
    FeedbackSheetRunner(const FeedbackSheetRunner &) = delete;
    FeedbackSheetRunner &operator=(const FeedbackSheetRunner &) = delete;

    // A new value of the host's state; `wanted` says how to read it later,
    // when the host is shown again.
    void run(std::function<std::optional<FeedbackIntent>()> wanted);

    std::optional<FeedbackIntent> shown() const { return shown_; }
    GtkWindow *sheet() const { return sheet_; }
    const std::optional<std::string> &snapshot() const { return snapshot_; }

private:
    void start();
    void show(std::optional<FeedbackIntent> intent);
    static void hostMapped(GtkWidget *, gpointer self);
    static void hostUnmapped(GtkWidget *, gpointer self);
    static void hostGone(gpointer self, GObject *);

    GtkWidget *host_;
    std::function<void()> dismissed_;
    std::function<std::optional<FeedbackIntent>()> wanted_;
    std::optional<FeedbackIntent> shown_;
    GtkWindow *sheet_ = nullptr;
    std::optional<std::string> snapshot_;
    unsigned long long generation_ = 0;
    unsigned long long sheetId_ = 0;
    std::shared_ptr<FeedbackSheetRunner *> self_;
};
