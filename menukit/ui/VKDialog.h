#pragma once
// The kit's blocking dialog: shows a dialog card over a parent window (or
// over the screen), runs a modal loop until the card answers, takes the
// dialog down, gives key status back to the parent and returns the answer.
// While it runs every other window of the application is blocked, and
// main-queue work keeps running. Main thread only.
#include "menukit/VKDialogContent.h"
#include "menukit/VKMenuStyle.h"

#include <gtk/gtk.h>

#include <functional>

namespace VKDialog {

// Without a parent the application's key window, when one of its windows is
// key, is the parent, so that the dialog sits over the window in use; only
// when none is key does it sit over the screen. The colour scheme comes from
// the parent's appearance, or the application's when there is no parent. A
// parent that closes during the run ends it with canceled.
VKDialogResult runModal(const VKDialogContent& content,
                        const VKMenuStyle& style = VKMenuStyle::drovix(),
                        GtkWindow* parent = nullptr);

// Called on the main thread once the dialog's panel is on screen, with the
// panel; tests use it to act on the running dialog.
void setShownHook(std::function<void(GtkWindow* panel)> hook);

} // namespace VKDialog
