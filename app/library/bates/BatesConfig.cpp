#include "app/library/bates/BatesConfig.h"

#include "platform/crypto/Digest.h"
#include "platform/pdfdoc/PdfStamp.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {

struct PositionName {
    BatesPosition position;
    const char* raw;
    const char* label;
};
constexpr PositionName kNames[] = {
    {BatesPosition::bottomRight, "bottomRight", "Bottom right"},
    {BatesPosition::bottomCenter, "bottomCenter", "Bottom center"},
    {BatesPosition::bottomLeft, "bottomLeft", "Bottom left"},
    {BatesPosition::topRight, "topRight", "Top right"},
    {BatesPosition::topCenter, "topCenter", "Top center"},
    {BatesPosition::topLeft, "topLeft", "Top left"},
};

const PositionName& nameOf(BatesPosition position) {
    for (const auto& n : kNames) {
        if (n.position == position) return n;
    }
    return kNames[0];
}

// A recorded size or margin: truncated toward zero; a value that is not a
// finite number records as 0.
std::int64_t truncated(double v) {
    if (!std::isfinite(v) || std::abs(v) >= 9.2e18) return 0;
    return static_cast<std::int64_t>(std::trunc(v));
}

} // namespace

namespace BatesPositions {

std::string rawValue(BatesPosition position) { return nameOf(position).raw; }
std::string label(BatesPosition position) { return nameOf(position).label; }

std::optional<BatesPosition> fromRawValue(std::string_view raw) {
    for (const auto& n : kNames) {
        if (raw == n.raw) return n.position;
    }
    return std::nullopt;
}

} // namespace BatesPositions

std::string BatesConfig::label(std::int64_t n) const {
    // A pad beyond any real production would only make a label that fills the
    // page with zeros (or exhausts memory); 32 digits hold every 64-bit number.
    int digits = pad < 2 ? 1 : pad > 32 ? 32 : static_cast<int>(pad);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%0*" PRId64, digits, n);
    return prefix + buf;
}

std::string BatesConfig::settingsHash() const {
    std::string joined = prefix + "|" + std::to_string(pad) + "|" + BatesPositions::rawValue(position) + "|" +
                         std::to_string(truncated(fontSize)) + "|" + std::to_string(truncated(margin)) + "|" +
                         (nameByBates ? "true" : "false");
    return platform::crypto::sha256Hex(joined).substr(0, 8);
}

std::int64_t batesTruncated(double v) { return truncated(v); }

std::optional<std::string> batesPrefixProblem(std::string_view prefix) {
    if (platform::pdf::toWinAnsi(prefix)) return std::nullopt;
    return "The prefix has a character that a Bates label cannot print. Use Latin letters, digits and "
           "common punctuation.";
}
