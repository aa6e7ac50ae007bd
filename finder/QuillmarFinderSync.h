#pragma once
// The file-manager hand-off: given the items selected in the file manager, opens
// them in Quillmar or hands the first PDF among them to Quillmar for sharing. It
// never reads or changes the items themselves.
//
// Documents go to the application through the workspace (its single-instance
// open). Folders, shares, and documents when the application was not found or
// its open was refused go through the Finder request link (QmrFinderRequest).
#include "finder/FinderWorkspace.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QuillmarFinderSync {
public:
    // `app`: the application's executable, or nothing when it was not found
    // (then documents travel in the link as well).
    QuillmarFinderSync(FinderWorkspace &workspace, std::optional<std::filesystem::path> app);

    // The application's executable beside this program's own ("quillmar" in the
    // same bin/ folder) when it exists and may be run; nothing otherwise.
    static std::optional<std::filesystem::path> locateApplication();

    // Folders (items that are folders on disk) go in one "open" link; documents,
    // in selection order, to the application. Nothing when every hand-off was
    // started, else why one could not be.
    std::optional<std::string> openInQuillmar(const std::vector<std::string> &selection);

    // The first item whose extension is "pdf" in any letter case goes, alone, in
    // a "share" link. Nothing when it was handed over, else why not (also when
    // the selection holds no PDF).
    std::optional<std::string> shareWithQuillmar(const std::vector<std::string> &selection);

    static bool isShareable(const std::string &path);

private:
    // Builds the Finder request link for `paths` and opens it; does nothing for
    // an empty list.
    std::optional<std::string> launch(std::string_view action,
                                      const std::vector<std::string> &paths);

    FinderWorkspace &workspace_;
    std::optional<std::filesystem::path> app_;
};
