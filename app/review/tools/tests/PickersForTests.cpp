// Stand-ins for the review window's file pickers and reveal, for these tests
// only: they hand every request straight to the host's file panels and
// workspace (fakes here). The application links the real ones.
#include "app/review/core/ReviewWC.h"
#include "platform/FilePanels.h"
#include "platform/Workspace.h"

namespace {
// Modal on the tab's host window when it has one, as the real panels are.
platform::WindowId parentOf(const ReviewWC &wc) {
    return wc.window() ? wc.window()->hostWindow() : 0;
}
} // namespace

void ReviewWC::pickPDFs(const std::string &prompt,
                        std::function<void(std::vector<std::string>)> done) {
    auto panels = reviewWCHost().filePanels;
    if (!panels)
        return done({});
    platform::OpenPanelRequest request;
    request.prompt = prompt;
    request.multiple = true;
    request.extensions = {"pdf"};
    panels->open(request, parentOf(*this),
                 [done](std::vector<std::string> paths) { done(std::move(paths)); });
}

void ReviewWC::savePanelPDF(const std::string &suggested,
                            std::function<void(std::optional<std::string>)> done) {
    auto panels = reviewWCHost().filePanels;
    if (!panels)
        return done(std::nullopt);
    platform::SavePanelRequest request;
    request.suggestedName = suggested;
    request.extensions = {"pdf"};
    panels->save(request, parentOf(*this),
                 [done](std::optional<std::string> path) { done(std::move(path)); });
}

void ReviewWC::chooseDir(const std::string &prompt,
                         std::function<void(std::optional<std::string>)> done) {
    auto panels = reviewWCHost().filePanels;
    if (!panels)
        return done(std::nullopt);
    platform::OpenPanelRequest request;
    request.prompt = prompt;
    request.chooseFolders = true;
    panels->open(request, parentOf(*this), [done](std::vector<std::string> paths) {
        done(paths.empty() ? std::nullopt : std::optional<std::string>(paths.front()));
    });
}

void ReviewWC::reveal(const std::vector<std::string> &paths) {
    if (auto workspace = reviewWCHost().workspace)
        workspace->reveal(paths);
}
