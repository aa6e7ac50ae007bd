/*
 * Builds the open-with entries for a document and carries out the chosen one. Both list builders
 * take their applications from QmrOpenWith::choices and encode each as a command plus path;
 * openInApp and revealPath then pass the work to the desktop interfaces they are given.
 */
#include "app/menus/docmenu/OpenWithMenu.h"

#include "app/menus/docmenu/QmrOpenWith.h"
#include "platform/DefaultApps.h"
#include "platform/Workspace.h"

namespace OpenWithMenu {

namespace {

const char* const kShowInFileManager = "Show in File Manager";
const char* const kNoApp = "No App Can Open This";

DocMenuItem appItem(const QmrOpenWith::Choice& choice, const std::string& path, const std::string& title) {
    DocMenuItem item;
    item.title = title;
    // The desktop file travels inside the command: "viewer.desktop" gives
    // "openapp:viewer.desktop".
    item.cmd = "openapp:" + choice.app.file;
    item.path = path;
    item.icon = choice.app.file;
    return item;
}

} // namespace

std::vector<DocMenuItem> openAppsMenu(platform::DefaultApps& desktop, const std::string& path) {
    std::vector<DocMenuItem> out;
    for (const auto& choice : QmrOpenWith::choices(desktop, path)) {
        DocMenuItem item = appItem(choice, path, "Open in " + choice.label + (choice.isDefault ? "  (default)" : ""));
        // Items here carry no icon, unlike those of openWithSubmenu.
        item.icon.clear();
        out.push_back(std::move(item));
    }
    out.push_back(DocMenuItem::separator());
    DocMenuItem reveal;
    reveal.title = kShowInFileManager;
    reveal.cmd = "reveal";
    reveal.path = path;
    out.push_back(std::move(reveal));
    return out;
}

std::vector<DocMenuItem> openWithSubmenu(platform::DefaultApps& desktop, const std::string& path) {
    std::vector<DocMenuItem> out;
    for (const auto& choice : QmrOpenWith::choices(desktop, path))
        out.push_back(appItem(choice, path, choice.label + (choice.isDefault ? " (default)" : "")));
    // With no choices, one disabled item explains why, so the submenu is never empty.
    if (out.empty()) {
        DocMenuItem none;
        none.title = kNoApp;
        none.enabled = false;
        none.reason = "No application on this computer declares that it opens this kind of file.";
        out.push_back(std::move(none));
    }
    return out;
}

bool openInApp(platform::DefaultApps& desktop, const std::vector<std::string>& payload,
               std::function<void(const std::string& why)> failed) {
    // The payload is exactly the document path, then the desktop file; another size or an empty
    // part returns false before any launch.
    if (payload.size() != 2 || payload[0].empty() || payload[1].empty())
        return false;
    desktop.launch(payload[1], {payload[0]}, [failed = std::move(failed)](std::optional<std::string> error) {
        if (error && failed)
            failed(*error);
    });
    // True only says the launch was requested; an error reaches the caller through `failed`, if
    // one was given.
    return true;
}

void revealPath(platform::Workspace& workspace, const std::string& path) {
    if (!path.empty())
        workspace.reveal({path});
}

} // namespace OpenWithMenu
