#pragma once
// The pairing meta file: everything about the pairing but the token, as one
// JSON object ("device_name", "last_synced", "paired_at", "pairing_id",
// "scopes"; readers ignore other members). It holds no secret. The reconnect
// window reads it directly too.
//
// The path is QMR_VELLROSE_META when set (used as it is), else vellrose.json
// in the support folder. The file is written indented with sorted keys,
// atomically (a reader sees the old or the new file, never a torn one) and
// readable by this user only (0600). Nothing is cached: each call goes to the
// file. Reading never fails (a problem reads as no file); writing and
// removing are silent about file-system errors.
#include "app/signing/VellrosePairing.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

struct VellrosePairing::MetaStore {
    static constexpr const char *pathVariable = "QMR_VELLROSE_META";
    static constexpr const char *fileName = "vellrose.json";

    static std::string path();
    // The file's object; none when it is missing, unreadable, not JSON or
    // not an object.
    static std::optional<nlohmann::json> read();
    // Replaces the file, making its folder when missing. A value that cannot
    // be written as JSON or a failed write leaves the old file as it was.
    static void write(const nlohmann::json &meta);
    // Removes the file; a missing file is fine.
    static void remove();
};
