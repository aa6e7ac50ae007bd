// quillmar-finder: the file manager's "Open in Quillmar" and "Share with
// Quillmar" actions. It hands the selected items to Quillmar and exits.
#include "finder/QuillmarFinderSync.h"
#include "finder/SystemWorkspace.h"

#include <iostream>

namespace fs = std::filesystem;

namespace {

constexpr const char *kUsage = "usage: quillmar-finder open|share [--] PATH...\n";

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || (args[0] != "open" && args[0] != "share")) {
        std::cerr << kUsage;
        return 2;
    }
    const bool share = args[0] == "share";
    std::vector<std::string> selection;
    for (size_t i = 1; i < args.size(); ++i) {
        if (i == 1 && args[i] == "--")
            continue;
        // Relative paths mean the caller's working folder, which the application
        // does not share.
        std::error_code ec;
        fs::path absolute = fs::absolute(args[i], ec);
        selection.push_back(ec ? args[i] : absolute.string());
    }
    if (selection.empty()) {
        std::cerr << kUsage;
        return 2;
    }

    SystemWorkspace workspace;
    QuillmarFinderSync finder(workspace, QuillmarFinderSync::locateApplication());
    auto failed = share ? finder.shareWithQuillmar(selection) : finder.openInQuillmar(selection);
    if (failed) {
        std::cerr << (share ? "quillmar-finder: nothing was shared: "
                            : "quillmar-finder: could not hand the selection to Quillmar: ")
                  << *failed << "\n";
        return 1;
    }
    return 0;
}
