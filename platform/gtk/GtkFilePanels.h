#pragma once
// The desktop's file choosers over GtkFileChooserNative: the desktop's own
// chooser through its portal where the desktop offers one, else GTK's
// chooser dialog. A panel with a parent is modal on it; one without is
// application-modal and runs a nested main loop until answered.
//
// `done` runs exactly once on the main thread: on the person's answer, when
// the parent window is destroyed or the chooser's dialog is destroyed (both
// cancel), never while the parent's chooser is still up.
#include "platform/FilePanels.h"

#include <gtk/gtk.h>

#include <functional>

namespace platform::gtk {

class GtkFilePanels final : public platform::FilePanels {
public:
    // Files are chosen with a filter on their extensions (any letter case).
    // Paths that have no local file (a remote location) are left out.
    void open(const OpenPanelRequest &request, WindowId parent, OpenDone done) override;
    // The chosen name gets the first extension when it has none of them and
    // that name is free; a name that is taken keeps the form the person
    // confirmed, so nothing is overwritten unasked.
    void save(const SavePanelRequest &request, WindowId parent, SaveDone done) override;

    // Tests: called with each chooser once shown, and the GTK dialog that
    // shows it (null when the desktop's portal shows it instead).
    static void setShownHook(std::function<void(GtkNativeDialog *chooser, GtkWindow *dialog)> hook);
};

} // namespace platform::gtk
