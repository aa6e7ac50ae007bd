#pragma once
// The document menu of a tab: a block of commands for the document the tab
// shows (its name, editing, "Open in <application>", Open With, the file
// manager's commands, file commands, Compress PDF, Print), followed by the
// tab's own "Move Tab to New Window" and "Close Tab". The menu is plain data
// (DocMenuItem); a ui adapter shows it as the tab bar's context menu and hands
// the chosen command back to `run`, the one dispatcher of document commands.
//
// Every command item either acts or is disabled with its reason; a command
// chosen after its file went away sounds the beep and does nothing.
//
// Main thread only.
#include "app/menus/docmenu/DocMenuItem.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ReviewWC;

class QmrDocMenu {
public:
    // The payload of a command item: what to do, to which document, for which
    // window (absent for items built without one).
    struct Cmd {
        std::string cmd;
        std::string path;
        std::weak_ptr<ReviewWC> wc;
    };

    // What the commands reach beyond the review windows' hosts (the desktop's
    // applications, the file manager and notices). The ui adapter installs
    // the toolkit's; without one the command's item is disabled with its
    // reason, or (the beep) nothing sounds.
    struct Hooks {
        std::function<void()> beep;
        std::function<bool(const std::string& text)> copyText;
        std::function<bool(const std::string& path)> copyFile;
        // Shows the reader's open-with pop-up at the pointer over the window.
        std::function<void(ReviewWC&, std::vector<DocMenuItem>)> popUp;
        // The editor's commands (the edit items stay disabled without them).
        std::function<void(ReviewWC&)> enterEditor;
        std::function<void(ReviewWC&)> exitEditor;
        std::function<void(ReviewWC&)> saveEditor;
        std::function<void(ReviewWC&)> saveEditorCopy;
        // Shares the reader's document online (the item stays disabled without it).
        std::function<void(ReviewWC&)> shareOnline;
    };

    static QmrDocMenu& shared();
    Hooks hooks;

    // The document block for a path, in display order; `header` puts the file
    // name first. `wc` may be null (items that need a window are then left
    // out). Empty when no file exists at the path or it is a folder.
    std::vector<DocMenuItem> items(const ReviewWC* wc, const std::string& path, bool header) const;

    // The whole tab menu of a window: its document's block, then the tab's
    // own items.
    std::vector<DocMenuItem> tabMenu(const ReviewWC& wc) const;

    // Performs a command. Returns at once; what the desktop does later
    // (an application starting, the file manager answering) is reported by
    // a notice when it fails.
    void run(const Cmd& cmd);

    // The reader's open-with pop-up for a path (the "openmenu" command). A
    // file that is not a document (a launcher, a program) gets no menu: the
    // page's toast names it. Its items, like the Open With submenu's, are
    // refused the same way when run.
    void openAppsMenu(ReviewWC& wc, const std::string& path);

    // Asks the file manager for the file's properties window; a notice says
    // so when no file manager answers.
    void getInfo(const std::string& path);

    // Asks for a new name over the window (the kit's question, the current
    // name filled in) and sends it as the reader's own rename of its title:
    // the reader's rules for the name and its extension, a file never
    // replaced, the reader reloaded at the new path or told it failed. A
    // cancelled question, or a tab that left the document meanwhile, renames
    // nothing.
    void rename(ReviewWC& wc, const std::string& path);
};
