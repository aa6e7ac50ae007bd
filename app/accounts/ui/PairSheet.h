#pragma once
// The pair sheet on screen: the kit's modal dialog with the QR code of the
// pair URL and the grouped code, over a parent window. What it shows and
// decides is PairSheetModel's; this draws the code, runs the dialog and puts
// the grouped code on the clipboard for "Copy Code". Main thread only.
#include "app/accounts/qr/PairSheetModel.h"
#include "menukit/VKMenuStyle.h"

#include <gtk/gtk.h>

#include <functional>

namespace PairSheet {

// Opens the sheet over `parent` (null: the application's key window, or the
// screen) and returns once it is answered: counts the opening, takes or makes
// the pair code, publishes it to the beacon, and copies the grouped code when
// "Copy Code" was chosen. When no code could be saved the sheet says so and
// shows neither a code nor a QR picture.
void show(GtkWindow *parent = nullptr);

// The dialog the sheet shows for a model, its QR picture drawn (still
// renders use it too).
VKDialogContent content(const PairSheetModel &model);

// Makes PairSheetModel::show (the menu command) open this sheet, in the
// style `style` gives (the application's kit style); without one the kit's
// own.
void install(std::function<VKMenuStyle()> style = nullptr);

} // namespace PairSheet
