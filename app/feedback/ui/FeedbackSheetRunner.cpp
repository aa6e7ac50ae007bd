/*
 * Keeps one sheet in step with a value read through wanted_. run() and the host's map signal both
 * lead to start(), which reads the value, takes a snapshot when the kit asks for one and passes
 * the intent to show(), which closes or opens the sheet. generation_ rises with each new run,
 * unmap or loss of the host, and sheetId_ ties a closed callback to its own sheet.
 */
#include "app/feedback/ui/FeedbackSheetRunner.h"

#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/ui/FeedbackSheet.h"

FeedbackSheetRunner::FeedbackSheetRunner(GtkWidget *host, std::function<void()> dismissed)
    : host_(host), dismissed_(std::move(dismissed)),
      self_(std::make_shared<FeedbackSheetRunner *>(this)) {
    g_signal_connect(host_, "map", G_CALLBACK(hostMapped), this);
    g_signal_connect(host_, "unmap", G_CALLBACK(hostUnmapped), this);
    g_object_weak_ref(G_OBJECT(host_), hostGone, this);
}

FeedbackSheetRunner::~FeedbackSheetRunner() {
    // Expired first, so neither a late snapshot nor the closed callback of the sheet closed below
    // reaches this object.
    self_.reset();
    // When the widget died first, hostGone() has nulled host_, and there is nothing left to
    // disconnect.
    if (host_) {
        g_signal_handlers_disconnect_by_data(host_, this);
        g_object_weak_unref(G_OBJECT(host_), hostGone, this);
    }
    if (sheet_)
        FeedbackSheet::close(sheet_);
}

void FeedbackSheetRunner::hostMapped(GtkWidget *, gpointer self) {
    static_cast<FeedbackSheetRunner *>(self)->start();
}

void FeedbackSheetRunner::hostUnmapped(GtkWidget *, gpointer self) {
    // A run in flight ends with its host's appearance.
    ++static_cast<FeedbackSheetRunner *>(self)->generation_;
}

void FeedbackSheetRunner::hostGone(gpointer self, GObject *) {
    auto *runner = static_cast<FeedbackSheetRunner *>(self);
    runner->host_ = nullptr;
    ++runner->generation_;
}

void FeedbackSheetRunner::run(std::function<std::optional<FeedbackIntent>()> wanted) {
    wanted_ = std::move(wanted);
    if (host_ && gtk_widget_get_mapped(host_))
        start();
    else
        ++generation_; // the host shows it when it appears
}

void FeedbackSheetRunner::start() {
    const unsigned long long generation = ++generation_;
    std::optional<FeedbackIntent> intent = wanted_ ? wanted_() : std::nullopt;
    if (!intent || !Feedback::capturesSnapshot())
        return show(intent);
    std::weak_ptr<FeedbackSheetRunner *> weak = self_;
    FeedbackSheet::takeSnapshot([weak, generation, intent](std::optional<std::string> bytes) {
        auto self = weak.lock();
        // If a snapshot starts at generation 4 and the host unmaps, the counter is 5 when the
        // bytes arrive and they are dropped.
        if (!self || (*self)->generation_ != generation)
            return; // overtaken: the newest run decides
        (*self)->snapshot_ = std::move(bytes);
        (*self)->show(intent);
    });
}

void FeedbackSheetRunner::show(std::optional<FeedbackIntent> intent) {
    if (shown_ == intent && (sheet_ || !intent))
        return;
    if (sheet_) {
        // Closed for the host's new value, not by the person: no dismissal.
        GtkWindow *old = sheet_;
        // Cleared before closing, so the closed callback sees no sheet and leaves dismissed_
        // uncalled; if it runs after a new sheet is up, the sheetId_ check stops it.
        sheet_ = nullptr;
        shown_ = std::nullopt;
        FeedbackSheet::close(old);
    }
    shown_ = intent;
    if (!intent || !host_)
        return;
    const unsigned long long sheetId = ++sheetId_;
    std::weak_ptr<FeedbackSheetRunner *> weak = self_;
    sheet_ = FeedbackSheet::present(host_, *intent, snapshot_, [weak, sheetId] {
        auto self = weak.lock();
        if (!self || (*self)->sheetId_ != sheetId || !(*self)->sheet_)
            return; // a sheet this runner closed itself
        (*self)->sheet_ = nullptr;
        (*self)->shown_ = std::nullopt;
        if ((*self)->dismissed_)
            (*self)->dismissed_();
    });
}
