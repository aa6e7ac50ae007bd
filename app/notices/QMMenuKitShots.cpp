// The brand's dialogs as still pictures, and the kit self-test that measures
// every text pair of both brand themes and the Return rule of guarded boxes.
#include "app/notices/QMMenuKit.h"

#include <cstdio>
#include <cstdlib>

// Empty until the toolkit layer installs a renderer. writeShots() tests for that and answers an
// empty list instead of calling an empty function, which would throw.
std::function<bool(const VKDialogContent&, const VKEnvironment&, const VKColor&, const std::filesystem::path&)>
    QMMenuKit::dialogRenderer;

namespace {

using Field = VKDialogContent::Field;
// Stands for an absent optional argument in the cases below. In the cancel position it makes a box
// without a cancel button; in the field position it lets a case reach the alternate button that
// comes after it.
constexpr auto none = std::nullopt;

// A fixed ratio that must fail the 3.0 bar, reported so a reader sees the bar bite.
constexpr double kControlRatio = 2.849027755287037;

// Rounds for display only, since the bars are tested on the full value. A ratio of 4.496 therefore
// fails the 4.5 bar yet prints as "4.50".
std::string ratio(double r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", r);
    return buf;
}

} // namespace

// Built on the first call and shared afterwards. Each name is both the stem of the picture files
// and the key by which selftest() finds the guarded boxes, so a renamed guarded case must be
// renamed there too, or its Return check is skipped.
const std::vector<std::pair<std::string, VKDialogContent>>& QMMenuKit::shotCases() {
    static const std::vector<std::pair<std::string, VKDialogContent>> list = {
        {"overwrite-newer",
         VKDialogContent("Saving would replace a newer \u201CLease.pdf\u201D",
                         "This file changed on disk after this window opened it, so what you see here is the "
                         "older version. Close and reopen the document to work from the current one.",
                         "Overwrite \u201CLease.pdf\u201D", "Cancel", true)},
        {"save-changes",
         VKDialogContent("Save changes to Lease.docx?",
                         "Saving writes your edits into the real file. Discarding leaves the file exactly as it was.",
                         "Save", "Keep Editing", false, false, none, "Discard Changes")},
        {"trash", VKDialogContent("Move \u201CLease.pdf\u201D to the Trash?",
                                  "It goes to the macOS Trash and can be restored from there.", "Move to Trash",
                                  "Cancel", true)},
        {"restore-version",
         VKDialogContent("Restore this version?",
                         "This replaces \u201CLease.pdf\u201D on disk with the selected earlier copy. The current "
                         "version is banked first, so you can switch back to it.",
                         "Restore", "Cancel", false, true)},
        {"join-library",
         VKDialogContent("Use your other device\u2019s library on this Mac?",
                         "This Mac will read and write the same library as your other devices, so the documents "
                         "you have been reading there show up here.\n\nAnything this Mac uploaded to its own "
                         "library stays there. You can come back to it by entering its code again.",
                         "Use That Library", "Cancel", false, true)},
        {"vellrose-code",
         VKDialogContent("Connect to your Vellrose library",
                         "In Vellrose, open Library \u2192 Connected devices \u2192 \u201CGenerate a connection "
                         "code\u201D, then type that code here. Codes last 10 minutes and work once.\n\nThis "
                         "connection can see your agreements, and cannot send anything in your name.",
                         "Continue", "Cancel", false, false, Field{"Connection code (e.g. K7QM2XPD)", ""})},
        {"archive", VKDialogContent("Archive \u201CLease.pdf\u201D to your Vellrose library?",
                                    "It is uploaded to the library connected as \u201CStudio Mac\u201D, where its "
                                    "terms can be tracked. The file on this Mac is untouched.",
                                    "Archive", "Cancel", false, false, Field{"Title in the library", "Lease"})},
        {"rename", VKDialogContent("Rename \u201CLease.pdf\u201D",
                                   "The file stays in its folder; this window follows the new name.", "Rename",
                                   "Cancel", false, false, Field{"File name", "Lease.pdf"})},
        {"could-not-save", VKDialogContent("Could not save", "The file is locked by another app.", "OK", none)},
    };
    return list;
}

