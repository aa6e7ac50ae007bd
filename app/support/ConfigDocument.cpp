/*
 * Reads, changes and writes the settings document, with built-in defaults beneath whatever the
 * file holds. Nothing is cached: cfgBool() loads the file on each call, and cfgSetBool() goes
 * through updateConfig(), which holds one lock over load, change and save. Writes end in
 * qmrWriteAtomic(), which logs a failure; text that does not parse is copied aside before the
 * defaults take over.
 */
#include "app/support/ConfigDocument.h"

#include "app/support/ProcessValues.h"
#include "app/support/ReaderLog.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <cmath>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// Recursive because updateConfig() holds it while calling saveConfig(), which locks it again; a
// plain mutex would deadlock there.
std::recursive_mutex& configMutex() {
    static std::recursive_mutex m;
    return m;
}

ConfigDict builtInDefaults() {
    return ConfigDict{{"max_depth", 2}, {"ignore_archive_folders", true}, {"output_copy_dir", ""}, {"viewer", "app"}};
}

} // namespace

// Needed because dump() writes NaN and infinity as null without an error, which would silently
// lose the value. Arrays and objects are searched to any depth.
bool hasJsonForm(const nlohmann::json& v) {
    if (v.is_number_float()) return std::isfinite(v.get<double>());
    if (v.is_structured())
        for (const auto& item : v)
            if (!hasJsonForm(item)) return false;
    return true;
}

ConfigDict loadConfig() {
    ConfigDict result = builtInDefaults();
    auto bytes = platform::FileIO::read(kConfigPath);
    if (!bytes) return result;
    auto parsed = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
        // Members replace defaults whole, and an explicit null does so too: "max_depth": null
        // hides the default 2.
        for (auto& [key, value] : parsed.items()) result[key] = value;
        return result;
    }
    // An empty file holds nothing worth keeping, so it gives the defaults without a copy or a log
    // line.
    if (!bytes->empty()) qmrSetAsideUnreadableConfig(*bytes);
    return result;
}

void saveConfig(const ConfigDict& values) {
    std::lock_guard lock(configMutex());
    platform::Paths::makePrivateFolder(fs::path(kConfigPath).parent_path());
    std::string text;
    try {
        // Thrown only to reach the handler below, which also catches dump() failing on text that
        // is not UTF-8.
        if (!values.is_object() || !hasJsonForm(values)) throw std::invalid_argument("no JSON form");
        text = values.dump(2); // std::map keys: ascending order
    } catch (const std::exception&) {
        qmrReaderLog("settings: not saved, the values do not serialize");
        return;
    }
    qmrWriteAtomic(text, kConfigPath, "settings");
}

void updateConfig(const std::function<void(ConfigDict&)>& change) {
    std::lock_guard lock(configMutex());
    // Loading must happen under the lock: two callers that both read first would each save without
    // the other's change. If change throws, nothing is saved.
    ConfigDict values = loadConfig();
    change(values);
    saveConfig(values);
}

bool cfgBool(const std::string& key, bool fallback) {
    ConfigDict values = loadConfig();
    auto it = values.find(key);
    if (it == values.end()) return fallback;
    const auto& v = *it;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<long long>() != 0;
    if (v.is_number_float()) {
        double d = v.get<double>();
        // Only a whole number counts as a switch here: 1.0 is true, 0.0 is false, and 0.5 gives
        // the fallback.
        if (std::isfinite(d) && d == std::trunc(d)) return d != 0;
        return fallback;
    }
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        // Other text is a definite false and not the fallback, so "yes" turns a switch off even
        // where the fallback is true.
        return s == "1" || s == "true";
    }
    return fallback;
}

void cfgSetBool(const std::string& key, bool value) {
    updateConfig([&](ConfigDict& values) { values[key] = value; });
}

bool qmrWriteAtomic(const std::string& data, const std::string& path, const std::string& what,
                    unsigned newFileMode) {
    auto result = platform::FileIO::writeAtomic(path, data, newFileMode);
    if (result.ok) return true;
    qmrReaderLog(what + ": write failed for " + fs::path(path).filename().string() + ": " + result.error);
    return false;
}

void qmrSetAsideUnreadableConfig(const std::string& data) {
    auto wall = platform::Dispatch::clock().wallNow();
    // Division drops the seconds, so 119 seconds gives minute 1 and all failures within one minute
    // share a file name.
    long long minutes =
        std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count() / 60;
    std::string side = kConfigPath + ".unreadable-" + std::to_string(minutes);
    std::error_code ec;
    if (fs::exists(side, ec)) return; // already kept this minute
    qmrWriteAtomic(data, side, "settings set aside");
    qmrReaderLog("settings: config.json did not parse (" + std::to_string(data.size()) + " bytes); kept as " +
                 fs::path(side).filename().string() + ", defaults in use");
}

void migrateLegacySupportDir() {
    fs::path base = platform::Paths::dataHome();
    fs::path legacy = base / "QEL Visualize";
    fs::path current = base / "Quillmar";
    std::error_code ec;
    // Works only while the new folder does not exist yet, so this has to run before anything
    // creates it; if both exist, the legacy one stays where it is.
    if (fs::exists(legacy, ec) && !fs::exists(current, ec)) fs::rename(legacy, current, ec);
    // Folders made by earlier builds followed the umask; what they hold is the
    // user's alone.
    for (const fs::path& folder : {current, current / "versions", platform::Paths::logsDir()})
        if (fs::is_directory(folder, ec)) platform::Paths::makePrivateFolder(folder);
}
