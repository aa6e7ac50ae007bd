/*
 * Defines the process-wide values and fills them from the folders, the brand and small resource
 * files. The initialisers hold until setProcessValues runs; the night colours are not touched by
 * it and keep theirs. The variables have no lock, so setProcessValues must finish before other
 * threads read them.
 */
#include "app/support/ProcessValues.h"

#include "app/support/GeneratedPages.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/text/Utf8.h"

#include <charconv>

std::string kHome;
std::string kArchive;
std::string kConfigPath;
Brand kBrand = Brand::fallback();
std::string kLoadingHTML;
std::string kVersion = "1.0.0";
int versionKeepNewest = 10;
double versionKeepDays = 90.0;
int kDragMode = 3;
double kPageWidthMax = 760.0;
double kPageMarginH = 72.0;
double kPageMarginV = 84.0;
double kCanvasPadV = 30.0;
QmrRGBA kEdNightPaper{0.118, 0.122, 0.129, 1};
QmrRGBA kEdNightCanvas{0.075, 0.078, 0.086, 1};
QmrRGBA kEdNightBar{0.137, 0.137, 0.145, 1};
QmrRGBA kEdNightInk{0.933, 0.91, 0.871, 1};
QmrRGBA kEdNightNotice{0.157, 0.129, 0.067, 1};

namespace {

std::string trimmedFile(const std::filesystem::path& path) {
    auto bytes = platform::FileIO::read(path);
    return bytes ? platform::text::trimAsciiWhitespace(*bytes) : std::string();
}

} // namespace

std::string readVersion(const std::filesystem::path& resourcesDir, const std::filesystem::path& home) {
    // A blank file falls through to the next source just as a missing one does, because
    // trimmedFile gives empty text for both.
    if (auto v = trimmedFile(resourcesDir / "VERSION"); !v.empty()) return v;
    auto skill = home / ".claude/skills/_quillmar_use_bundled_engine/app/VERSION";
    if (auto v = trimmedFile(skill); !v.empty()) return v;
    return "1.0.0";
}

int readDragMode(const std::filesystem::path& resourcesDir) {
    std::string text = trimmedFile(resourcesDir / "drag_mode");
    if (text.empty()) return 3;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (*begin == '+') ++begin; // from_chars takes "-" but not "+"
    int value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // The whole text must be a number that fits an int: "3px" stops before the end, and a lone "+"
    // leaves nothing to parse, so both give 3. The value itself is not limited to the known modes;
    // "7" is returned as 7.
    if (ec != std::errc() || ptr != end || begin == end) return 3;
    return value;
}

const char* rawValue(RecordFeature feature) {
    switch (feature) {
    case RecordFeature::signin: return "signin";
    case RecordFeature::open: return "open";
    case RecordFeature::sync: return "sync";
    case RecordFeature::save: return "save";
    case RecordFeature::share: return "share";
    case RecordFeature::export_: return "export";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

std::optional<RecordFeature> recordFeature(const std::string& raw) {
    // Comparing through rawValue keeps both directions in agreement. A new feature needs a case
    // there and an entry in this list.
    for (auto f : {RecordFeature::signin, RecordFeature::open, RecordFeature::sync,
                   RecordFeature::save, RecordFeature::share, RecordFeature::export_})
        if (raw == rawValue(f)) return f;
    return std::nullopt;
}

void setProcessValues() {
    namespace Paths = platform::Paths;
    kHome = Paths::home().string();
    kArchive = Paths::workingDir().string();
    kConfigPath = (Paths::supportDir() / "config.json").string();
    kBrand = Brand::current();
    // Must follow the kBrand assignment, since the page is composed from its name.
    kLoadingHTML = loadingHTML(kBrand.name);
    kVersion = readVersion(platform::Bundle::resourcesDir(), Paths::home());
    // The fixed values are assigned again so that a repeated call also restores any that were
    // changed in between.
    versionKeepNewest = 10;
    versionKeepDays = 90.0;
    kDragMode = readDragMode(platform::Bundle::resourcesDir());
    kPageWidthMax = 760.0;
    kPageMarginH = 72.0;
    kPageMarginV = 84.0;
    kCanvasPadV = 30.0;
}
