#pragma once
// The application's only door to the UI kit: the brand's two palettes, kit
// themes made from them whose text pairs pass the WCAG contrast bars, the
// kit style, the four modal dialogs the rest of the application asks with,
// and the dialog screenshots and kit self-test of "--shot-menu-kit" and
// "--selftest-menu-kit".
//
// Colours are sRGB with an opacity (VKColor). The colour functions are pure
// and run anywhere; the dialogs run on the main thread only.
#include "menukit/VKDialogContent.h"
#include "menukit/VKMenuStyle.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QMMenuKit {
public:
    struct Palette {
        VKColor panel;    // the dialog surface
        VKColor ink;      // main text
        VKColor inkMuted; // secondary text
        VKColor inkFaint; // tertiary text
        VKColor hairline; // separators and outlines
        VKColor accent;   // the brand accent
        VKColor alarm;    // dangerous actions
        VKColor ground;   // the backdrop behind a dialog
    };

    // Built once, on first use; the accent is the brand's (read then).
    static const Palette& light();
    static const Palette& dark();
    // ("light", light()), ("dark", dark()).
    static const std::vector<std::pair<std::string, Palette>>& themes();

    // The dark ink that text on a light fill uses.
    static constexpr VKColor darkInk{0.07, 0.07, 0.08, 1};

    // The foreground composited over the background by the foreground's
    // opacity; opaque.
    static VKColor over(const VKColor& fg, const VKColor& bg);
    // Hue (0 to 1), saturation and brightness of a colour, and the opaque
    // colour of such a triple.
    struct Hsb {
        double h, s, b;
    };
    static Hsb toHsb(const VKColor& c);
    static VKColor fromHsb(const Hsb& x);
    // WCAG 2 relative luminance (opacity ignored).
    static double luminance(const VKColor& c);
    // WCAG 2 contrast ratio, 1 to 21, of fg composited over bg against bg
    // (bg's own opacity ignored).
    static double contrast(const VKColor& fg, const VKColor& bg);
    // Walks the accent's brightness (up when lightening, down otherwise)
    // until white or the dark ink reads on it at 4.5 and it reads at 3 on the
    // background; after 60 steps the last colour is taken untested.
    static VKColor legibleAccent(const VKColor& accent, const VKColor& background, bool lighten);
    // White when it reads strictly better on the background, else the dark ink.
    static VKColor betterInk(const VKColor& background);
    // The brand record's accent when it is six hexadecimal digits (after
    // trimming "#" and spaces from both ends), else the built-in one.
    static VKColor brandAccent(bool dark);
    static VKColor brandAccent(const std::optional<std::string>& text, bool dark);

    static VKMenuTheme theme(const Palette& p, bool dark);
    // Both themes, solid material, the brand name and the application icon;
    // built afresh on every call.
    static VKMenuStyle style();

    // --- Dialogs (main thread; the kit decides buttons and keys) ---
    static VKDialogResult ask(const std::string& title, const std::string& message,
                              const std::string& confirm,
                              std::optional<std::string> cancel = std::string("Cancel"),
                              std::optional<std::string> alternate = std::nullopt,
                              bool destructive = false, bool cautious = false,
                              std::optional<VKDialogContent::Field> field = std::nullopt,
                              void* parent = nullptr);
    // True exactly when the confirm button was chosen.
    static bool confirm(const std::string& title, const std::string& message, const std::string& verb,
                        const std::string& cancel = "Cancel", bool destructive = false,
                        bool cautious = false, void* parent = nullptr);
    // The field's text when confirmed ("" when the kit reports none); none
    // when cancelled or answered with the alternate.
    static std::optional<std::string> prompt(const std::string& title, const std::string& message,
                                             const std::string& verb, const std::string& placeholder,
                                             const std::string& initial = "", void* parent = nullptr);
    // One "OK" button; the answer is ignored.
    static void notice(const std::string& title, const std::string& message, void* parent = nullptr);
    // Routes the updater's notice and install question through these
    // dialogs, replacing whatever handled them before.
    static void installUpdaterDialogs();

    // The kit's modal loop, installed by the toolkit layer: shows the content
    // in the style over the parent window (a GtkWindow*, or null) and answers
    // how it ended. Without one every dialog answers canceled.
    static std::function<VKDialogResult(const VKDialogContent&, const VKMenuStyle&, void* parent)>
        runModal;

    // --- Screenshots and self-test ---
    static const std::vector<std::pair<std::string, VKDialogContent>>& shotCases();
    // Every shot case in light then dark into "<name>-<scheme>.png"; answers
    // the paths written, in order. A picture that fails is left out.
    static std::vector<std::string> writeShots(const std::filesystem::path& folder);
    // The still renderer behind writeShots(), installed by the toolkit layer:
    // the dialog card with 40 points of ground around it, 520 points wide,
    // at scale 2. Answers whether the file was written.
    static std::function<bool(const VKDialogContent&, const VKEnvironment&, const VKColor& ground,
                              const std::filesystem::path&)>
        dialogRenderer;
    // Every text pair of both themes against its bar and the Return rule of
    // the guarded shot cases: (report, status 0 pass / 1 fail / 2 not measured).
    static std::pair<std::string, int> selftest();
    // The self-test over given themes and cases (selftest() passes the real ones).
    static std::pair<std::string, int> selftest(
        const std::vector<std::pair<std::string, Palette>>& palettes,
        const std::vector<std::pair<std::string, VKDialogContent>>& cases, bool sabotage);
};
