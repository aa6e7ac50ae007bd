#pragma once
// The defaults store for shell and kit state: a JSON object in a file, kept in
// memory and written through atomically on every change. The standard store
// lives at Paths::defaultsFile(); a named suite (capture runs) lives beside it
// in "suites/<name>.json" and can replace the standard store for the process.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Defaults {
public:
    explicit Defaults(std::filesystem::path file);

    // The process's standard store (or the suite that replaced it).
    static Defaults& standard();
    // A store for the named suite. Names are reduced to letters, digits, '.',
    // '-' and '_' so a suite name can never leave the suites folder.
    static std::shared_ptr<Defaults> suite(const std::string& name);
    // Makes `store` the standard store for the rest of the process (nullptr
    // restores the default file).
    static void replaceStandard(std::shared_ptr<Defaults> store);

    std::optional<nlohmann::json> get(const std::string& key) const;
    bool boolValue(const std::string& key, bool fallback = false) const;
    double doubleValue(const std::string& key, double fallback = 0) const;
    long long intValue(const std::string& key, long long fallback = 0) const;
    std::string stringValue(const std::string& key, const std::string& fallback = {}) const;
    // Every key the store holds, sorted.
    std::vector<std::string> keys() const;

    // Sets and writes the file; returns false when the write failed (the value
    // is kept in memory for this process).
    bool set(const std::string& key, nlohmann::json value);
    bool remove(const std::string& key);
    // Removes every key (a throw-away suite is emptied this way).
    bool clear();

    const std::filesystem::path& file() const { return file_; }

private:
    void loadLocked() const;
    bool saveLocked();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable nlohmann::json values_ = nlohmann::json::object();
};

} // namespace platform
