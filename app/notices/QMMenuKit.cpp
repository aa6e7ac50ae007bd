/*
 * Derives the colours of menus and dialogs from two palettes and runs the dialogs in that style.
 * Accent and text colours are chosen by measured contrast, so a brand colour that would be hard to
 * read is shifted before use. The questions, prompts and notices all pass through one function,
 * which builds the content and hands it to a runner installed from outside. The style is put
 * together again for each dialog, while the palettes are built once and kept.
 */
#include "app/notices/QMMenuKit.h"

#include "app/support/ProcessValues.h"
#include "platform/Bundle.h"

#include <algorithm>
#include <cctype>
#include <cmath>

// Empty until something installs a runner; ask then answers canceled without showing anything.
std::function<VKDialogResult(const VKDialogContent&, const VKMenuStyle&, void*)> QMMenuKit::runModal;

namespace {

VKColor rgb8(int r, int g, int b) { return VKColor::rgba(r, g, b, 1); }

// Undoes the sRGB curve, because luminance has to be summed over linear light.
double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

} // namespace

// Hue is a fraction of a full turn from 0 to 1, not degrees. Greys have no hue and get 0. Opacity
// is dropped.
QMMenuKit::Hsb QMMenuKit::toHsb(const VKColor& c) {
    double mx = std::max({c.red, c.green, c.blue}), mn = std::min({c.red, c.green, c.blue});
    double d = mx - mn, h = 0;
    if (d > 0) {
        if (mx == c.red)
            h = std::fmod((c.green - c.blue) / d, 6.0);
        else if (mx == c.green)
            h = (c.blue - c.red) / d + 2;
        else
            h = (c.red - c.green) / d + 4;
        h /= 6;
        // fmod keeps the sign, so hues between magenta and red come out negative. For red 1, green
        // 0, blue 0.5 the steps give -0.5, then -0.083, and here 0.917.
        if (h < 0) h += 1;
    }
    // Black has a maximum of 0; the test avoids dividing by it.
    return {h, mx > 0 ? d / mx : 0, mx};
}

