/*
 * Builds a list box row whose C++ state hangs on the widget as object data, so the two share one
 * lifetime. create() makes the row listen to whichever list box it is put in; an activation there
 * finds the state again through of() and calls activate(), which passes the praise intent to the
 * sheet opener. sheet() asks that same opener, so the row stores no window pointer itself.
 */
#include "app/feedback/ui/FeedbackContactUsRow.h"

#include "app/feedback/ui/FeedbackKitStyle.h"
#include "app/feedback/ui/FeedbackSheetOpener.h"

namespace {

constexpr const char *kRowKey = "qm-feedback-contact-row";
// On the list: the row that listens to it already.
constexpr const char *kListenerKey = "qm-feedback-contact-row-listener";

} // namespace

// Defined here because the header only forward-declares FeedbackSheetOpener, and the unique_ptr
// needs the full type to delete it.
FeedbackContactUsRow::~FeedbackContactUsRow() = default;

GtkWidget *FeedbackContactUsRow::create() {
    FeedbackKitStyle::load();
    auto *self = new FeedbackContactUsRow();
    self->row_ = gtk_list_box_row_new();
    gtk_list_box_row_set_child(
        GTK_LIST_BOX_ROW(self->row_),
        FeedbackKitStyle::rowContent(FeedbackKitStyle::kEnvelopeIcon, kTitle));
    self->opener_ = std::make_unique<FeedbackSheetOpener>(self->row_);
    g_object_set_data_full(G_OBJECT(self->row_), kRowKey, self, [](gpointer data) {
        delete static_cast<FeedbackContactUsRow *>(data);
    });

    // A list box reports a click on the row to itself, not to the row: the
    // row listens to whichever list it is put in.
    g_signal_connect(self->row_, "notify::parent",
                     G_CALLBACK(+[](GObject *row, GParamSpec *, gpointer) {
                         GtkWidget *list = gtk_widget_get_parent(GTK_WIDGET(row));
                         // Leaving a list also notifies, with a null parent. A row put back into
                         // the list that already records it stops here, since a second handler
                         // would activate it twice per click.
                         if (!list || !GTK_IS_LIST_BOX(list) ||
                             g_object_get_data(G_OBJECT(list), kListenerKey) == row)
                             return;
                         g_object_set_data(G_OBJECT(list), kListenerKey, row);
                         // Tied to the row, so a list that outlives it drops the handler.
                         g_signal_connect_object(
                             list, "row-activated",
                             G_CALLBACK(+[](GtkListBox *, GtkListBoxRow *activated, gpointer own) {
                                 // The list signals for its other rows too.
                                 if (GTK_WIDGET(activated) == GTK_WIDGET(own))
                                     FeedbackContactUsRow::of(GTK_WIDGET(own))->activate();
                             }),
                             row, GConnectFlags(0));
                     }),
                     nullptr);
    return self->row_;
}

FeedbackContactUsRow *FeedbackContactUsRow::of(GtkWidget *widget) {
    return widget ? static_cast<FeedbackContactUsRow *>(g_object_get_data(G_OBJECT(widget), kRowKey))
                  : nullptr;
}

void FeedbackContactUsRow::activate() {
    opener_->open(FeedbackIntent::praise);
}

GtkWindow *FeedbackContactUsRow::sheet() const {
    return opener_->sheet();
}
