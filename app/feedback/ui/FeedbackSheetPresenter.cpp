/*
 * Turns the host's boolean into an optional intent for the sheet runner, which keeps the reader
 * function and calls it again on a later map; a dismissal resets the boolean before the host is
 * told.
 */
#include "app/feedback/ui/FeedbackSheetPresenter.h"

FeedbackSheetPresenter::FeedbackSheetPresenter(GtkWidget *host, FeedbackIntent intent)
    : intent_(intent), runner_(host, [this] {
          presented_ = false;
          if (onPresentedChanged)
              onPresentedChanged(false);
      }) {
    runner_.run([this]() -> std::optional<FeedbackIntent> {
        if (presented_)
            return intent_;
        return std::nullopt;
    });
}

void FeedbackSheetPresenter::setPresented(bool presented) {
    if (presented == presented_)
        return;
    presented_ = presented;
    runner_.run([this]() -> std::optional<FeedbackIntent> {
        if (presented_)
            return intent_;
        return std::nullopt;
    });
}
