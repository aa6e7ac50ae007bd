#pragma once
// The commands a panel page sends as "qeliz://<host>?<query>" navigations.
// The panel cancels every such navigation and hands it here. Main thread.
//
// Refused without any effect: an unknown host or none, a command missing a
// required item ("openagreement" also an empty or malformed id), a command
// that needs the application delegate when it is gone, and a "setcfg" whose
// key the page does not offer or whose value that key does not take (the
// reader log names the key, never the value).
#include <string>

class PanelCommands;
class PanelWC;

namespace PanelAction {

// Runs the command of `url` (a "qeliz" address). `panel` is the panel that
// sent it ("closepanel" closes it, "fdaopen" watches it); may be null.
void dispatch(const std::string &url, PanelCommands &commands, PanelWC *panel);

// The hosts this router runs, for tests and page scans.
const char *const *hosts(); // null-terminated

// An agreement id a page may pass: 1 to 128 of A-Z, a-z, 0-9, "_" and "-".
bool isAgreementId(const std::string &id);

} // namespace PanelAction
