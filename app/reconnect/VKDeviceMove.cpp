// The device record: the machine fingerprint, the record file and the move
// check. The machine id goes into the fingerprint's hash and nowhere else.
#include "app/reconnect/VKDeviceMove.h"

#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <ctime>
#include <system_error>

namespace VKDeviceMove {

namespace {

constexpr const char *kRecordFileName = "device.json";
// A record is a few hundred bytes; anything far larger is not ours.
constexpr std::uint64_t kRecordMaxBytes = 64 * 1024;

// An empty reader means the system's machine id, which is why the static starts empty.
std::function<std::optional<std::string>()> &rawIDReader() {
    static std::function<std::optional<std::string>()> reader;
    return reader;
}

std::function<std::optional<std::string>()> &nameReader() {
    static std::function<std::optional<std::string>()> reader;
    return reader;
}

// The fingerprint's fixed prefix, put together at run time so the text never
// sits whole in the binary. Changing it makes every record read as a move.
std::string fingerprintPrefix() {
    std::string prefix = "VK";
    prefix += "dev";
    prefix += "move";
    prefix += ".v1";
    prefix += "#q";
    return prefix; // 12 characters
}

// The cast keeps bytes above 127 from reaching std::tolower as negative values, which is
// undefined.
std::string deviceLowerAscii(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::optional<std::string> systemMachineID() {
    sd_id128_t id;
    if (sd_id128_get_machine(&id) < 0)
        return std::nullopt;
    char text[SD_ID128_STRING_MAX];
    sd_id128_to_string(id, text);
    return std::string(text);
}

// A value of /etc/machine-info: unquoted, or in single or double quotes with
// backslash escapes inside double quotes.
std::string unquoteMachineInfoValue(const std::string &value) {
    // The length test stops a lone quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        const char quote = value.front();
        std::string out;
        for (size_t i = 1; i + 1 < value.size(); ++i) {
            // A backslash escapes only if another character stands between it and the closing
            // quote. "a\"b" in double quotes yields a"b, while a backslash right before the
            // closing quote is kept as it is.
            if (quote == '"' && value[i] == '\\' && i + 2 < value.size()) {
                out += value[++i];
                continue;
            }
            out += value[i];
        }
        return out;
    }
    return value;
}

// The pretty name comes first, then the kernel's host name. An empty PRETTY_HOSTNAME does not end
// the search: later lines and then gethostname still get their turn.
std::optional<std::string> systemDeviceName() {
    if (auto info = platform::FileIO::read("/etc/machine-info", kRecordMaxBytes)) {
        size_t start = 0;
        while (start < info->size()) {
            size_t end = info->find('\n', start);
            if (end == std::string::npos)
                end = info->size();
            const std::string line = info->substr(start, end - start);
            start = end + 1;
            const std::string key = "PRETTY_HOSTNAME=";
            // rfind with position 0 can match only at the line's start, so a commented-out or
            // indented entry is skipped.
            if (line.rfind(key, 0) != 0)
                continue;
            std::string value = unquoteMachineInfoValue(line.substr(key.size()));
            if (!value.empty())
                return value;
        }
    }
    // Zero-filled and passed one byte short, so the text stays terminated even if gethostname cuts
    // a long name without ending it.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0')
        return std::string(host);
    return std::nullopt;
}

// "2026-12-16T18:04:05Z" back to seconds since 1970; none for any other form.
std::optional<double> parseRecordStamp(const std::string &text) {
    if (text.size() != 20)
        return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The six separator places must hold non-digits and the other fourteen digits. This is
        // what keeps the std::stoi calls below from throwing.
        const bool digitPlace = !(i == 4 || i == 7 || i == 10 || i == 13 || i == 16 || i == 19);
        if (digitPlace != (std::isdigit(static_cast<unsigned char>(c)) != 0))
            return std::nullopt;
    }
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text[19] != 'Z')
        return std::nullopt;
    // tm counts years from 1900 and months from 0, so 2026-12-16 becomes 126, 11 and 16.
    std::tm tm{};
    tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(text.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(text.substr(8, 2));
    tm.tm_hour = std::stoi(text.substr(11, 2));
    tm.tm_min = std::stoi(text.substr(14, 2));
    tm.tm_sec = std::stoi(text.substr(17, 2));
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return std::nullopt;
    // timegm reads the fields as UTC, as the Z demands; mktime would shift them by the local time
    // zone.
    return static_cast<double>(::timegm(&tm));
}

} // namespace

std::optional<std::filesystem::path> &recordURLOverride() {
    static std::optional<std::filesystem::path> override;
    return override;
}

void setRawDeviceIDReader(std::function<std::optional<std::string>()> reader) {
    rawIDReader() = std::move(reader);
}

void setDeviceNameReader(std::function<std::optional<std::string>()> reader) {
    nameReader() = std::move(reader);
}

// A reader that is set has the last word: if it returns none, the system id is not tried, so tests
// can act out a machine without one.
std::optional<std::string> rawDeviceID() {
    return rawIDReader() ? rawIDReader()() : systemMachineID();
}

