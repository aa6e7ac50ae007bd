/*
 * Sorts a file-manager selection into folders and documents and passes each group on through the
 * workspace, with the request link as the fallback for documents. Opening and sharing both go
 * through launch, which builds that link and opens it. Along the whole chain an empty optional
 * means success and a string is the reason for a failure. The workspace calls only start work, so
 * success means a hand-off began, not that the application finished it.
 */
#include "finder/QuillmarFinderSync.h"

#include "app/permissions/model/QmrFinderRequest.h"
#include "platform/Bundle.h"
#include "platform/SystemLog.h"

#include <algorithm>
#include <unistd.h>

namespace fs = std::filesystem;

QuillmarFinderSync::QuillmarFinderSync(FinderWorkspace &workspace, std::optional<fs::path> app)
    : workspace_(workspace), app_(std::move(app)) {}

std::optional<fs::path> QuillmarFinderSync::locateApplication() {
    fs::path self = platform::Bundle::executablePath();
    if (self.empty())
        return std::nullopt;
    fs::path app = self.parent_path() / "quillmar";
    std::error_code ec;
    // With the error_code overload a missing or unreadable path counts as "not found" instead of
    // throwing.
    if (!fs::is_regular_file(app, ec) || ::access(app.c_str(), X_OK) != 0)
        return std::nullopt;
    return app;
}

bool QuillmarFinderSync::isShareable(const std::string &path) {
    std::string ext = fs::path(path).extension().string();
    // Taking each character as unsigned char keeps tolower defined for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".pdf";
}

std::optional<std::string> QuillmarFinderSync::launch(std::string_view action,
                                                      const std::vector<std::string> &paths) {
    auto link = QmrFinderRequest::makeLink(action, paths);
    // Having no link counts as success, so openInQuillmar may pass an empty folder list.
    if (!link)
        return std::nullopt;
    auto failed = workspace_.openLink(*link);
    if (failed)
        platform::SystemLog::write("[qmr-finder] the Finder request link was not opened (" +
                                   *failed + ")");
    return failed;
}

std::optional<std::string>
QuillmarFinderSync::openInQuillmar(const std::vector<std::string> &selection) {
    std::vector<std::string> folders, documents;
    for (const std::string &item : selection) {
        // A path that cannot be examined yields false below and so travels as a document.
        std::error_code ec;
        (fs::is_directory(item, ec) ? folders : documents).push_back(item);
    }
    // A failure here is held, not returned, so the documents still get their turn; it is reported
    // ahead of any later one.
    auto foldersFailed = launch(QmrFinderRequest::kOpen, folders);
    if (documents.empty())
        return foldersFailed;
    if (!app_) {
        auto failed = launch(QmrFinderRequest::kOpen, documents);
        return foldersFailed ? foldersFailed : failed;
    }
    if (auto refused = workspace_.openDocuments(*app_, documents)) {
        platform::SystemLog::write("[qmr-finder] document open refused (" + *refused +
                                   "); falling back to the path handoff");
        auto failed = launch(QmrFinderRequest::kOpen, documents);
        return foldersFailed ? foldersFailed : failed;
    }
    return foldersFailed;
}

std::optional<std::string>
QuillmarFinderSync::shareWithQuillmar(const std::vector<std::string> &selection) {
    auto pdf = std::find_if(selection.begin(), selection.end(), isShareable);
    if (pdf == selection.end())
        return std::string("the selection holds no PDF");
    return launch(QmrFinderRequest::kShare, {*pdf});
}
