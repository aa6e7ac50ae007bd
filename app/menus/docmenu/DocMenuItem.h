#pragma once
// A menu as plain data: what the tab menu, the reader's open-with pop-up and
// the menu bar's document submenus show. A ui adapter turns a list of items
// into the toolkit's menu model; choosing a command item hands its `cmd` and
// `path` back to the core (QmrDocMenu::run).
//
// No item is a silent no-op: a command that cannot act here is shown
// disabled, with the reason as its tooltip.
#include <string>
#include <vector>

struct DocMenuItem {
    enum class Kind { command, header, separator, submenu };
    Kind kind = Kind::command;
    std::string title;
    std::string cmd;    // the command id ("reveal", "openapp:<desktop file>", ...)
    std::string path;   // the document it acts on
    std::string accel;  // accelerator in the toolkit's spelling ("<Control>d"); empty for none
    std::string icon;   // a file whose icon the item shows (the document, a desktop file)
    bool enabled = true;
    std::string reason; // why a disabled item is disabled
    std::vector<DocMenuItem> submenu;

    static DocMenuItem separator() { return {Kind::separator}; }
};
