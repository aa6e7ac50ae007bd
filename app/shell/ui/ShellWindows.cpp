#include "app/shell/ui/ShellWindows.h"

#include "app/menus/docmenu/ui/DocMenuGtk.h"
#include "app/menus/opening/OpenViewVerbs.h"
#include "app/menus/printing/PrintCommands.h"
#include "app/menus/printing/ui/QmrPrintOperation.h"
#include "app/review/tools/SignatureVaultBridge.h"
#include "app/review/ui/ReviewWindows.h"
#include "app/settings/panel/ui/GtkPanelWindow.h"
#include "app/shell/ShellPanels.h"
#include "app/shell/ui/SharePopover.h"

namespace shell_ui {

void installWindows() {
    review_ui::installReviewWindows();
    // The saved signatures in the desktop's secret store.
    SignatureVaultBridge::install();
    PrintCommands::install();
    print_ui::installPrinting();
    OpenViewVerbs::install();
    docmenu_ui::installHooks();
    share_ui::installSharePopover();
    // Settings, Help, About and the other panels.
    shellPanelHost().makeWindow = GtkPanelWindow::make;
}

} // namespace shell_ui
