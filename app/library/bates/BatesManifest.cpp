#include "app/library/bates/BatesManifest.h"

#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace BatesStamper {

namespace {

using json = nlohmann::json;

// Thrown inside decoding only, caught by Manifest::decode.
struct Malformed {};

const json& field(const json& object, const char* key) {
    if (!object.is_object()) throw Malformed{};
    auto it = object.find(key);
    if (it == object.end()) throw Malformed{};
    return *it;
}

std::string text(const json& object, const char* key) {
    const json& v = field(object, key);
    if (!v.is_string()) throw Malformed{};
    return v.get<std::string>();
}

// Integers may be written as 42 or as 42.0; anything with a fraction or out
// of the 64-bit range is malformed.
std::int64_t integer(const json& object, const char* key) {
    const json& v = field(object, key);
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) throw Malformed{};
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    }
    throw Malformed{};
}

bool boolean(const json& object, const char* key) {
    const json& v = field(object, key);
    if (!v.is_boolean()) throw Malformed{};
    return v.get<bool>();
}

const json& array(const json& object, const char* key) {
    const json& v = field(object, key);
    if (!v.is_array()) throw Malformed{};
    return v;
}

json encodeSettings(const ManifestSettings& s) {
    return {{"prefix", s.prefix},       {"start", s.start},   {"pad", s.pad},
            {"position", s.position},   {"fontSize", s.fontSize}, {"margin", s.margin},
            {"nameByBates", s.nameByBates}};
}

ManifestSettings decodeSettings(const json& o) {
    return {text(o, "prefix"),  integer(o, "start"),  integer(o, "pad"),        text(o, "position"),
            integer(o, "fontSize"), integer(o, "margin"), boolean(o, "nameByBates")};
}

json encodeDoc(const ManifestDoc& d) {
    return {{"source", d.source}, {"output", d.output}, {"pages", d.pages}, {"begin", d.begin},
            {"end", d.end},       {"beginLabel", d.beginLabel}, {"endLabel", d.endLabel}};
}

ManifestDoc decodeDoc(const json& o) {
    return {text(o, "source"), text(o, "output"),     integer(o, "pages"),  integer(o, "begin"),
            integer(o, "end"), text(o, "beginLabel"), text(o, "endLabel")};
}

json encodeRun(const ManifestRun& r) {
    json docs = json::array();
    for (const auto& d : r.documents) docs.push_back(encodeDoc(d));
    return {{"timestamp", r.timestamp}, {"settings", encodeSettings(r.settings)},
            {"settingsHash", r.settingsHash}, {"documents", docs},
            {"begin", r.begin},         {"end", r.end},
            {"beginLabel", r.beginLabel}, {"endLabel", r.endLabel}};
}

