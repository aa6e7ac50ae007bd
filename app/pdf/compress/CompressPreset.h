#pragma once
// The presets of the Compress window: five named settings, a size target and
// the person's own settings. The raw value is what the defaults store keeps
// and what the command line names.
#include "app/pdf/PDFCompressOptions.h"

#include <array>
#include <optional>
#include <string>

enum class CompressPreset { lossless, high, balanced, small, smallest, target, custom };

namespace CompressPresets {

// Every preset in the order the window shows them.
inline constexpr std::array<CompressPreset, 7> allCases{
    CompressPreset::lossless, CompressPreset::high,   CompressPreset::balanced,
    CompressPreset::small,    CompressPreset::smallest, CompressPreset::target,
    CompressPreset::custom};

// "lossless", "high", "balanced", "small", "smallest", "target", "custom".
std::string rawValue(CompressPreset preset);
// The preset with exactly this raw value (case-sensitive), else nothing.
std::optional<CompressPreset> fromRawValue(const std::string& raw);

std::string title(CompressPreset preset);
std::string blurb(CompressPreset preset);
// The engine settings of a named preset; nothing for target and custom.
std::optional<PDFCompressOptions> options(CompressPreset preset);

} // namespace CompressPresets
