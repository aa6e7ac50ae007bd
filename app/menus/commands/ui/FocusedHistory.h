#pragma once
// The undo and redo a page did not take, handed to the focused widget of the
// active window: a web view runs its editing command, a text field or text
// view its own "text.undo" / "text.redo". Main thread.
namespace commands_ui {

// Sets ViewCommands' fallback to the above, and has the menu bar revalidate
// when a page says which View and Go functions it defines. Once at start-up.
void install();

// The step for the focused widget now; false when nothing has focus.
bool focusedHistory(bool redo);

} // namespace commands_ui
