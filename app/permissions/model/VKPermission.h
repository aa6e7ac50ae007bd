#pragma once
// The value types the permission kit passes around: one permission of a
// product's catalogue, the brand colours the wizard draws with (and the brand
// resolved for one appearance), and the product the wizard serves. Plain
// values: none of them reads or writes the kit's files or defaults.
#include "menukit/VKColor.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using VKColorFn = std::function<VKColor(bool dark)>;
// A picture for one appearance: the path of an image file, empty for none.
using VKPictureFn = std::function<std::filesystem::path(bool dark)>;

struct VKPermission {
    std::string id;
    std::string title;
    std::string benefit;
    std::vector<std::string> bullets;
    std::string boundary;
    std::string settingsURL;  // one of VKPermissionProbes::Pane's links
    std::function<bool()> probe;
    std::function<bool()> checkboxProbe;  // may be empty
    std::function<void()> request;        // may be empty
    bool isOptional = false;
    std::optional<std::string> costOfSkipping;
    std::vector<std::string> rowsToTick;
    std::optional<std::string> dialogImageName;
    VKPictureFn hero;  // may be empty
    bool requiresManualDrag = false;
    bool rowsAreAllRequired = true;
    std::optional<std::string> rowNote;
    bool restartsOnStaleGrant = true;

    // The initialiser: stores the fields and puts this system's name of the
    // Accessibility pane into the texts of a permission on that pane.
    static VKPermission make(std::string id, std::string title, std::string benefit,
                             std::vector<std::string> bullets, std::string boundary,
                             std::string settingsURL, std::function<bool()> probe,
                             std::function<bool()> checkboxProbe = {},
                             std::function<void()> request = {}, bool isOptional = false,
                             std::optional<std::string> costOfSkipping = std::nullopt,
                             std::vector<std::string> rowsToTick = {},
                             std::optional<std::string> rowNote = std::nullopt,
                             bool rowsAreAllRequired = true,
                             std::optional<std::string> dialogImageName = std::nullopt,
                             VKPictureFn hero = {}, bool requiresManualDrag = false,
                             bool restartsOnStaleGrant = true);

    // A copy with another probe (built through make(), which changes nothing
    // on texts already substituted).
    VKPermission replacingProbe(std::function<bool()> probe) const;

    // Whole-word "Accessibility" becomes `name` in a text of a permission on
    // the Accessibility pane; any other pane, or the name "Accessibility"
    // itself, leaves the text as it is.
    static std::string paneWord(const std::string &text, const std::string &pane,
                                const std::string &name);
    static std::string paneWord(const std::string &text, const std::string &pane);

    // Accessibility on, input devices denied: the missing piece lives in the
    // Input Monitoring pane.
    bool routesToInputMonitoring() const;
    std::string openURL() const;
    std::string paneTitle() const;

    // The dialog picture for an appearance: <name>-dark / <name>-light, else
    // <name>, among the kit's pictures (<resources>/permissions/*.png).
    static std::optional<std::filesystem::path> resolveDialogImage(const std::string &name, bool dark);
};

struct VKWizardBrand {
    VKColorFn accent, ink, inkMuted;
    std::optional<VKColorFn> ground;
    VKColorFn onAccent, accentText;
    VKPictureFn mark;
    std::optional<VKColorFn> panel, panelRaised, inkFaint, line, groundTop;

    // accentText absent: the accent colour.
    static VKWizardBrand make(VKColorFn accent, VKColorFn ink, VKColorFn inkMuted,
                              std::optional<VKColorFn> ground, VKColorFn onAccent,
                              std::optional<VKColorFn> accentText, VKPictureFn mark,
                              std::optional<VKColorFn> panel = std::nullopt,
                              std::optional<VKColorFn> panelRaised = std::nullopt,
                              std::optional<VKColorFn> inkFaint = std::nullopt,
                              std::optional<VKColorFn> line = std::nullopt,
                              std::optional<VKColorFn> groundTop = std::nullopt);
    // The running application's icon, whatever the appearance.
    static VKPictureFn appIconMark(double size = 26);
};

struct VKResolvedBrand {
    VKColor accent, ink, inkMuted;
    std::optional<VKColor> ground;
    VKColor onAccent, accentText;
    std::filesystem::path mark;
    VKColor card;
    std::optional<VKColor> cardLine;
    VKColor tag, tagInk, quiet;
    std::optional<VKColor> groundTop;

    VKResolvedBrand(const VKWizardBrand &brand, bool dark);
};

struct VKOwnedBundleFolder {
    enum class Disposition { remove, rename };
    std::string path;
    Disposition disposition = Disposition::remove;
    bool operator==(const VKOwnedBundleFolder &) const = default;
};

struct VKWizardProduct {
    std::string name = "App";
    std::string slug = "app";
    std::optional<std::string> reopenHint;
    std::optional<std::string> summaryLead;
    std::optional<std::string> headline;  // blank is stored as absent
    std::vector<std::string> legacyBundleIdentifiers;
    std::vector<VKOwnedBundleFolder> ownedBundleFolders;

    static VKWizardProduct make(std::string name, std::string slug,
                                std::optional<std::string> reopenHint = std::nullopt,
                                std::optional<std::string> summaryLead = std::nullopt,
                                std::optional<std::string> headline = std::nullopt,
                                std::vector<std::string> legacyBundleIdentifiers = {},
                                std::vector<VKOwnedBundleFolder> ownedBundleFolders = {});

    std::string setupHeading() const;
    std::optional<std::string> leadLine() const;
    std::string reopenPlace() const;
    // The bundle's display name (bundle.info "name"), else `name`.
    std::string bundleDisplayName() const;
};
