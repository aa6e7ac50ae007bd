// The updater's two dialogs in the kit's style.
#include "app/notices/QMMenuKit.h"
#include "app/update/VKUpdate.h"

void QMMenuKit::installUpdaterDialogs() {
    VKUpdate::presentNotice = [](const std::string& title, const std::string& message) {
        notice(title, message);
    };
    VKUpdate::presentConfirm = [](const std::string& title, const std::string& message,
                                  const std::string& confirmTitle, const std::string& cancelTitle) {
        VKDialogContent content(title, message, confirmTitle, cancelTitle);
        // The check stops waiting for the answer after confirmWait; the box
        // goes with it, so that a late yes is never taken for one.
        content.closesAfter = VKUpdate::confirmWait;
        if (!runModal) return false;
        return runModal(content, style(), nullptr).kind == VKDialogResult::Kind::confirmed;
    };
}
