/*
 * Turns a notice's tone into colours and a symbol name. A host's theme answers from its own
 * fields, while the functions in VKNoticeStyle answer from a fixed palette and do not look at a
 * theme. Each switch names the four tones and is followed by a fallback for a value outside them,
 * which is treated like neutral.
 */
#include "app/notices/VKNoticeStyle.h"

VKColor VKNoticeTheme::accent(VKNoticeTone tone) const {
    switch (tone) {
    case VKNoticeTone::neutral: return ink3;
    case VKNoticeTone::positive: return positive;
    case VKNoticeTone::caution: return caution;
    case VKNoticeTone::negative: return negative;
    }
    return ink3;
}

VKNoticeTheme VKNoticeTheme::system() {
    using VKNoticeStyle::rgb;
    // The desktop's light window colours: window background, label,
    // secondary label (twice), separator, quaternary label and the success,
    // warning and error colours.
    return VKNoticeTheme{
        .card = rgb(0xFAFAFA),
        .ink = rgb(0x000000, 0.85),
        .ink2 = rgb(0x000000, 0.50),
        .ink3 = rgb(0x000000, 0.50),
        .line = rgb(0x000000, 0.10),
        .keycap = rgb(0x000000, 0.10),
        .positive = rgb(0x28A745),
        .caution = rgb(0xF0883E),
        .negative = rgb(0xE01B24),
        .cornerRadius = 13,
    };
}

namespace VKNoticeStyle {

VKColor accent(VKNoticeTone tone) {
    switch (tone) {
    case VKNoticeTone::neutral:
    case VKNoticeTone::positive: return blue;
    case VKNoticeTone::caution: return gold;
    case VKNoticeTone::negative: return red;
    }
    return blue;
}

bool isNotice(VKNoticeTone tone) {
    return tone == VKNoticeTone::neutral || tone == VKNoticeTone::positive;
}

// There are two grounds only: caution and negative share the second, so accent and symbol are what
// tell those two apart.
std::array<VKColor, 2> ground(VKNoticeTone tone) {
    if (isNotice(tone)) return {rgb(0x1E2430), rgb(0x151A23)};
    return {rgb(0x221F18), rgb(0x17150F)};
}

std::string symbol(VKNoticeTone tone) {
    switch (tone) {
    case VKNoticeTone::neutral: return "info";
    case VKNoticeTone::positive: return "checkmark";
    case VKNoticeTone::caution: return "exclamationmark";
    case VKNoticeTone::negative: return "xmark";
    }
    return "info";
}

} // namespace VKNoticeStyle
