/*
 * Chooses the icon PNG and hands it to the desktop side. Each lookup runs from the configured name
 * to a folder to a file path and caches nothing, so a changed setting or folder takes effect at
 * the next call. Changing the icon has a fixed order: the name is stored, applying reads it back
 * from the configuration, and mirroring reads the path that applying recorded. That path is the
 * one piece of state shared between calls. The app mark is made from the looked-up file, not from
 * the recorded path.
 */
#include "app/settings/icon/AppIcon.h"

#include "app/support/ConfigDocument.h"
#include "app/support/EngineLocators.h"
#include "app/support/ProcessValues.h"
#include "app/support/ReaderLog.h"
#include "platform/AppIcon.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/Resample.h"

#include <filesystem>
#include <fmt/format.h>
#include <set>

namespace fs = std::filesystem;

namespace AppIcon {
namespace {

const char *const kIconSkillRoot = "~/.claude/skills/_quillmar_use_bundled_engine";
const char *const kIconSkillVariants =
    "~/.claude/skills/_quillmar_use_bundled_engine/app/icon/variants";
constexpr int kAppMarkSide = 256;
// A variant is a small picture; anything far larger is not one.
constexpr long long kAppIconMaxPixels = 4096LL * 4096;

// The icon image last applied, for the status item; empty before the first.
std::string &appliedIconPath() {
    static std::string path;
    return path;
}

// Rejecting "/" and "." keeps the name a single file name when variantPath joins it: "../x" fails
// at its first character.
bool isPlainVariantName(const std::string &name) {
    if (name.empty())
        return false;
    for (char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '_' && c != '-')
            return false;
    }
    return true;
}

// The folder is looked up again for each icon request, so the set holds the reasons already logged
// and lets a new one through once.
void logIconSkillRefusalOnce(const std::string &why) {
    static std::set<std::string> logged;
    if (!logged.insert(why).second)
        return;
    qmrReaderLog(fmt::format(
        "app icon: not using the agent-skill copy's variants ({}); using the bundled ones", why));
}

} // namespace

std::string appIconsDir() {
    const fs::path skillVariants = platform::Paths::expandTilde(kIconSkillVariants);
    std::error_code ec;
    if (fs::exists(skillVariants, ec)) {
        const std::string why =
            whyUntrusted(platform::Paths::expandTilde(kIconSkillRoot), skillVariants);
        if (why.empty())
            return skillVariants.string();
        logIconSkillRefusalOnce(why);
    }
    return platform::Bundle::resourcesDir().string() + "/appicons";
}

std::string configuredVariant() {
    const ConfigDict config = loadConfig();
    auto it = config.find("app_icon");
    if (it != config.end() && it->is_string() && isPlainVariantName(it->get<std::string>()))
        return it->get<std::string>();
    return kDefaultVariant;
}

std::string variantPath() {
    const std::string dir = appIconsDir();
    const std::string path = dir + "/" + configuredVariant() + ".png";
    std::error_code ec;
    if (fs::exists(path, ec))
        return path;
    // The default comes from the same folder: a skill copy that lacks the configured variant does
    // not fall back to the bundled file of that name.
    return dir + "/" + kDefaultVariant + ".png";
}

void applyAppIcon() {
    const std::string path = variantPath();
    std::error_code ec;
    if (!fs::exists(path, ec))
        return;
    // Recorded only after the sink accepts the file, so after a refusal the status item still gets
    // the earlier picture.
    if (platform::appIconSink().setApplicationIcon(path))
        appliedIconPath() = path;
}

void setAppIcon(const std::string &name) {
    const std::string stored = isPlainVariantName(name) ? name : std::string(kDefaultVariant);
    updateConfig([&](ConfigDict &config) { config["app_icon"] = stored; });
    applyAppIcon();
    mirrorToStatusItem();
}

void mirrorToStatusItem() {
    auto &sink = platform::appIconSink();
    if (!appliedIconPath().empty() && sink.hasStatusItem())
        sink.setStatusItemImage(appliedIconPath());
}

std::string appMarkPNG() {
    const fs::path path = fs::path(kArchive) / ".appmark.png";
    std::error_code ec;
    fs::create_directories(kArchive, ec);
    auto bytes = platform::FileIO::read(variantPath());
    if (!bytes)
        return "";
    auto picture = platform::image::decode(*bytes, kAppIconMaxPixels);
    if (!picture || picture->empty())
        return "";
    // A picture already 256 x 256 skips resampling but is still encoded afresh below.
    if (picture->width != kAppMarkSide || picture->height != kAppMarkSide)
        picture = platform::image::resampled(*picture, kAppMarkSide, kAppMarkSide);
    auto png = platform::image::encodePNG(*picture);
    if (!png)
        return "";
    if (!platform::FileIO::writeAtomic(path, *png).ok)
        return "";
    return path.string();
}

} // namespace AppIcon
