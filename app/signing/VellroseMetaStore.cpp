#include "app/signing/VellroseMetaStore.h"

#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace {

// A meta file is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t kVellroseMetaMaxBytes = 1 << 20;

} // namespace

std::string VellrosePairing::MetaStore::path() {
    if (const char *chosen = std::getenv(pathVariable))
        return chosen;
    return (platform::Paths::supportDir() / fileName).string();
}

std::optional<nlohmann::json> VellrosePairing::MetaStore::read() {
    std::optional<std::string> bytes = platform::FileIO::read(path(), kVellroseMetaMaxBytes);
    if (!bytes)
        return std::nullopt;
    nlohmann::json meta = nlohmann::json::parse(*bytes, nullptr, false);
    if (!meta.is_object())
        return std::nullopt;
    return meta;
}

void VellrosePairing::MetaStore::write(const nlohmann::json &meta) {
    const std::filesystem::path target = path();
    std::string text;
    try {
        // Objects keep their members sorted by name.
        text = meta.dump(2) + "\n";
    } catch (const nlohmann::json::exception &) {
        return;
    }
    std::error_code ec;
    const std::filesystem::path folder = target.parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder, ec))
        platform::Paths::makePrivateFolder(folder);
    if (!platform::FileIO::writeAtomic(target, text, platform::Paths::kPrivateFileMode).ok)
        return;
    // A file left by an older writer keeps its bits through the replacement.
    ::chmod(target.c_str(), platform::Paths::kPrivateFileMode);
}

void VellrosePairing::MetaStore::remove() {
    std::error_code ec;
    std::filesystem::remove(path(), ec);
}