ManifestRun decodeRun(const json& o) {
    ManifestRun r;
    r.timestamp = text(o, "timestamp");
    r.settings = decodeSettings(field(o, "settings"));
    r.settingsHash = text(o, "settingsHash");
    for (const auto& d : array(o, "documents")) r.documents.push_back(decodeDoc(d));
    r.begin = integer(o, "begin");
    r.end = integer(o, "end");
    r.beginLabel = text(o, "beginLabel");
    r.endLabel = text(o, "endLabel");
    return r;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace

ManifestSettings ManifestSettings::from(const BatesConfig& c) {
    return {c.prefix,
            c.start,
            c.pad,
            BatesPositions::rawValue(c.position),
            batesTruncated(c.fontSize),
            batesTruncated(c.margin),
            c.nameByBates};
}

ManifestRun::ManifestRun(std::string timestamp, const BatesConfig& settings, std::string settingsHash,
                         std::vector<ManifestDoc> documents, std::int64_t begin, std::int64_t end,
                         std::string beginLabel, std::string endLabel)
    : timestamp(std::move(timestamp)), settings(ManifestSettings::from(settings)),
      settingsHash(std::move(settingsHash)), documents(std::move(documents)), begin(begin), end(end),
      beginLabel(std::move(beginLabel)), endLabel(std::move(endLabel)) {}

std::optional<std::int64_t> Manifest::maxEnd() const {
    if (assigned.empty()) return std::nullopt;
    std::int64_t m = assigned.front().end;
    for (const auto& r : assigned) m = std::max(m, r.end);
    return m;
}

std::string Manifest::encode() const {
    json runsJson = json::array(), assignedJson = json::array(), sourcesJson = json::object();
    for (const auto& r : runs) runsJson.push_back(encodeRun(r));
    for (const auto& a : assigned) {
        assignedJson.push_back({{"begin", a.begin}, {"end", a.end}, {"timestamp", a.timestamp}});
    }
    for (const auto& [source, label] : sources) sourcesJson[source] = label;
    json root = {{"tool", tool},         {"schema", schema},   {"runs", runsJson},
                 {"assigned", assignedJson}, {"sources", sourcesJson}, {"nextNumber", nextNumber}};
    // nlohmann's object keeps its keys sorted; invalid UTF-8 in a path is
    // replaced rather than failing the whole record.
    return root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<Manifest> Manifest::decode(std::string_view text_) {
    json root = json::parse(text_.begin(), text_.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    try {
        Manifest m;
        m.tool = text(root, "tool");
        m.schema = integer(root, "schema");
        for (const auto& r : array(root, "runs")) m.runs.push_back(decodeRun(r));
        for (const auto& a : array(root, "assigned")) {
            m.assigned.push_back({integer(a, "begin"), integer(a, "end"), text(a, "timestamp")});
        }
        const json& sources = field(root, "sources");
        if (!sources.is_object()) return std::nullopt;
        for (const auto& [source, label] : sources.items()) {
            if (!label.is_string()) return std::nullopt;
            m.sources[source] = label.get<std::string>();
        }
        m.nextNumber = integer(root, "nextNumber");
        return m;
    } catch (const Malformed&) {
        return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

ManifestRead readManifest(const std::string& dir) {
    ManifestRead read;
    std::string path = dir + "/" + manifestName;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return read;
    read.exists = true;
    auto bytes = platform::FileIO::read(path);
    auto decoded = bytes ? Manifest::decode(*bytes) : std::nullopt;
    if (!decoded) {
        read.error = unreadableManifestMessage();
        return read;
    }
    read.manifest = std::move(*decoded);
    return read;
}

Manifest loadManifest(const std::string& dir) { return readManifest(dir).manifest; }

std::string unreadableManifestMessage() {
    return "The audit manifest of the output folder (" + manifestName +
           ") could not be read, so the numbers already assigned are unknown. Nothing was stamped. "
           "Repair or move the manifest, then try again.";
}

std::string csvText(const Manifest& manifest) {
    std::string out = "BegBates,EndBates,Pages,OriginalFile,StampedFile\n";
    for (const auto& run : manifest.runs) {
        for (const auto& d : run.documents) {
            out += d.beginLabel + "," + d.endLabel + "," + std::to_string(d.pages) + "," +
                   quoted(platform::Paths::lastPathComponent(d.source)) + "," +
                   quoted(platform::Paths::lastPathComponent(d.output)) + "\n";
        }
    }
    return out;
}

std::optional<std::string> writeManifest(const Manifest& manifest, const std::string& dir) {
    auto written = platform::FileIO::writeAtomic(dir + "/" + manifestName, manifest.encode());
    if (written.ok) return std::nullopt;
    return written.error.empty() ? std::string("unknown error") : written.error;
}

std::optional<std::string> writeCSV(const Manifest& manifest, const std::string& dir) {
    auto written = platform::FileIO::writeAtomic(dir + "/" + csvName, csvText(manifest));
    if (written.ok) return std::nullopt;
    return written.error.empty() ? std::string("unknown error") : written.error;
}

} // namespace BatesStamper
