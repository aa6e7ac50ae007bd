// The review window's file choosers: PDFs to add, a name for a PDF about to
// be written, a destination folder; and showing files in the file manager.
// The desktop's panels come from the host; a panel is modal on the window's
// host window when the window has one, else application-modal.
#include "app/review/core/ReviewWC.h"
#include "app/signing/QmrSignedName.h"
#include "platform/FilePanels.h"
#include "platform/SystemLog.h"
#include "platform/Workspace.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

const std::vector<std::string> kPdfOnly{"pdf"};

// The panels' parent: the top-level window that shows this tab now.
platform::WindowId parentOf(const ReviewWC &wc) {
    return wc.window() ? wc.window()->hostWindow() : 0;
}

// The folder a test launch gives for every folder prompt; none when the
// launch gives none or what it gives is not a folder (logged).
std::optional<std::string> testLaunchFolder() {
    const char *test = std::getenv("QMR_TEST");
    const char *dir = std::getenv("QMR_TEST_DIR");
    if (!test || std::strcmp(test, "1") != 0 || !dir || !*dir)
        return std::nullopt;
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) {
        platform::SystemLog::write(std::string("[qmr] QMR_TEST_DIR answered the folder prompt: ") +
                                   dir);
        return std::string(dir);
    }
    platform::SystemLog::write(
        std::string("[qmr] QMR_TEST_DIR is not an existing directory, using the real panel: ") +
        dir);
    return std::nullopt;
}

} // namespace

void ReviewWC::pickPDFs(const std::string &prompt,
                        std::function<void(std::vector<std::string>)> done) {
    auto panels = reviewWCHost().filePanels;
    if (!panels) {
        done({});
        return;
    }
    platform::OpenPanelRequest request;
    request.prompt = prompt;
    request.multiple = true;
    request.extensions = kPdfOnly;
    panels->open(request, parentOf(*this), std::move(done));
}

void ReviewWC::savePanelPDF(const std::string &suggested,
                            std::function<void(std::optional<std::string>)> done) {
    auto panels = reviewWCHost().filePanels;
    if (!panels) {
        done(std::nullopt);
        return;
    }
    platform::SavePanelRequest request;
    request.suggestedName = suggested;
    request.extensions = kPdfOnly;
    request.canCreateFolders = true;
    request.startFolder =
        QmrSignedName::saveFolder(sourcePaths.empty() ? std::string() : sourcePaths.front());
    panels->save(request, parentOf(*this), std::move(done));
}

void ReviewWC::chooseDir(const std::string &prompt,
                         std::function<void(std::optional<std::string>)> done,
                         const std::optional<std::string> &startFolder) {
    if (auto folder = testLaunchFolder()) {
        done(std::move(folder));
        return;
    }
    auto panels = reviewWCHost().filePanels;
    if (!panels) {
        done(std::nullopt);
        return;
    }
    platform::OpenPanelRequest request;
    request.prompt = prompt;
    request.chooseFolders = true;
    request.startFolder = startFolder;
    panels->open(request, parentOf(*this),
                 [done = std::move(done)](std::vector<std::string> paths) {
                     if (paths.empty())
                         done(std::nullopt);
                     else
                         done(std::move(paths.front()));
                 });
}

void ReviewWC::reveal(const std::vector<std::string> &paths,
                      std::weak_ptr<platform::WebView> page) {
    if (paths.empty())
        return;
    const bool tell = !page.expired();
    const std::string name = std::filesystem::path(paths.front()).filename().string();
    const std::string notShown = "No file manager on this computer could show \u201c" +
                                 (name.empty() ? paths.front() : name) + "\u201d";
    auto workspace = reviewWCHost().workspace;
    if (!workspace) {
        if (tell)
            readerToast(page, notShown);
        return;
    }
    if (!tell) {
        workspace->reveal(paths);
        return;
    }
    workspace->reveal(paths, [page, notShown](bool shown) {
        if (!shown)
            readerToast(page, notShown);
    });
}
