/*
 * Builds a heading over a boxed list of three intent rows and a rewards line, with the C++ state
 * attached to the root box and deleted with it. An activated row yields its intent from a tag on
 * the widget, and open() passes that to the host's callback or, without one, to the section's
 * sheet opener. Showing the root box starts a refresh of the rewards copy, while the line reads
 * whatever copy is current when it is mapped.
 */
#include "app/feedback/ui/FeedbackSettingsSection.h"

#include "app/feedback/FeedbackRewards.h"
#include "app/feedback/ui/FeedbackKitStyle.h"
#include "app/feedback/ui/FeedbackRewardLine.h"
#include "app/feedback/ui/FeedbackSheetOpener.h"

namespace {

constexpr const char *kSectionKey = "qm-feedback-settings-section";
constexpr const char *kIntentKey = "qm-feedback-intent";

} // namespace

FeedbackSettingsSection::FeedbackSettingsSection(Choice choice) : choice_(std::move(choice)) {}

FeedbackSettingsSection::~FeedbackSettingsSection() = default;

GtkWidget *FeedbackSettingsSection::create(Choice choice) {
    FeedbackKitStyle::load();
    auto *section = new FeedbackSettingsSection(std::move(choice));
    section->build();
    // From here the root box owns the section, and its destroy notify is the only place that
    // deletes it. build() has to run first, because it creates root_.
    g_object_set_data_full(G_OBJECT(section->root_), kSectionKey, section, [](gpointer data) {
        delete static_cast<FeedbackSettingsSection *>(data);
    });
    return section->root_;
}

FeedbackSettingsSection *FeedbackSettingsSection::of(GtkWidget *widget) {
    return widget ? static_cast<FeedbackSettingsSection *>(
                        g_object_get_data(G_OBJECT(widget), kSectionKey))
                  : nullptr;
}

void FeedbackSettingsSection::build() {
    root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(root_, "qm-feedback-section");
    // Made even when the host gave a callback, because sheet() uses the opener without a check.
    opener_ = std::make_unique<FeedbackSheetOpener>(root_);

    GtkWidget *heading = gtk_label_new(kHeading);
    gtk_label_set_xalign(GTK_LABEL(heading), 0);
    gtk_widget_add_css_class(heading, "heading");
    gtk_widget_add_css_class(heading, "qm-feedback-section-title");
    gtk_box_append(GTK_BOX(root_), heading);

    GtkWidget *list = gtk_list_box_new();
    // Rows act like buttons: they still activate, but none stays highlighted afterwards.
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
    gtk_widget_add_css_class(list, "boxed-list");
    // The heading names the list for assistive technology. The null ends the list of labelling
    // widgets and the -1 ends the relations.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(list), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                   heading, nullptr, -1);
    // The order here is the order on screen. rows_ has three slots, so a further row needs a
    // larger array as well.
    const struct {
        FeedbackIntent intent;
        const char *icon;
        const char *title;
    } rows[] = {
        {FeedbackIntent::bug, FeedbackKitStyle::kBugIcon, kBugTitle},
        {FeedbackIntent::idea, FeedbackKitStyle::kIdeaIcon, kIdeaTitle},
        {FeedbackIntent::praise, FeedbackKitStyle::kEnvelopeIcon, kContactTitle},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        GtkWidget *row = gtk_list_box_row_new();
        gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row),
                                   FeedbackKitStyle::rowContent(rows[i].icon, rows[i].title));
        // Stored plus one because missing data reads as 0: an intent of value 0 is kept as 1, so
        // it stays distinct from a row with no tag. The handler below and row() undo or repeat the
        // same shift.
        g_object_set_data(G_OBJECT(row), kIntentKey, GINT_TO_POINTER(int(rows[i].intent) + 1));
        gtk_list_box_append(GTK_LIST_BOX(list), row);
        rows_[i] = GTK_LIST_BOX_ROW(row);
    }
    // The raw `this` relies on the list being a child of root_, which owns the section.
    g_signal_connect(list, "row-activated",
                     G_CALLBACK(+[](GtkListBox *, GtkListBoxRow *row, gpointer self) {
                         int tagged = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(row), kIntentKey));
                         if (tagged > 0)
                             static_cast<FeedbackSettingsSection *>(self)->open(
                                 FeedbackIntent(tagged - 1));
                     }),
                     this);

    GtkWidget *lineRow = gtk_list_box_row_new();
    // The line is text only: it takes neither activation nor, with the next call, keyboard focus.
    // It also carries no intent tag, so the handler above would ignore it.
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(lineRow), FALSE);
    gtk_widget_set_focusable(lineRow, FALSE);
    gtk_widget_add_css_class(lineRow, "qm-feedback-reward-row");
    rewardLine_ = FeedbackRewardLine::create();
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(lineRow), rewardLine_);
    gtk_list_box_append(GTK_LIST_BOX(list), lineRow);
    gtk_box_append(GTK_BOX(root_), list);

    // Every appearance asks the host for the current copy once.
    g_signal_connect(root_, "map", G_CALLBACK(+[](GtkWidget *, gpointer) {
                         Feedback::refreshRewards();
                     }),
                     nullptr);
}

// With a callback the opener is never asked, so the section shows no sheet of its own.
void FeedbackSettingsSection::open(FeedbackIntent intent) {
    if (choice_)
        return choice_(intent);
    opener_->open(intent);
}

GtkListBoxRow *FeedbackSettingsSection::row(FeedbackIntent intent) const {
    // build() has filled every slot before create() hands the widget out, so no null row is read
    // here.
    for (GtkListBoxRow *row : rows_)
        if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(row), kIntentKey)) == int(intent) + 1)
            return row;
    return nullptr;
}

GtkWindow *FeedbackSettingsSection::sheet() const {
    return opener_->sheet();
}
