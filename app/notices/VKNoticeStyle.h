#pragma once
// The fixed palette every notice card is drawn with, and the theme record a
// host hands to the engine. Colours are sRGB at full opacity.
#include "app/notices/VKNoticeContent.h"
#include "menukit/VKColor.h"

#include <array>
#include <string>

// The colour roles a host may give the card. The card itself draws with
// VKNoticeStyle, so two themes give the same card; the theme travels with it.
struct VKNoticeTheme {
    VKColor card;
    VKColor ink;
    VKColor ink2;
    VKColor ink3;
    VKColor line;
    VKColor keycap;
    VKColor positive;
    VKColor caution;
    VKColor negative;
    double cornerRadius = 13;

    // neutral: ink3; positive, caution, negative: the colour of that name.
    VKColor accent(VKNoticeTone tone) const;
    // The desktop's semantic colours (a light window theme): ink3 repeats
    // ink2 on purpose; positive and negative differ.
    static VKNoticeTheme system();

    friend bool operator==(const VKNoticeTheme&, const VKNoticeTheme&) = default;
};

namespace VKNoticeStyle {

// A colour from 0xRRGGBB and an opacity.
constexpr VKColor rgb(unsigned hex, double opacity = 1) {
    return VKColor{double((hex >> 16) & 0xFF) / 255.0, double((hex >> 8) & 0xFF) / 255.0,
                   double(hex & 0xFF) / 255.0, opacity};
}

inline constexpr VKColor ink = rgb(0xEDE6D9);    // main text, keycaps, neutral track
inline constexpr VKColor dim = rgb(0xB0A99C);    // secondary text
inline constexpr VKColor gold = rgb(0xE8B45C);   // caution accent
inline constexpr VKColor blue = rgb(0x9CC2FF);   // neutral and positive accent
inline constexpr VKColor red = rgb(0xF2937F);    // negative accent
inline constexpr VKColor dest = rgb(0x7FD8C4);   // fact values marked `dest`
inline constexpr VKColor onFill = rgb(0x15120C); // text on a primary button

// blue for neutral and positive, gold for caution, red for negative.
VKColor accent(VKNoticeTone tone);
// True for the blue family (neutral, positive).
bool isNotice(VKNoticeTone tone);
// The card's vertical background gradient, top colour first.
std::array<VKColor, 2> ground(VKNoticeTone tone);
// "info", "checkmark", "exclamationmark", "xmark".
std::string symbol(VKNoticeTone tone);

} // namespace VKNoticeStyle
