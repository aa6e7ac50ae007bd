/*
 * Opens the composer at once or after an asynchronous snapshot, and remembers the one sheet until
 * its closed callback clears the pointer. Both callbacks reach the opener through a weak handle.
 */
#include "app/feedback/ui/FeedbackSheetOpener.h"

#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/ui/FeedbackSheet.h"

FeedbackSheetOpener::FeedbackSheetOpener(GtkWidget *host)
    : host_(host), self_(std::make_shared<FeedbackSheetOpener *>(this)) {}

FeedbackSheetOpener::~FeedbackSheetOpener() {
    // Released before the sheet is closed, so the closed callback finds an expired handle and does
    // not write to an object being destroyed.
    self_.reset();
    if (sheet_)
        FeedbackSheet::close(sheet_);
}

void FeedbackSheetOpener::open(FeedbackIntent intent) {
    if (!Feedback::capturesSnapshot())
        return present(intent);
    std::weak_ptr<FeedbackSheetOpener *> weak = self_;
    FeedbackSheet::takeSnapshot([weak, intent](std::optional<std::string> bytes) {
        auto self = weak.lock();
        if (!self)
            return;
        (*self)->snapshot_ = std::move(bytes);
        (*self)->present(intent);
    });
}

void FeedbackSheetOpener::present(FeedbackIntent intent) {
    // One sheet at a time: a second request while one is up only fronts it.
    if (sheet_) {
        gtk_window_present(sheet_);
        return;
    }
    std::weak_ptr<FeedbackSheetOpener *> weak = self_;
    sheet_ = FeedbackSheet::present(host_, intent, snapshot_, [weak] {
        if (auto self = weak.lock())
            (*self)->sheet_ = nullptr;
    });
}
