#pragma once
// What the hand-off asks of the desktop: open documents with the application,
// and open a link with whatever handles its scheme. Both only start the work and
// return; neither waits for the application.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class FinderWorkspace {
public:
    virtual ~FinderWorkspace() = default;
    // Starts `app` with the documents. Nothing on success, else why it was refused.
    virtual std::optional<std::string> openDocuments(const std::filesystem::path &app,
                                                     const std::vector<std::string> &documents) = 0;
    // Hands the link to its scheme's handler. Nothing on success, else why not.
    virtual std::optional<std::string> openLink(const std::string &link) = 0;
};
