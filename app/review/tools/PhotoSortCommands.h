#pragma once
// The photo sort's page commands: "sort"/"cull" (the folder chooser of a
// photo sort run), "culvanemode" (the run again in the other mode),
// "culvaneapply" (rejected photos moved aside), "culvanecollect" (copies into
// an album, or out of it) and "culvanebake" (the person's configured bake
// command). Every file change is the photo script's (culvane_photo.py, run by
// EngineRunner::runCulvane); this side checks the command, builds the script's
// arguments and hands its answer to the page. Main thread, except where said.
#include <filesystem>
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

// The photo script's arguments for "culvaneapply" and "culvanecollect"; none
// when a required value is missing (the command is then ignored).
std::optional<std::vector<std::string>> applyArguments(std::string_view url);
std::optional<std::vector<std::string>> collectArguments(std::string_view url);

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
