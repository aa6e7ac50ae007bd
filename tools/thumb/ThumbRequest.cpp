/*
 * Splits a request line at its tabs through views and copies the paths out, so the result does not
 * depend on the caller's buffer.
 */
#include "tools/thumb/ThumbRequest.h"

#include "platform/DecimalText.h"

std::optional<ThumbRequest> ThumbRequest::parse(std::string_view line) {
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    auto tab = line.find('\t');
    if (tab == std::string_view::npos)
        return std::nullopt;
    ThumbRequest request;
    request.source = std::string(line.substr(0, tab));
    std::string_view rest = line.substr(tab + 1);
    auto tab2 = rest.find('\t');
    // Without a second tab, tab2 is npos and substr takes the whole rest.
    request.destination = std::string(rest.substr(0, tab2));
    if (tab2 != std::string_view::npos) {
        std::string_view size = rest.substr(tab2 + 1);
        size = size.substr(0, size.find('\t'));
        request.points = platform::decimalValue<double>(size).value_or(kDefaultPoints);
    }
    return request;
}
