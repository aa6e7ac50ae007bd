// The shell's document sets, hand-offs and web tabs: each goes to its owner
// over the routes' host and this object, which both live for the process.
#include "app/menus/opening/DocumentSets.h"
#include "app/shell/ShellOpenDestinations.h"

void ShellOpenDestinations::openDocumentSet(const std::vector<std::string>& paths) {
    DocumentSets(host_, *this).routeDocumentSet(paths);
}

bool ShellOpenDestinations::handleFinderExtensionURL(const std::string& url) {
    return Handoffs(host_, *this, handoffServices_).handleFinderExtensionURL(url);
}

void ShellOpenDestinations::openInDefaultApp(const std::string& path) {
    Handoffs(host_, *this, handoffServices_).openInDefaultApp(path);
}

void ShellOpenDestinations::openWebTab(const std::string& path) {
    Handoffs(host_, *this, handoffServices_).openWebTab(path);
}
