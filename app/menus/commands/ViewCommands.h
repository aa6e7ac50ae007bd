#pragma once
// The View, Edit history and Go commands of the menu bar, and the window
// commands that gather tabs and switch automatic refresh. View commands
// address the front window (the key one, else the main one, else the last
// shown), Go commands and undo the key window; each sends its page one short
// script and waits for nothing, except undo and redo, which ask the reader
// first and otherwise pass the step to the focused widget. A command whose
// page function the addressed page lacks (PageFunctions) sends nothing.
// Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AppServices;

namespace ViewCommands {

// Runs `action` for the menu bar; false when it is not one of these.
bool run(AppServices &app, const std::string &action, const std::string &payload);

// The review page's thumbnail width changed by `delta` pixels (kept between
// 120 and 380, from 180 when unset).
std::string sizeStepScript(int delta);
// The script a View or Go command sends the page, a reader's or another;
// none when the command addresses no such page. `payload` is the Sort By
// key ("name" when empty).
std::optional<std::string> pageScript(const std::string& action, bool isReader, const std::string& payload);
// The undo or redo question put to a reader: true when the page took the step.
std::string historyScript(bool redo);

// Hands an undo or redo the page did not take to the focused widget (the
// toolkit's side sets it; without it the step is dropped).
void setFocusedHistory(std::function<void(bool redo)> handler);

// Second keys of this desktop beside the menu's own, as accelerator strings.
struct SecondKey {
    std::string action;
    std::string accel;
};
const std::vector<SecondKey>& secondKeys();

} // namespace ViewCommands
