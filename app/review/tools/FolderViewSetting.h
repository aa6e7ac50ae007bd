#pragma once
// How folder pages lay out their documents: the "folder_view" setting of the
// configuration document, set from a folder page ("setview").
#include <string>

namespace FolderViewSetting {

// Whether `mode` is one of "grid", "list", "column" and "filmstrip" (exact,
// letter case included).
bool accepts(const std::string& mode);

// Stores the "mode" item of a "setview" command as "folder_view". A command
// without a mode, or with one that is not accepted, changes nothing. Open
// windows are not told.
void store(const std::string& url);

} // namespace FolderViewSetting
