#pragma once
// The audit record an output folder of the Bates stamper keeps
// ("quillmar-bates-manifest.json") and the load file rebuilt from it
// ("quillmar-bates-loadfile.csv").
#include "app/library/bates/BatesConfig.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace BatesStamper {

inline const std::string manifestName = "quillmar-bates-manifest.json";
inline const std::string csvName = "quillmar-bates-loadfile.csv";
inline const std::string defaultTool = "Quillmar Bates";

// A run's settings as recorded: font size and margin truncated to integers,
// no halo.
struct ManifestSettings {
    std::string prefix;
    std::int64_t start = 1;
    std::int64_t pad = 6;
    std::string position = "bottomRight";
    std::int64_t fontSize = 10;
    std::int64_t margin = 24;
    bool nameByBates = true;

    static ManifestSettings from(const BatesConfig& config);
};

struct ManifestDoc {
    std::string source; // as given to the stamper
    std::string output; // full path of the copy
    std::int64_t pages = 0;
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::string beginLabel;
    std::string endLabel;
};

struct ManifestRun {
    std::string timestamp; // "2026-12-14T20:48:35Z"
    ManifestSettings settings;
    std::string settingsHash;
    std::vector<ManifestDoc> documents;
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::string beginLabel;
    std::string endLabel;

    ManifestRun() = default;
    ManifestRun(std::string timestamp, const BatesConfig& settings, std::string settingsHash,
                std::vector<ManifestDoc> documents, std::int64_t begin, std::int64_t end,
                std::string beginLabel, std::string endLabel);
};

struct AssignedRange {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::string timestamp;
};

struct Manifest {
    std::string tool = defaultTool;
    std::int64_t schema = 1;
    std::vector<ManifestRun> runs;
    std::vector<AssignedRange> assigned;
    std::map<std::string, std::string> sources; // source path -> its first label
    std::int64_t nextNumber = 1;

    // The largest end of the assigned ranges, nothing when there are none.
    std::optional<std::int64_t> maxEnd() const;

    // Pretty-printed JSON with every object's keys sorted.
    std::string encode() const;
    // Every key of every object must be present with its type; unknown keys
    // are ignored. Nothing when anything is missing or wrong.
    static std::optional<Manifest> decode(std::string_view json);
};

// What is on disk in a folder.
struct ManifestRead {
    Manifest manifest; // a new manifest unless `exists` and `error` is empty
    bool exists = false;
    // Set when a manifest file is there but cannot be read or decoded: a run
    // must not go on, or numbering would start again at 1.
    std::optional<std::string> error;
};
ManifestRead readManifest(const std::string& dir);

// The folder's manifest, or a new one when it is absent or does not read.
Manifest loadManifest(const std::string& dir);

// The sentence told when a folder's manifest exists but does not read.
std::string unreadableManifestMessage();

// The load file's text: header, then one line per document of every run in
// manifest order.
std::string csvText(const Manifest& manifest);
// Writes both files atomically (a reader never sees half a file). Each returns
// the reason on failure, nothing on success.
std::optional<std::string> writeManifest(const Manifest& manifest, const std::string& dir);
std::optional<std::string> writeCSV(const Manifest& manifest, const std::string& dir);

} // namespace BatesStamper
