/*
 * Keeps settings in one JSON object per file, read on first use and written back whole on each
 * change. The typed getters go through get(), which hands out a copy, so they hold no lock while
 * converting. Each store guards its values with its own mutex, while one file-wide mutex guards
 * which store is the standard one. The functions ending in Locked expect the caller to hold the
 * store's mutex, and the mutators load before they change anything, since a save rewrites the
 * entire file.
 */
#include "platform/Defaults.h"

#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <map>

namespace fs = std::filesystem;

namespace platform {
namespace {
std::mutex gStandardMutex;
std::shared_ptr<Defaults> gReplacement;
} // namespace

Defaults::Defaults(fs::path file) : file_(std::move(file)) {}

Defaults& Defaults::standard() {
    std::lock_guard lock(gStandardMutex);
    if (gReplacement) return *gReplacement;
    // Tests move HOME between cases: follow the current path.
    static std::map<fs::path, std::unique_ptr<Defaults>> byPath;
    fs::path file = Paths::defaultsFile();
    auto& slot = byPath[file];
    // One store per path, made once and kept in the map, so returned references outlast this lock
    // and callers of the same path share one mutex.
    if (!slot) slot = std::make_unique<Defaults>(file);
    return *slot;
}

std::shared_ptr<Defaults> Defaults::suite(const std::string& name) {
    std::string safe;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
        // Slashes become underscores here and leading dots go next: "../x" turns into ".._x", then
        // "_x", giving "_x.json".
        safe.push_back(ok ? c : '_');
    }
    while (!safe.empty() && safe.front() == '.') safe.erase(safe.begin());
    if (safe.empty()) safe = "suite";
    return std::make_shared<Defaults>(Paths::defaultsFile().parent_path() / "suites" / (safe + ".json"));
}

void Defaults::replaceStandard(std::shared_ptr<Defaults> store) {
    std::lock_guard lock(gStandardMutex);
    gReplacement = std::move(store);
}

void Defaults::loadLocked() const {
    if (loaded_) return;
    loaded_ = true;
    auto bytes = FileIO::read(file_);
    if (!bytes) return;
    auto parsed = nlohmann::json::parse(*bytes, nullptr, false);
    if (parsed.is_object()) values_ = std::move(parsed);
}

bool Defaults::saveLocked() {
    Paths::makePrivateFolder(file_.parent_path());
    return FileIO::writeAtomic(file_, values_.dump(2), 0600).ok;
}

std::optional<nlohmann::json> Defaults::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

std::vector<std::string> Defaults::keys() const {
    std::lock_guard lock(mutex_);
    loadLocked();
    std::vector<std::string> out;
    for (auto it = values_.begin(); it != values_.end(); ++it) out.push_back(it.key());
    return out; // a JSON object iterates in key order
}

bool Defaults::boolValue(const std::string& key, bool fallback) const {
    auto v = get(key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        // Strings match by exact spelling, so "True" or "on" counts as false, not as the fallback.
        return s == "1" || s == "true" || s == "YES" || s == "yes";
    }
    return fallback;
}

double Defaults::doubleValue(const std::string& key, double fallback) const {
    auto v = get(key);
    return (v && v->is_number()) ? v->get<double>() : fallback;
}

long long Defaults::intValue(const std::string& key, long long fallback) const {
    auto v = get(key);
    if (!v || !v->is_number()) return fallback;
    // A fractional number loses its fraction toward zero: 2.9 reads as 2.
    return v->is_number_integer() ? v->get<long long>() : static_cast<long long>(v->get<double>());
}

std::string Defaults::stringValue(const std::string& key, const std::string& fallback) const {
    auto v = get(key);
    return (v && v->is_string()) ? v->get<std::string>() : fallback;
}

bool Defaults::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    loadLocked();
    values_[key] = std::move(value);
    return saveLocked();
}

bool Defaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    values_.erase(key);
    return saveLocked();
}

bool Defaults::clear() {
    std::lock_guard lock(mutex_);
    // Marking the store loaded without reading keeps a later access from bringing the old file's
    // keys back.
    loaded_ = true;
    values_ = nlohmann::json::object();
    return saveLocked();
}

} // namespace platform
