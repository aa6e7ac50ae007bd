#pragma once
// The composer every feedback surface hosts: the intent cards, the message,
// the snapshot row, the contact, the reward line and Send; once the host
// accepts the report, the thank-you with its reference code takes the form's
// place in the same widget. The state and the send steps live in
// FeedbackComposer (app/feedback); this is its GTK view. Main thread only.
#include "app/feedback/FeedbackIntent.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace FeedbackView {

// A fresh composer on `intent`. `screenshot` is the encoded picture of the
// window the person came from (none hides the snapshot row). Close and Done
// call `onClose`; without one they close the widget's toplevel window. The
// widget asks for 460 × 580 and needs at least 460 × 560.
GtkWidget *create(FeedbackIntent intent, std::optional<std::string> screenshot,
                  std::function<void()> onClose = {});

} // namespace FeedbackView
