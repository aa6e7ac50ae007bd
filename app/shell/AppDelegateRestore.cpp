// Restore Previous Version: the page's "Previous versions" menu asks for the
// earlier copies, and the one chosen is put back after a confirmation.
#include "app/menus/tools/VersionRestore.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "platform/ScriptValue.h"
#include "platform/web/WebView.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace fs = std::filesystem;

// Offers the earlier copies of a window's first source path and puts a chosen one back. The work
// is in two halves: restorePreviousVersion sends each copy's title and snap value to the page, and
// restoreVersionPick takes a document path and a snap value and does the restore. Nothing is
// stored here between the two, so those strings carry the whole choice.
void AppDelegate::restorePreviousVersion(ReviewWC& window) {
    if (window.sourcePaths.empty() || !window.web) return;
    const std::string doc = window.sourcePaths.front();
    auto offers = VersionRestore::offers(doc);
    if (offers.empty()) {
        services_->showNotice(VersionRestore::kNothingTitle, VersionRestore::nothingBody(doc), "versions");
        return;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& offer : offers) list.push_back({{"title", offer.title}, {"snap", offer.snap}});
    window.web->evaluateJavaScript("if(window.qmrShowVersions){try{qmrShowVersions(" + platform::scriptValue(list) +
                                   ")}catch(e){}}");
}

void AppDelegate::restoreVersionPick(const std::string& doc, const std::string& snap) {
    const std::string name = fs::path(doc).filename().string();
    if (!QMMenuKit::confirm("Restore this version?",
                            "This replaces \u201c" + name +
                                "\u201d on disk with the selected earlier copy. The current version is banked "
                                "first, so you can switch back to it.",
                            "Restore", "Cancel", false, true))
        return;
    auto result = VersionRestore::restore(doc, snap);
    // A failed restore returns here, so no reader is refreshed.
    if (!result.ok) {
        services_->showNotice(VersionRestore::kFailedTitle, result.error, "versions");
        return;
    }
    // More than one reader can show the same document, so the loop does not stop at the first
    // match. The path must equal `doc` exactly and be the window's first source.
    for (const auto& wc : windows)
        if (wc && wc->isReader && !wc->sourcePaths.empty() && wc->sourcePaths.front() == doc)
            wc->refreshReaderPreservingView("restore");
}
