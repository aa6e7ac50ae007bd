#pragma once
// The pair sheet on screen: the kit's modal dialog with the QR code of the
// pair URL and the grouped code, over a parent window. What it shows and
// decides is PairSheetModel's; this draws the code, runs the dialog and puts
// the grouped code on the clipboard for "Copy Code". Called on the main thread.
#include "app/accounts/qr/PairSheetModel.h"
#include "menukit/VKMenuStyle.h"

#include <gtk/gtk.h>

#include <functional>

namespace PairSheet {

// Opens the sheet over `parent` (null: the application's key window, or the
// screen) and returns at once: takes or makes the pair code on a worker, so
// that a keyring asking for its password does not hold the application, then
// on the main thread counts the opening, publishes the code to the beacon and
// shows the sheet, copying the grouped code when "Copy Code" is chosen. When
// no code could be saved the sheet says so and shows neither a code nor a QR
// picture. A second call while the keyring is still asked does nothing.
void show(GtkWindow *parent = nullptr);
// The sheet of a model already opened, over `parent`, until it is answered.
void present(const PairSheetModel &model, GtkWindow *parent = nullptr);

// The dialog the sheet shows for a model, its QR picture drawn (still
// renders use it too).
VKDialogContent content(const PairSheetModel &model);

// Makes PairSheetModel::show (the menu command) open this sheet, in the
// style `style` gives (the application's kit style); without one the kit's
// own.
void install(std::function<VKMenuStyle()> style = nullptr);

} // namespace PairSheet
