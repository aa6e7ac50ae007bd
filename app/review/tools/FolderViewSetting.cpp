/*
 * Picks the layout mode out of a page's command URL and tests it before the configuration is
 * touched, so a refused mode never reaches `updateConfig`.
 */
#include "app/review/tools/FolderViewSetting.h"

#include "app/support/ConfigDocument.h"
#include "app/support/GeneratedPages.h"

namespace FolderViewSetting {

bool accepts(const std::string& mode) {
    return mode == "grid" || mode == "list" || mode == "column" || mode == "filmstrip";
}

void store(const std::string& url) {
    auto mode = urlQuery(url, "mode");
    if (!mode || !accepts(*mode))
        return;
    updateConfig([&](ConfigDict& config) { config["folder_view"] = *mode; });
}

} // namespace FolderViewSetting