std::optional<std::string> deviceName() {
    return nameReader() ? nameReader()() : systemDeviceName();
}

// The slug is part of the hashed text, so two products on one computer get different fingerprints.
// A changed slug therefore also reads as another computer.
std::string fingerprint(const std::string &rawID, const std::string &slug) {
    const std::string text = fingerprintPrefix() + "|" + slug + "|" + rawID;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char *hex = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, high half first: 0xa7 becomes "a7". Twelve bytes make the 24
    // digits a Record holds, and classify compares them as text, so length and case must stay the
    // same.
    for (unsigned i = 0; i < 12 && i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Tries the override, then the support folder if its name equals the slug ignoring case, then any
// entry of the data home that does. An existing "Quillmar" is thus reused for "quillmar" instead
// of gaining a twin on a case-sensitive disk. With no match, the path uses the slug as given.
std::filesystem::path recordURL(const std::string &slug) {
    if (recordURLOverride())
        return *recordURLOverride();
    const std::filesystem::path support = platform::Paths::supportDir();
    const std::string wanted = deviceLowerAscii(slug);
    if (wanted == deviceLowerAscii(support.filename().string()))
        return support / kRecordFileName;
    const std::filesystem::path base = platform::Paths::dataHome();
    std::error_code ec;
    // The error_code forms keep a missing or unreadable data home from throwing; the loop ends and
    // the default path is used.
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (deviceLowerAscii(it->path().filename().string()) == wanted)
            return it->path() / kRecordFileName;
    }
    return base / slug / kRecordFileName;
}

// All or nothing: one field of the wrong type rejects the whole record, and classify then takes
// the none as a first run, not as a move.
std::optional<Record> load(const std::string &slug) {
    const auto bytes = platform::FileIO::read(recordURL(slug), kRecordMaxBytes);
    if (!bytes)
        return std::nullopt;
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
    // catches.
    const nlohmann::json json = nlohmann::json::parse(*bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    const auto fingerprintIt = json.find("fingerprint");
    const auto seenIt = json.find("lastSeen");
    const auto connectedIt = json.find("lastConnected");
    if (fingerprintIt == json.end() || !fingerprintIt->is_string() || seenIt == json.end() ||
        !seenIt->is_string() || connectedIt == json.end() || !connectedIt->is_object())
        return std::nullopt;
    Record record;
    record.fingerprint = fingerprintIt->get<std::string>();
    const auto seen = parseRecordStamp(seenIt->get<std::string>());
    if (!seen)
        return std::nullopt;
    record.lastSeen = *seen;
    for (const auto &[key, value] : connectedIt->items()) {
        if (!value.is_string())
            return std::nullopt;
        record.lastConnected[key] = value.get<std::string>();
    }
    // The only member that may be absent, but if present it must be a string; a null is rejected
    // too.
    if (const auto nameIt = json.find("deviceName"); nameIt != json.end()) {
        if (!nameIt->is_string())
            return std::nullopt;
        record.deviceName = nameIt->get<std::string>();
    }
    return record;
}

void save(const Record &record, const std::string &slug) {
    const std::filesystem::path path = recordURL(slug);
    // A missing folder is made private; one that exists is left as it is.
    std::error_code ec;
    if (path.has_parent_path() && !std::filesystem::exists(path.parent_path(), ec))
        platform::Paths::makePrivateFolder(path.parent_path());
    // nlohmann's object keeps its keys sorted, so the members come out in order.
    nlohmann::json json = nlohmann::json::object();
    // Left out rather than written as null, because load refuses a deviceName that is not a
    // string.
    if (record.deviceName)
        json["deviceName"] = *record.deviceName;
    json["fingerprint"] = record.fingerprint;
    // Written even when there are no labels, since load treats a record without this object as
    // malformed.
    json["lastConnected"] = nlohmann::json::object();
    for (const auto &[key, value] : record.lastConnected)
        json["lastConnected"][key] = value;
    json["lastSeen"] = platform::isoStampUTC(record.lastSeen);
    std::string text;
    try {
        text = json.dump(2);
    } catch (const nlohmann::json::exception &) {
        return; // text that is not UTF-8: nothing is written
    }
    text += "\n";
    platform::FileIO::writeAtomic(path, text, platform::Paths::kPrivateFileMode);
}

Result classify(const std::optional<Record> &stored, const std::string &current) {
    if (!stored)
        return Result::firstRun();
    if (stored->fingerprint == current)
        return Result::sameDevice();
    // The stored name may be absent, so a move can be reported without saying from which computer.
    return Result::moved(stored->deviceName);
}

// Only reads: the stored fingerprint stays as it was, so until something saves a new record a move
// is found again on each call.
std::pair<Result, std::optional<std::string>> detect(const std::string &slug) {
    const auto raw = rawDeviceID();
    // Without a machine id a move cannot be told, so the answer is the same computer, and the
    // empty fingerprint lets the caller see that nothing was compared.
    if (!raw)
        return {Result::sameDevice(), std::nullopt};
    std::string current = fingerprint(*raw, slug);
    return {classify(load(slug), current), current};
}

} // namespace VKDeviceMove
