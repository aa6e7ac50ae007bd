#pragma once
// The bar every permission step is held to: one benefit line, three concrete
// bullets, a checkable limit on what the application will not do, the cost of
// declining an optional permission, a link straight into the right pane, the
// rows a drag-in permission needs and a dialog picture for both appearances.
// The lint only reports; it changes nothing.
#include "app/permissions/model/VKPermission.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The lintable projection of a permission.
struct VKPermissionSpec {
    std::string id;
    std::string title;
    std::string benefit;
    std::vector<std::string> bullets;
    std::string boundary;
    std::string settingsURL;
    bool isOptional = false;
    std::optional<std::string> costOfSkipping;
    std::vector<std::string> rowsToTick;
    bool requiresManualDrag = false;
    std::optional<std::string> dialogImageName;
    std::function<bool()> probe; // not read by the lint

    VKPermissionSpec(std::string id, std::string title, std::string benefit,
                     std::vector<std::string> bullets, std::string boundary,
                     std::string settingsURL, bool isOptional,
                     std::optional<std::string> costOfSkipping, std::vector<std::string> rowsToTick,
                     bool requiresManualDrag, std::optional<std::string> dialogImageName,
                     std::function<bool()> probe = {});
    // Copies the fields of the same names; leaves `probe` empty.
    explicit VKPermissionSpec(const VKPermission &permission);
};

struct VKPermissionLintFinding {
    std::string permissionID;
    std::string rule;
    std::string detail;

    // "[" id "] " rule ": " detail
    std::string description() const;
    bool operator==(const VKPermissionLintFinding &) const = default;
};

namespace VKPermissionSpecLint {

// Answers whether a picture of this name resolves for the dark (true) or the
// light appearance.
using ImageResolver = std::function<bool(const std::string &name, bool dark)>;
using Findings = std::vector<VKPermissionLintFinding>;
using Checker =
    std::function<Findings(const std::vector<VKPermissionSpec> &, const ImageResolver &)>;

// Marketing phrases that promise nothing checkable.
extern const std::vector<std::string> vagueBoundaryTells;

Findings check(const std::vector<VKPermissionSpec> &specs, const ImageResolver &resolveImage);
// Against the kit's own pictures (VKPermission::resolveDialogImage).
Findings check(const std::vector<VKPermission> &permissions);

// Runs check() on a clean control, a decoy that breaks five rules and an empty
// list; prints one OK or FAILED line on standard output and every failed case
// on standard error.
bool selftest();
// The same with another checker and other streams.
bool selftest(const Checker &checker, std::ostream &out, std::ostream &err);

} // namespace VKPermissionSpecLint
