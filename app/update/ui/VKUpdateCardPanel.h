#pragma once
// The ready card on the desktop: a libadwaita window of real GTK controls
// (icon, title, notes, "See what's new", the silent checkbox, "Later" and
// "Update Now") styled by CSS, marked as the update card's window so the
// in-use test never counts it.
//
// With a host (the front visible document window with no dialog up) the
// card is modal and transient for it, placed over it by the kit's dialog
// placement and given the keyboard; it follows the host when that moves and
// goes away with it. Without a host it is placed alone in the middle of the
// screen area and not given the keyboard. Keys: Return is "Update Now";
// Escape is "Later", or on a critical card (which has no "Later") closes
// it; Ctrl+W and the window commands' Close close it. Main thread only.
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace VKUpdateCardPanel {

// The desktop half of VKUpdateExperience::presentCard: asks the card rules
// (VKUpdateCard.h) and, when they grant a card, shows it.
void present(const std::string &version, bool devPreview, bool relaunchOnly);

// The card's window while one shows, and the window it is attached to;
// null otherwise.
GtkWindow *window();
GtkWindow *host();

// How "See what's new" opens an address; the default hands it to the
// desktop's browser. Tests replace it; an empty function restores it.
void setLinkOpener(std::function<void(const std::string &address)> opener);

} // namespace VKUpdateCardPanel
