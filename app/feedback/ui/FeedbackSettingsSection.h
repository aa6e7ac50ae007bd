#pragma once
// The feedback section a host's native settings form can hold: the heading
// "Feedback", the rows "Report a bug", "Share an idea" and "Contact Us"
// (praise), and the rewards line as its last row. A row opens the composer
// as a sheet over the host's window, with the snapshot first when the kit
// takes one; or, made with a choice callback, it only hands the intent to the
// host (which presents it, for instance through FeedbackSheetItemPresenter)
// and takes no snapshot. Each time the section is shown it starts one refresh
// of the rewards copy. Main thread only.
#include "app/feedback/FeedbackIntent.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

class FeedbackSheetOpener;

class FeedbackSettingsSection {
public:
    using Choice = std::function<void(FeedbackIntent)>;

    static constexpr const char *kHeading = "Feedback";
    static constexpr const char *kBugTitle = "Report a bug";
    static constexpr const char *kIdeaTitle = "Share an idea";
    static constexpr const char *kContactTitle = "Contact Us";

    // The section; it owns its state and goes with the widget.
    static GtkWidget *create(Choice choice = {});
    // The section a widget made by create() carries; null for any other.
    static FeedbackSettingsSection *of(GtkWidget *widget);

    // What a row does: hand `intent` to the host's callback, else open the
    // section's own sheet.
    void open(FeedbackIntent intent);

    GtkListBoxRow *row(FeedbackIntent intent) const;
    GtkWidget *rewardLine() const { return rewardLine_; }
    // The section's own open sheet, null when none.
    GtkWindow *sheet() const;

private:
    FeedbackSettingsSection(Choice choice);
    ~FeedbackSettingsSection();
    void build();

    Choice choice_;
    GtkWidget *root_ = nullptr;
    GtkListBoxRow *rows_[3] = {};
    GtkWidget *rewardLine_ = nullptr;
    std::unique_ptr<FeedbackSheetOpener> opener_;
};
