#pragma once
// The application's icon: one of several variants, PNG files named after
// them in a variants folder. The configuration key "app_icon" names the
// variant; the desktop side shows it through platform::appIconSink(). Main
// thread only.
#include <string>

namespace AppIcon {

// The variant used when "app_icon" is missing, not text, or not a plain name.
inline constexpr const char *kDefaultVariant = "stack_slate_light";

// The variants folder: "~/.claude/skills/_quillmar_use_bundled_engine/app/icon/variants"
// when something exists there and it passes the agent-skill copy's trust rule
// (see EngineLocators.h), else the resources' "appicons" folder. Not checked
// further; asks the file system on every call.
std::string appIconsDir();

// The configured variant's name: "app_icon" when it is text made of letters,
// digits, "_" and "-" only, else kDefaultVariant.
std::string configuredVariant();

// The file applyAppIcon uses: the configured variant in appIconsDir(), or the
// default variant's file when nothing exists at that path.
std::string variantPath();

// Applies the configured variant as the application's icon image. A file
// that does not load leaves the icon as it was.
void applyAppIcon();

// Stores `name` as "app_icon" (a name that is not plain stores the default),
// applies it, then gives the status item the icon image when there is a
// status item and an icon was applied.
void setAppIcon(const std::string &name);

// Gives the status item the applied icon image, when there is a status item
// and an icon was applied; at launch, once the item exists.
void mirrorToStatusItem();

// Writes the applied variant as a 256 x 256 PNG to "<kArchive>/.appmark.png"
// (the folder made when missing), replacing an earlier file atomically, and
// returns that path; "" when the picture cannot be read or made or the write
// fails. Written again on every call.
std::string appMarkPNG();

} // namespace AppIcon
