#include "app/review/ui/ReviewWindows.h"

#include "app/review/core/ReaderWarmer.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/ui/ReviewDropView.h"
#include "platform/gtk/web/GtkTabGroup.h"
#include "platform/gtk/web/GtkWebView.h"

#include <memory>

namespace review_ui {

void installReviewWindows() {
    ReviewWCHost host = reviewWCHost();
    host.webViews = std::make_shared<platform::gtk::GtkWebViewFactory>();
    host.tabs = std::make_shared<platform::gtk::GtkTabGroupHost>();
    host.takeWarmSpare = [] { return ReaderWarmer::take(); };
    setReviewWCHost(std::move(host));
    installReviewContentViews();
}

} // namespace review_ui
