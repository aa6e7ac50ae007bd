// Sharing a file named by a page: the share popover over that page.
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/ShareMenu.h"

#include <filesystem>

void AppDelegate::shareFile(const std::string& path, platform::WebView& page) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        services_->beep();
        return;
    }
    const auto& present = ShareMenu::hooks().present;
    if (!present) return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    present(page, ShareMenu::choices(path, reviewWCHost().workspace, [weak] {
                if (auto self = weak.lock()) self->services().beep();
            }));
}
