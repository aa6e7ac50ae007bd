#pragma once
// The desktop as the hand-off sees it: documents go to the application's own
// executable, whose single-instance open passes them to a running copy; links go
// to the freedesktop opener, which starts the "x-scheme-handler/qeliz" handler.
// Children run detached in a session of their own, with standard input from
// /dev/null, and are never waited for by the caller.
#include "finder/FinderWorkspace.h"

class SystemWorkspace final : public FinderWorkspace {
public:
    // `linkOpener`: a program name looked up in PATH, or a path.
    explicit SystemWorkspace(std::string linkOpener = "xdg-open");

    std::optional<std::string> openDocuments(const std::filesystem::path &app,
                                             const std::vector<std::string> &documents) override;
    std::optional<std::string> openLink(const std::string &link) override;

private:
    std::string linkOpener_;
};