// Nine cases in two schemes give up to 18 pictures. The folder is created before the renderer is
// looked for, so it can exist even when the answer is empty.
std::vector<std::string> QMMenuKit::writeShots(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec); // a failure leaves every picture out
    std::vector<std::string> written;
    if (!dialogRenderer) return written;
    // One environment serves all the pictures, and the loop changes only its scheme. The style is
    // set here, outside the loop, because style() builds both themes afresh on every call.
    VKEnvironment env;
    env.vkMenuStyle = style();
    env.vkStaticRender = true;
    for (const auto& [name, content] : shotCases()) {
        for (VKColorScheme scheme : {VKColorScheme::light, VKColorScheme::dark}) {
            bool isDark = scheme == VKColorScheme::dark;
            env.colorScheme = scheme;
            // The case "trash" becomes "trash-light.png" and then "trash-dark.png".
            std::filesystem::path file = folder / (name + (isDark ? "-dark.png" : "-light.png"));
            // The ground comes straight from the palette of the scheme being drawn and must agree
            // with env.colorScheme, or a dark card would sit on a light backdrop.
            if (dialogRenderer(content, env, (isDark ? dark() : light()).ground, file))
                written.push_back(file.string());
        }
    }
    return written;
}

std::pair<std::string, int> QMMenuKit::selftest() {
    // getenv() answers null when the variable is unset, and a std::string must not be made from
    // null, so the pointer is tested first. Only the exact value "1" switches sabotage on; "0" or
    // "true" leaves it off.
    const char* s = std::getenv("MENU_KIT_SABOTAGE");
    return selftest(themes(), shotCases(), s && std::string(s) == "1");
}

// Gathers failures instead of stopping at the first, so one run reports all of them: the colour
// pairs theme by theme, then the guarded cases.
std::pair<std::string, int> QMMenuKit::selftest(const std::vector<std::pair<std::string, Palette>>& palettes,
                                                const std::vector<std::pair<std::string, VKDialogContent>>& cases,
                                                bool sabotage) {
    std::vector<std::string> failures;
    for (const auto& [name, palette] : palettes) {
        // The name decides how the theme is derived: exactly "dark" gives the dark variant, and a
        // palette under any other name is treated as light.
        VKMenuTheme t = theme(palette, name == "dark");
        // Text in the panel's own colour has a contrast of 1, so each theme reports "muted text on
        // panel 1.00:1 < 4.5" and the status becomes 1. This shows that the measurement can fail.
        if (sabotage) t.muted = palette.panel; // this pair must now fail
        // Each row is a foreground, the background it is drawn on and the least ratio allowed: 4.5
        // for text, 3.0 for the focus ring, which is not text. The chosen row's soft fill is
        // composited over the panel first because contrast() ignores the opacity of a background.
        struct Pair {
            const char* label;
            VKColor fg, bg;
            double bar;
        } pairs[] = {
            {"text on panel", t.ink, t.panel, 4.5},
            {"muted text on panel", t.muted, t.panel, 4.5},
            {"chosen row text", t.accentInk, over(t.accentSoft, t.panel), 4.5},
            {"text on accent button", t.onAccent, t.accent, 4.5},
            {"text on red button", t.onDanger, t.danger, 4.5},
            {"red menu text on panel", t.dangerInk, t.panel, 4.5},
            {"focus ring on panel", t.accent, t.panel, 3.0},
        };
        for (const Pair& p : pairs) {
            double r = contrast(p.fg, p.bg);
            // A ratio exactly on the bar passes. The bar is printed from two fixed strings, so a
            // row with a third bar value would need its own label here.
            if (r < p.bar)
                failures.push_back("FAIL " + name + ": " + p.label + " " + ratio(r) + ":1 < " +
                                   (p.bar == 3.0 ? "3.0" : "4.5"));
        }
    }
    for (const auto& [name, content] : cases) {
        // These four cases are built as destructive or cautious, so a stray Return must not carry
        // out their action. The other cases are passed over.
        if (name != "overwrite-newer" && name != "trash" && name != "restore-version" && name != "join-library")
            continue;
        if (content.keys().returnKey != VKDialogKeys::Button::cancel)
            failures.push_back("FAIL " + name + ": Return does not cancel");
    }
    // The 7 is the number of rows in the pairs table and must change with it. Two themes and nine
    // cases give 14 + 9 = 23.
    const size_t measured = 7 * palettes.size() + cases.size();
    if (measured < 1) return {"selftest-menu-kit: NOT MEASURED (no themes)", 2};
    // The control for the Return rule: if keys() answered cancel for every box, the guarded cases
    // would pass without proving anything. Status 2 is then answered in place of whatever failures
    // were gathered.
    if (VKDialogContent("t", "m", "Go", "Cancel").keys().returnKey != VKDialogKeys::Button::confirm)
        return {"selftest-menu-kit: NOT MEASURED (a plain box does not confirm on Return)", 2};
    std::string report = "selftest-menu-kit: " + std::to_string(palettes.size()) + " themes, " +
                         std::to_string(measured) + " pairings and classes, " + std::to_string(failures.size()) +
                         " under the bar; control " + ratio(kControlRatio) + ":1 correctly fails";
    // Each failure goes on its own line below the summary, and a single one is enough for status
    // 1.
    for (const std::string& f : failures) report += "\n" + f;
    return {report, failures.empty() ? 0 : 1};
}
