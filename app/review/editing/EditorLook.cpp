/*
 * Turns colours, loss reasons, clock times and file names into the values and sentences the editor
 * shows, keeping no state between calls. Colours are parsed to components from 0 to 1, judged by
 * luminance and, when too dark for the night page, lifted through hue, saturation and brightness.
 * Reason lists are merged first and then worded, and the notice builds its sentence on that
 * wording.
 */
#include "app/review/editing/EditorLook.h"

#include "app/notices/QMMenuKit.h"
#include "platform/text/HexDigit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace EditorLook {

namespace {

// Undoes the sRGB curve for one component, with a straight line near black and a power curve above
// it: 0.5 becomes about 0.214.
double linear(double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

bool inRange(const QmrRGBA& c) {
    // NaN would pass both range comparisons, so isfinite has to catch it. Alpha is not checked.
    for (double v : {c.red, c.green, c.blue})
        if (!std::isfinite(v) || v < 0 || v > 1) return false;
    return true;
}


} // namespace

double qmrRelLuminance(const QmrRGBA& c) {
    // A colour out of range counts as black here, while edNightInk answers none for it.
    if (!inRange(c)) return 0;
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

double qmrContrast(const QmrRGBA& a, const QmrRGBA& b) {
    double la = qmrRelLuminance(a), lb = qmrRelLuminance(b);
    // The 0.05 keeps the divisor above zero; black against white gives 1.05 / 0.05 = 21, the
    // largest ratio.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::optional<QmrRGBA> edNightInk(const QmrRGBA& c) {
    if (!inRange(c)) return std::nullopt;
    if (qmrRelLuminance(c) >= 0.45) return std::nullopt;
    QMMenuKit::Hsb hsb = QMMenuKit::toHsb(VKColor{c.red, c.green, c.blue, 1});
    if (hsb.s < 0.12) return kEdNightInk;
    // The floor of 0.22 takes over below a saturation of 0.4. Pure red (saturation 1) becomes 0.55
    // at brightness 0.92, which is #eb6a6a.
    VKColor shown = QMMenuKit::fromHsb({hsb.h, std::max(hsb.s * 0.55, 0.22), 0.92});
    return QmrRGBA{shown.red, shown.green, shown.blue, c.alpha};
}

std::optional<QmrRGBA> parseHexColour(const std::string& text) {
    std::string t = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (t.size() != 6) return std::nullopt;
    int v[6];
    for (int i = 0; i < 6; ++i)
        if ((v[i] = platform::text::hexDigitValue(t[i])) < 0) return std::nullopt;
    return QmrRGBA{(v[0] * 16 + v[1]) / 255.0, (v[2] * 16 + v[3]) / 255.0, (v[4] * 16 + v[5]) / 255.0, 1};
}

std::string hexColour(const QmrRGBA& c) {
    auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char out[8];
    std::snprintf(out, sizeof out, "#%02x%02x%02x", byte(c.red), byte(c.green), byte(c.blue));
    return out;
}

std::string plainWhy(const std::vector<std::string>& reasons) {
    std::vector<std::string> kept;
    for (const auto& r : reasons)
        if (r != "format" && r != "unreadable") kept.push_back(r);
    if (kept.empty()) return "";
    std::string out = kept.front();
    for (size_t i = 1; i < kept.size(); ++i) out += (i + 1 == kept.size() ? " and " : ", ") + kept[i];
    return out;
}

std::vector<std::string> unionOfReasons(const std::vector<std::string>& first,
                                        const std::vector<std::string>& second) {
    std::vector<std::string> out;
    for (const auto* list : {&first, &second})
        for (const auto& r : *list)
            if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
    return out;
}

std::string savedStatus(int hour24, int minute) {
    // Hours 0 and 12 both show as 12; 13 shows as 1.
    int h = hour24 % 12 == 0 ? 12 : hour24 % 12;
    char out[32];
    std::snprintf(out, sizeof out, "Saved %d:%02d %s", h, minute, hour24 < 12 ? "AM" : "PM");
    return out;
}

std::string savedStatusNow(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    return savedStatus(local.tm_hour, local.tm_min);
}

std::string editedCopyName(const std::string& fileName) {
    // Just the last extension is split off: "a.tar.gz" becomes "a.tar (edited).gz".
    std::filesystem::path p(fileName);
    std::string ext = p.extension().string();
    return p.stem().string() + " (edited)" + ext;
}

std::optional<std::string> noticeText(const std::vector<std::string>& reasons) {
    if (reasons.empty()) return std::nullopt;
    std::string why = plainWhy(reasons);
    // Reached when the reasons hold nothing but "format" or "unreadable", which plainWhy leaves
    // out.
    if (why.empty()) return std::string("Quillmar could not fully inspect this document. Saving a copy keeps the original intact.");
    return "This document's " + why + " can't be kept by the editor. Save a Copy to keep the original whole.";
}

} // namespace EditorLook