// The inverse of toHsb, with opacity set to 1. A hue of 0.917 gives h6 of 5.5, which is sector 5,
// and with full saturation and brightness red 1, green 0, blue 0.5 again.
VKColor QMMenuKit::fromHsb(const Hsb& x) {
    double h6 = x.h * 6, c = x.b * x.s, m = x.b - c;
    double xx = c * (1 - std::fabs(std::fmod(h6, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    // The remainder brings a hue of exactly 1 back to sector 0, which is red.
    switch (int(h6) % 6) {
    case 0: r = c, g = xx; break;
    case 1: r = xx, g = c; break;
    case 2: g = c, b = xx; break;
    case 3: g = xx, b = c; break;
    case 4: r = xx, b = c; break;
    default: r = c, b = xx; break;
    }
    return VKColor{r + m, g + m, b + m, 1};
}

namespace {

// A fixed red for destructive buttons.
VKColor fixedRed(bool dark) { return dark ? VKColor{0.788, 0.227, 0.196, 1} : VKColor{0.737, 0.165, 0.133, 1}; }

constexpr VKColor kWhite{1, 1, 1, 1};

} // namespace

// Flattens a translucent colour onto a background that is taken as opaque. White at 0.25 over
// black gives 0.25 in each channel.
VKColor QMMenuKit::over(const VKColor& fg, const VKColor& bg) {
    double a = fg.opacity;
    return VKColor{fg.red * a + bg.red * (1 - a), fg.green * a + bg.green * (1 - a),
                   fg.blue * a + bg.blue * (1 - a), 1};
}

double QMMenuKit::luminance(const VKColor& c) {
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

// Runs from 1 for equal colours to 21 for black on white. The foreground is flattened first, so a
// translucent ink is measured as it will look.
double QMMenuKit::contrast(const VKColor& fg, const VKColor& bg) {
    double l1 = luminance(over(fg, bg)), l2 = luminance(bg);
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

// Moves the brightness in small steps until the colour works both as a fill under text and as a
// mark on the background. A colour that already passes is returned untouched. After 60 steps the
// last colour is returned even if it still fails.
VKColor QMMenuKit::legibleAccent(const VKColor& accent, const VKColor& background, bool lighten) {
    VKColor c = accent;
    for (int step = 0; step < 60; ++step) {
        // One readable ink is enough, since betterInk later picks the stronger of the same two.
        bool fill = std::max(contrast(darkInk, c), contrast(kWhite, c)) >= 4.5;
        bool mark = contrast(c, background) >= 3;
        if (fill && mark) return c;
        Hsb h = toHsb(c);
        // From 0.5, one step gives 0.5125 when lightening or 0.485 when darkening. The added 0.01
        // lets black move at all. At 1 the brightness stops, and further steps change nothing.
        h.b = lighten ? std::min(h.b * 1.005 + 0.01, 1.0) : h.b * 0.97;
        c = fromHsb(h);
    }
    return c;
}

VKColor QMMenuKit::betterInk(const VKColor& background) {
    return contrast(kWhite, background) > contrast(darkInk, background) ? kWhite : darkInk;
}

// Takes six hex digits, with any # or spaces around them removed. Other text, such as a
// three-digit colour, gives the built-in accent for the mode.
VKColor QMMenuKit::brandAccent(const std::optional<std::string>& text, bool dark) {
    if (text) {
        std::string t = *text;
        size_t b = t.find_first_not_of("# ");
        t = b == std::string::npos ? std::string() : t.substr(b, t.find_last_not_of("# ") - b + 1);
        bool hex = t.size() == 6 && std::all_of(t.begin(), t.end(), [](unsigned char ch) { return std::isxdigit(ch); });
        if (hex) {
            // The digits are already checked, so stoul cannot throw. B8860B splits into 184, 134
            // and 11.
            unsigned long v = std::stoul(t, nullptr, 16);
            return rgb8(int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255));
        }
    }
    return dark ? rgb8(206, 176, 107) : rgb8(184, 134, 11);
}

VKColor QMMenuKit::brandAccent(bool dark) { return brandAccent(kBrand.paletteAccent, dark); }

const QMMenuKit::Palette& QMMenuKit::light() {
    // Built on the first call and kept, so the accent is read once. The values are positional and
    // must follow the field order of Palette.
    static const Palette p{rgb8(255, 255, 255), rgb8(42, 45, 48),    rgb8(85, 80, 63),    rgb8(107, 100, 82),
                           rgb8(228, 217, 194), brandAccent(false), rgb8(179, 38, 30), rgb8(244, 239, 228)};
    return p;
}

const QMMenuKit::Palette& QMMenuKit::dark() {
    static const Palette p{rgb8(35, 35, 37),  rgb8(240, 235, 225), rgb8(207, 202, 192), rgb8(170, 165, 156),
                           rgb8(58, 58, 61),  brandAccent(true),  rgb8(229, 104, 94),  rgb8(27, 27, 29)};
    return p;
}

const std::vector<std::pair<std::string, QMMenuKit::Palette>>& QMMenuKit::themes() {
    static const std::vector<std::pair<std::string, Palette>> list = {{"light", light()}, {"dark", dark()}};
    return list;
}

VKMenuTheme QMMenuKit::theme(const Palette& p, bool dark) {
    // Gives the first candidate with a contrast of at least 4.5 on the panel, so the order states
    // the preference. If none passes, the main ink is used without a test.
    auto firstReading = [&](std::initializer_list<VKColor> candidates) {
        for (const VKColor& c : candidates)
            if (contrast(c, p.panel) >= 4.5) return c;
        return p.ink;
    };
    VKMenuTheme t;
    t.panel = p.panel;
    t.ink = p.ink;
    t.muted = firstReading({p.inkFaint, p.inkMuted, p.ink});
    t.line = p.hairline;
    t.hover = dark ? VKColor{1, 1, 1, 0.08} : VKColor{0, 0, 0, 0.05};
    // Has to come before accentSoft and onAccent, which are worked out from the adjusted accent
    // and not from the palette's.
    t.accent = legibleAccent(p.accent, p.panel, dark);
    t.accentInk = p.ink;
    t.accentSoft = t.accent.withOpacity(dark ? 0.22 : 0.14);
    t.onAccent = betterInk(t.accent);
    t.danger = fixedRed(dark);
    t.onDanger = kWhite;
    t.dangerInk = firstReading({p.alarm, fixedRed(dark)});
    t.bg = p.ground;
    t.radius = 10;
    return t;
}

VKMenuStyle QMMenuKit::style() {
    VKMenuStyle s;
    s.light = theme(light(), false);
    s.dark = theme(dark(), true);
    s.material = VKMenuMaterial::solid;
    s.brand = kBrand.name;
    std::filesystem::path icon = platform::Bundle::resourcesDir() / "quillmar.png";
    std::error_code ec;
    // The error code keeps a failed lookup from throwing; the style then simply has no mark.
    if (std::filesystem::exists(icon, ec)) s.mark = icon;
    return s;
}

VKDialogResult QMMenuKit::ask(const std::string& title, const std::string& message, const std::string& confirm,
                              std::optional<std::string> cancel, std::optional<std::string> alternate,
                              bool destructive, bool cautious, std::optional<VKDialogContent::Field> field,
                              void* parent) {
    // The constructor takes the alternate last, unlike the parameter order of ask.
    VKDialogContent content(title, message, confirm, std::move(cancel), destructive, cautious, std::move(field),
                            std::move(alternate));
    if (!runModal) return VKDialogResult::canceled();
    return runModal(content, style(), parent);
}

bool QMMenuKit::confirm(const std::string& title, const std::string& message, const std::string& verb,
                        const std::string& cancel, bool destructive, bool cautious, void* parent) {
    // Anything but a confirmed result counts as no, including a missing runner.
    return ask(title, message, verb, cancel, std::nullopt, destructive, cautious, std::nullopt, parent).kind ==
           VKDialogResult::Kind::confirmed;
}

std::optional<std::string> QMMenuKit::prompt(const std::string& title, const std::string& message,
                                             const std::string& verb, const std::string& placeholder,
                                             const std::string& initial, void* parent) {
    VKDialogResult r = ask(title, message, verb, std::string("Cancel"), std::nullopt, false, false,
                           VKDialogContent::Field{placeholder, initial}, parent);
    // No value means the person backed out; an empty string means they confirmed without text.
    // Callers can tell the two apart.
    if (r.kind != VKDialogResult::Kind::confirmed) return std::nullopt;
    return r.text.value_or(std::string());
}

void QMMenuKit::notice(const std::string& title, const std::string& message, void* parent) {
    (void)ask(title, message, "OK", std::nullopt, std::nullopt, false, false, std::nullopt, parent);
}
