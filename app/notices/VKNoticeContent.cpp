/*
 * Maps tones to and from their names and settles a card's stickiness and styled body from its
 * optional fields.
 */
#include "app/notices/VKNoticeContent.h"

namespace VKNoticeTones {

const char* rawValue(VKNoticeTone tone) {
    switch (tone) {
    case VKNoticeTone::neutral: return "neutral";
    case VKNoticeTone::positive: return "positive";
    case VKNoticeTone::caution: return "caution";
    case VKNoticeTone::negative: return "negative";
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer.
    return "neutral";
}

std::optional<VKNoticeTone> fromRaw(const std::string& raw) {
    for (VKNoticeTone t : all)
        if (raw == rawValue(t)) return t;
    return std::nullopt;
}

} // namespace VKNoticeTones

bool VKNoticeContent::isSticky() const {
    // An explicit false wins, so a negative card can still time out.
    return sticky.value_or(tone == VKNoticeTone::negative);
}

VKNoticeText VKNoticeContent::bodyText() const {
    if (body.empty()) return {};
    if (markdown) {
        if (auto runs = vkParseInlineMarkdown(body)) return *runs;
    }
    return {VKNoticeRun{body}};
}
