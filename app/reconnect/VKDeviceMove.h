#pragma once
// The device record ("device.json" in the product's data folder): which
// computer last wrote it, by a one-way fingerprint of its machine id, and the
// label each reconnect row last showed when connected. At launch the stored
// fingerprint against this computer's tells a first run, the same computer
// and a move apart.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace VKDeviceMove {

struct Record {
    std::string fingerprint;               // 24 lower-case hex digits
    std::optional<std::string> deviceName; // this computer's name when written
    double lastSeen = 0;                   // seconds since 1970, whole seconds in the file
    std::map<std::string, std::string> lastConnected;
    friend bool operator==(const Record &, const Record &) = default;
};

struct Result {
    enum class Kind { moved, firstRun, sameDevice };
    Kind kind = Kind::sameDevice;
    std::optional<std::string> from; // moved: the other computer's name, when stored
    static Result moved(std::optional<std::string> from) { return {Kind::moved, std::move(from)}; }
    static Result firstRun() { return {Kind::firstRun, std::nullopt}; }
    static Result sameDevice() { return {Kind::sameDevice, std::nullopt}; }
    friend bool operator==(const Result &, const Result &) = default;
};

// Replaces the whole record path when set (the self-test's own file).
std::optional<std::filesystem::path> &recordURLOverride();

// This computer's machine id (/etc/machine-id through libsystemd); none when
// unreadable. It never leaves fingerprint().
std::optional<std::string> rawDeviceID();
// "<prefix>|<slug>|<raw id>" through SHA-256, the first 12 bytes as hex.
std::string fingerprint(const std::string &rawID, const std::string &slug);
// This computer's pretty host name, else its host name; none when neither.
std::optional<std::string> deviceName();
// <data home>/<slug>/device.json, or the override.
std::filesystem::path recordURL(const std::string &slug);
// None for a missing, unreadable, oversized or malformed file.
std::optional<Record> load(const std::string &slug);
// Atomic, 0600, the folder made first; failures are silent.
void save(const Record &record, const std::string &slug);
Result classify(const std::optional<Record> &stored, const std::string &current);
// The result and this computer's fingerprint (none without a machine id).
std::pair<Result, std::optional<std::string>> detect(const std::string &slug);

// The reconnect self-test ("--reconnect-selftest"): a line per check on
// standard output, then "RESULT PASS" or "RESULT FAIL".
bool selftest();

// Tests: where the machine id and the names come from (empty restores the system's).
void setRawDeviceIDReader(std::function<std::optional<std::string>()> reader);
void setDeviceNameReader(std::function<std::optional<std::string>()> reader);

} // namespace VKDeviceMove
