#pragma once
// The photo sort's page commands: "sort"/"cull" (the folder chooser of a
// photo sort run), "culvanemode" (the run again in the other mode),
// "culvaneapply" (rejected photos moved aside), "culvanecollect" (copies into
// an album, or out of it) and "culvanebake" (the person's configured bake
// command). The photo script (culvane_photo.py, run by
// EngineRunner::runCulvane) moves and copies; this side checks the command,
// builds the script's arguments and hands its answer to the page, and moves
// to the Trash the album copies the script names for removal. Both act only
// in the folder the tab shows and its own "Albums": a page that names any
// other folder is refused before the script runs. Main thread, except where
// said.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ReviewWC;

namespace PhotoSortCommands {

// The bake's answers, as the page gets them.
inline constexpr const char* kBakeOk = R"({"ok":true})";
inline constexpr const char* kBakeFailed = R"({"ok":false,"err":"The Dovrin bake reported an error."})";
inline constexpr const char* kBakeNotStarted = R"({"ok":false,"err":"Could not start the Dovrin bake."})";
inline constexpr const char* kNoBake = R"({"ok":false,"err":"No Dovrin bake is configured on this computer."})";

// The mode "culvanemode" runs again: "collect" without a "to" value, "sort"
// for "cull", else the value; none unless that is "sort" or "collect".
std::optional<std::string> modeTarget(std::string_view url);

// The refusal a page gets when its "dir" is not the folder the tab shows.
inline constexpr const char *kNotShownFolder =
    R"({"error":"Photos can be sorted only in the folder this page shows. Nothing was changed."})";

// The photo script's arguments for "culvaneapply" and "culvanecollect"; none
// when a required value is missing (the command is then ignored). "--dir" is
// the page's "dir" as sent: the handlers put the checked shown folder there.
std::optional<std::vector<std::string>> applyArguments(std::string_view url);
std::optional<std::vector<std::string>> collectArguments(std::string_view url);

// The folder a photo sort tab shows: the first of its source paths that is a
// folder, links and ".." resolved; none when there is none.
std::optional<std::filesystem::path> shownFolder(const std::vector<std::string> &sourcePaths);
// The shown folder when the page's "dir" names it (links and ".." resolved
// on both sides); none for any other folder, one inside it included.
std::optional<std::filesystem::path> checkedFolder(std::string_view url,
                                                   const std::vector<std::string> &sourcePaths);

// Moves to the Trash through `toTrash` the copies the script named for
// removal ({"copies": [{"name", "dev", "ino", "size"}, …]}) from `album`, which
// must be a real folder (no link) in the real "Albums" folder of the shown
// folder. Every copy is checked first: a plain file named plainly in `album`
// with the device, inode and size the script saw. One that is not refuses
// the whole request and nothing moves. Answers {"ok":true,"removed":n,
// "album":…} when all went, else {"error": sentence}. Never deletes a file:
// one that cannot go to the Trash stays. Blocking; any thread.
nlohmann::json trashCopies(const std::filesystem::path &album, const nlohmann::json &named,
                           const std::function<bool(const std::string &)> &toTrash);

// Whether the tab shows a photo sort run (its modes "single", "sort",
// "collect"): the only pages that may start the bake.
bool isPhotoSortTab(const ReviewWC& window);

// "~/.culvane/personal.json".
std::filesystem::path personalSettings();
// Its "bake_cmd" when the file is a regular file (not a link) owned by this
// user, writable by no one else, holding a JSON object whose "bake_cmd" is
// a non-empty string; otherwise none.
std::optional<std::string> bakeCommand(const std::filesystem::path& personal);
// Runs the configured bake to its end on the calling thread (never the main
// one) and answers one of the four bake answers. The command runs through
// /bin/bash -c with the fixed system PATH and without the account token;
// its output is discarded.
std::string bake(const std::filesystem::path& personal);

// Installs the handlers of the verbs above.
void install();

} // namespace PhotoSortCommands
