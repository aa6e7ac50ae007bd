#include "tools/model/RunSettings.h"

#include <algorithm>
#include <charconv>

namespace qmrfm {

std::optional<std::int64_t> parseDecimal(const std::string &text) {
    const char *begin = text.data();
    const char *end = begin + text.size();
    // from_chars takes a leading '-' but not '+'; one sign at most either way.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-')
            return std::nullopt;
    }
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end)
        return std::nullopt;
    return value;
}

RunSettings parseArguments(const std::vector<std::string> &args) {
    RunSettings settings;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg.empty())
            continue;
        if (arg == "--ask") {
            settings.mode = RunMode::Ask;
        } else if (arg == "--status") {
            settings.mode = RunMode::Status;
        } else if (arg == "--instructions") {
            if (i + 1 < args.size())
                settings.instructionsArg = args[++i];
        } else if (arg == "--max-tokens") {
            if (i + 1 < args.size()) {
                if (auto value = parseDecimal(args[i + 1])) {
                    settings.maxTokens = std::clamp(*value, kMinTokens, kMaxTokens);
                    ++i;
                }
            }
        } else if (!settings.instructionsArg) {
            settings.instructionsArg = arg;
        }
    }
    return settings;
}

} // namespace qmrfm
