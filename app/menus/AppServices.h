#pragma once
// What the menus need of the application: its review windows, what a build
// and validation of the menus read, and the few application commands the
// menus' own commands end in. The application's delegate implements it and
// is handed in where the menu bar, the status item and the menu commands are
// set up; tests implement it with a fake over their own windows. Main thread.
#include "app/menus/menubar/MainMenu.h"
#include "app/menus/menubar/MenuValidation.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ReviewWC;

class AppServices {
public:
    virtual ~AppServices() = default;

    // The open review windows, oldest first.
    virtual const std::vector<std::shared_ptr<ReviewWC>> &reviewWindows() const = 0;
    // The key review window: the key tab's, else the main tab's; none.
    virtual std::shared_ptr<ReviewWC> keyReviewWC() const = 0;
    // The status item's window items and the View commands address this one:
    // the key review window, else the last shown one.
    virtual std::shared_ptr<ReviewWC> frontReviewWC() const = 0;
    // The front review window's document when it is an existing file.
    virtual std::optional<std::string> frontDocPath() const = 0;
    // The window's tab exists and is neither hidden nor minimized.
    static bool isShown(const ReviewWC &window);

    // What a build of the menus reads.
    virtual menubar::MenuInputs menuInputs() const = 0;
    // What validation reads about the windows, the closed tabs, the account
    // and the pins.
    virtual menubar::MenuState menuState() const = 0;
    // Runs a command of the menus with the item's payload; false for a
    // command nothing runs.
    virtual bool runMenuCommand(const std::string &action,
                                const std::optional<std::string> &payload) = 0;
    // The applications that open `path`, the desktop's default first.
    virtual std::vector<menubar::OpenWithChoice> openWithChoices(const std::string &path) const = 0;

    // Stores one changed setting and carries its effect to the running
    // application (the menu is rebuilt too).
    virtual void applyConfig(const std::string &key, const std::string &value) = 0;
    // Rebuilds the menu bar so it shows the settings as they are now.
    virtual void rebuildMenu() = 0;
    // A notice to the person; `id` names it (empty: none).
    virtual void showNotice(const std::string &title, const std::string &body,
                            const std::string &id) = 0;
    // Opens the documents as one review set, in `mode` when one is given.
    virtual void openReviewDirect(const std::vector<std::string> &paths,
                                  const std::optional<std::string> &mode) = 0;
    // The folder chooser of a review run in `mode`; the chosen folders are
    // reviewed, a cancelled chooser starts nothing.
    virtual void pick(const std::optional<std::string> &mode) = 0;
};
