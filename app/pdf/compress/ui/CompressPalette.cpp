/*
 * Builds the light and dark colour sets once, on the first call of each, and shares them by
 * reference for the rest of the run. Both take their accent from the brand record, so a later
 * change to that record would not show.
 */
#include "app/pdf/compress/ui/CompressPalette.h"

#include "app/shell/ProcessValues.h"

#include <cstdlib>

namespace {

// The brand's accent when the brand record names one as six hex digits,
// else the built-in gold.
VKColor brandAccent(bool dark) {
    if (kBrand.paletteAccent) {
        std::string t = *kBrand.paletteAccent;
        while (!t.empty() && (t.front() == '#' || t.front() == ' ')) t.erase(t.begin());
        while (!t.empty() && (t.back() == '#' || t.back() == ' ')) t.pop_back();
        char* end = nullptr;
        unsigned long v = t.size() == 6 ? std::strtoul(t.c_str(), &end, 16) : 0;
        // strtoul must have consumed all six characters, so 12G456 falls back to the gold, while
        // B8860B splits into 184, 134 and 11.
        if (t.size() == 6 && end == t.c_str() + 6)
            return VKColor::rgba(double((v >> 16) & 255), double((v >> 8) & 255), double(v & 255), 1);
    }
    return dark ? VKColor::rgba(206, 176, 107, 1) : VKColor::rgba(184, 134, 11, 1);
}

} // namespace

const CompressPalette& CompressPalette::light() {
    // The values fill the fields in declaration order, so the accent must stay sixth.
    static const CompressPalette p{
        VKColor::rgba(255, 255, 255, 1), VKColor::rgba(42, 45, 48, 1),    VKColor::rgba(85, 80, 63, 1),
        VKColor::rgba(107, 100, 82, 1),  VKColor::rgba(228, 217, 194, 1), brandAccent(false),
        VKColor::rgba(179, 38, 30, 1),   VKColor::rgba(244, 239, 228, 1)};
    return p;
}

const CompressPalette& CompressPalette::dark() {
    static const CompressPalette p{
        VKColor::rgba(35, 35, 37, 1),   VKColor::rgba(240, 235, 225, 1), VKColor::rgba(207, 202, 192, 1),
        VKColor::rgba(170, 165, 156, 1), VKColor::rgba(58, 58, 61, 1),   brandAccent(true),
        VKColor::rgba(229, 104, 94, 1),  VKColor::rgba(27, 27, 29, 1)};
    return p;
}
