#pragma once
// What the pair sheet shows and does, decided without a toolkit: opening it
// counts "pair.open", takes this computer's pair code (generating one when
// there is none) and publishes it to the pairing beacon; the sheet then shows
// the QR code of the pair URL and the grouped code, and "Copy Code" puts the
// grouped code on the clipboard. The views (app/accounts/ui, PairSheet) draw
// the QR code, run the dialog and copy. Main thread only: opening may
// generate and store a code.
#include "app/accounts/qr/PairQR.h"
#include "menukit/VKDialogContent.h"

#include <functional>
#include <optional>
#include <string>

class PairSheetModel {
public:
    static constexpr const char *kTitle = "Pair with iPhone";
    static constexpr const char *kMessage =
        "Scan this with your iPhone camera, or in Quillmar on the phone, tap Open (+) \u2192 "
        "\u201CPair with your computer\u201D and type the code.\n\n"
        "Documents you read on this computer then follow you to your iPhone, at the exact page, "
        "and your phone reading position comes back here.";
    // Said instead when the secret store could not keep a new code: there is
    // nothing to scan or type, and nothing was published.
    static constexpr const char *kNotSaved =
        "Quillmar could not save a pair code on this computer, so there is nothing to scan or "
        "type yet. Check that the desktop\u2019s keyring is available, then try again.";
    static constexpr const char *kCopy = "Copy Code";
    static constexpr const char *kDone = "Done";
    static constexpr const char *kUsageEvent = "pair.open";
    // The QR picture's side and the grouped code's type size, in points.
    static constexpr int kQRSide = 168;
    static constexpr double kCodeSize = 26;

    // Opening the sheet: records the usage event, takes the pair code with
    // generation, and publishes it to the beacon without force (the status is
    // not looked at). When the store could not keep a new code the model has
    // no code and nothing is published.
    static PairSheetModel open();
    // The same in two steps, so that the keyring's step can run off the main
    // thread: takeCode() takes the pair code with generation (it may wait
    // for the keyring's password prompt; any thread), opened() counts the
    // opening and publishes that code (main thread).
    static std::string takeCode();
    static PairSheetModel opened(const std::string &code);
    // The model of a code as stored, with no side effects ("" for none).
    static PairSheetModel forCode(const std::string &code);

    const std::string &code() const { return code_; }
    // The display form (runs of four joined by "-" for 8 or 16 characters).
    const std::string &grouped() const { return grouped_; }
    bool hasCode() const { return !code_.empty(); }
    // The QR code of the pair URL; none without a code or when encoding failed.
    const std::optional<PairQR> &qr() const { return qr_; }

    // The kit's dialog. With a code: the title, the words, the picture when
    // one is given, the grouped code in a bold monospaced line, and "Copy
    // Code" (the default) beside "Done". Without a code: the title, the
    // could-not-save words and "Done" alone.
    VKDialogContent content(std::optional<VKDialogContent::Accessory::Image> picture) const;
    // The text to put on the clipboard after the sheet answered: the grouped
    // code when "Copy Code" was chosen, nothing otherwise.
    std::optional<std::string> clipboardText(const VKDialogResult &answer) const;

    // The views' presenter of the sheet over a parent window (a GtkWindow*,
    // or null for the key window), installed by PairSheet::install(). show()
    // calls it; without one it does nothing and answers false.
    static std::function<void(void *parent)> presenter;
    static bool show(void *parent);

private:
    std::string code_;
    std::string grouped_;
    std::optional<PairQR> qr_;
};
