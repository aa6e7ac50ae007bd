/*
 * Hands the host's optional intent to the sheet runner as a reader function, so a later map reads
 * the value held then; a dismissal clears it.
 */
#include "app/feedback/ui/FeedbackSheetItemPresenter.h"

FeedbackSheetItemPresenter::FeedbackSheetItemPresenter(GtkWidget *host)
    : runner_(host, [this] {
          item_ = std::nullopt;
          if (onItemChanged)
              onItemChanged(std::nullopt);
      }) {
    runner_.run([this] { return item_; });
}

void FeedbackSheetItemPresenter::setItem(std::optional<FeedbackIntent> item) {
    if (item == item_)
        return;
    item_ = item;
    runner_.run([this] { return item_; });
}
