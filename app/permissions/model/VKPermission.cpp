/*
 * Builds the values that describe a permission, the product and its brand, and works out what the
 * wizard shows from them. The make functions do the one-time clean-up: they put the desktop's own
 * name for the accessibility pane into a permission's texts and drop a blank headline. Questions
 * that depend on the machine, such as which Settings pane to open or which picture file exists,
 * are answered afresh on each call. VKResolvedBrand then turns a brand's colour functions into
 * fixed colours for one theme, filling in those the brand leaves out.
 */
#include "app/permissions/model/VKPermission.h"

#include "app/permissions/model/VKPermissionProbes.h"
#include "platform/Bundle.h"

#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// A character that continues a word for the whole-word match: an ASCII letter,
// digit or underscore.
bool isPaneWordCharacter(char c) {
    // Bytes of non-ASCII characters fall outside these ranges, so an accented letter beside a word
    // counts as a boundary.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string permTrimmedText(const std::string &text) {
    const char *space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    // Cannot fail, since a character that is not white space was found above.
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

bool permRegularFileExists(const fs::path &path) {
    std::error_code ec;
    // The error_code form returns false for a path that cannot be examined, where the other form
    // would throw.
    return fs::is_regular_file(path, ec);
}

} // namespace

VKPermission VKPermission::make(std::string id, std::string title, std::string benefit,
                                std::vector<std::string> bullets, std::string boundary,
                                std::string settingsURL, std::function<bool()> probe,
                                std::function<bool()> checkboxProbe, std::function<void()> request,
                                bool isOptional, std::optional<std::string> costOfSkipping,
                                std::vector<std::string> rowsToTick,
                                std::optional<std::string> rowNote, bool rowsAreAllRequired,
                                std::optional<std::string> dialogImageName, VKPictureFn hero,
                                bool requiresManualDrag, bool restartsOnStaleGrant) {
    VKPermission p;
    // A reference to the parameter, not a copy, so every paneWord call has to come before
    // settingsURL is moved from further down. Moved earlier, the comparison in paneWord would no
    // longer see the real address and the texts would keep the wrong pane name.
    const std::string &pane = settingsURL;
    p.id = std::move(id);
    p.title = paneWord(title, pane);
    p.benefit = paneWord(benefit, pane);
    for (const auto &bullet : bullets)
        p.bullets.push_back(paneWord(bullet, pane));
    p.boundary = paneWord(boundary, pane);
    if (costOfSkipping)
        p.costOfSkipping = paneWord(*costOfSkipping, pane);
    if (rowNote)
        p.rowNote = paneWord(*rowNote, pane);
    p.settingsURL = std::move(settingsURL);
    p.probe = std::move(probe);
    p.checkboxProbe = std::move(checkboxProbe);
    p.request = std::move(request);
    p.isOptional = isOptional;
    // Taken over as given: unlike the texts above, the row names do not go through paneWord.
    p.rowsToTick = std::move(rowsToTick);
    p.rowsAreAllRequired = rowsAreAllRequired;
    p.dialogImageName = std::move(dialogImageName);
    p.hero = std::move(hero);
    p.requiresManualDrag = requiresManualDrag;
    p.restartsOnStaleGrant = restartsOnStaleGrant;
    return p;
}

// Leaves this object untouched and swaps the main probe alone; checkboxProbe stays the old one.
// Any parameter added to make must be passed on here too, or the copy falls back to its default or
// fails to compile.
VKPermission VKPermission::replacingProbe(std::function<bool()> newProbe) const {
    return make(id, title, benefit, bullets, boundary, settingsURL, std::move(newProbe),
                checkboxProbe, request, isOptional, costOfSkipping, rowsToTick, rowNote,
                rowsAreAllRequired, dialogImageName, hero, requiresManualDrag,
                restartsOnStaleGrant);
}

std::string VKPermission::paneWord(const std::string &text, const std::string &pane,
                                   const std::string &name) {
    static const std::string word = "Accessibility";
    // Texts of permissions that use another pane keep the word as it stands, and there is nothing
    // to do when the desktop uses the same name.
    if (pane != VKPermissionProbes::Pane::accessibility() || name == word)
        return text;
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto hit = text.find(word, at);
        if (hit == std::string::npos)
            break;
        const std::size_t end = hit + word.size();
        // Both neighbours must be non-word characters or the edge of the text. With the name
        // "Assistive", "Open Accessibility." becomes "Open Assistive.", while "AccessibilityKit"
        // stays whole.
        const bool startsWord = hit == 0 || !isPaneWordCharacter(text[hit - 1]);
        const bool endsWord = end == text.size() || !isPaneWordCharacter(text[end]);
        out.append(text, at, hit - at);
        if (startsWord && endsWord)
            out += name;
        else
            out.append(word);
        // Searching goes on after the hit in the source text, so the inserted name is not scanned
        // and may itself contain the word.
        at = end;
    }
    // Copies what follows the last hit, which is the whole text when there was none and nothing
    // when the text ended with one.
    out.append(text, at, std::string::npos);
    return out;
}

std::string VKPermission::paneWord(const std::string &text, const std::string &pane) {
    return paneWord(text, pane, VKPermissionProbes::accessibilityPaneName());
}

// True when this permission points at the accessibility pane and that access already reads on, but
// listening to input is denied: the switch still to be changed is then in the other pane. The
// address is compared first, so permissions for other panes run neither probe.
bool VKPermission::routesToInputMonitoring() const {
    return settingsURL == VKPermissionProbes::Pane::accessibility() &&
           VKPermissionProbes::listenEventDenied() && VKPermissionProbes::accessibility();
}

// Uses the same test as paneTitle, so that the pane opened and the pane named agree. Both read the
// probes at the time of the call, so take the two together.
std::string VKPermission::openURL() const {
    return routesToInputMonitoring() ? VKPermissionProbes::Pane::inputMonitoring() : settingsURL;
}

std::string VKPermission::paneTitle() const {
    if (routesToInputMonitoring())
        return "Input Monitoring";
    // Reached when no rerouting applies, so the name is that of the pane the permission was
    // configured with.
    if (settingsURL == VKPermissionProbes::Pane::accessibility())
        return VKPermissionProbes::accessibilityPaneName();
    return title;
}

std::optional<fs::path> VKPermission::resolveDialogImage(const std::string &name, bool dark) {
    if (name.empty())
        return std::nullopt;
    const fs::path folder = platform::Bundle::resourcesDir() / "permissions";
    // For the name "drag" in the dark theme, "drag-dark.png" is tried first and then "drag.png".
    // The picture of the opposite theme is not used as a substitute.
    const fs::path themed = folder / (name + (dark ? "-dark.png" : "-light.png"));
    if (permRegularFileExists(themed))
        return themed;
    const fs::path plain = folder / (name + ".png");
    if (permRegularFileExists(plain))
        return plain;
    return std::nullopt;
}

VKWizardBrand VKWizardBrand::make(VKColorFn accent, VKColorFn ink, VKColorFn inkMuted,
                                  std::optional<VKColorFn> ground, VKColorFn onAccent,
                                  std::optional<VKColorFn> accentText, VKPictureFn mark,
                                  std::optional<VKColorFn> panel,
                                  std::optional<VKColorFn> panelRaised,
                                  std::optional<VKColorFn> inkFaint, std::optional<VKColorFn> line,
                                  std::optional<VKColorFn> groundTop) {
    VKWizardBrand b;
    // Must come before accent is moved on the next line, since the fallback copies it.
    b.accentText = accentText ? std::move(*accentText) : accent;
    b.accent = std::move(accent);
    b.ink = std::move(ink);
    b.inkMuted = std::move(inkMuted);
    // This and the other optional colours stay empty when not given. Their substitutes are chosen
    // in VKResolvedBrand, because they depend on the muted ink of the theme in use.
    b.ground = std::move(ground);
    b.onAccent = std::move(onAccent);
    b.mark = std::move(mark);
    b.panel = std::move(panel);
    b.panelRaised = std::move(panelRaised);
    b.inkFaint = std::move(inkFaint);
    b.line = std::move(line);
    b.groundTop = std::move(groundTop);
    return b;
}

VKPictureFn VKWizardBrand::appIconMark(double size) {
    (void)size; // a file has no size of its own; the screen draws it at its frame
    // The files are looked up each time the picture is asked for, not when the brand is made. The
    // theme argument is ignored, so both themes get the same picture.
    return [](bool) -> fs::path {
        // The variant the application shows by default, else the desktop's
        // icon of the application, else nothing.
        const fs::path variant =
            platform::Bundle::resourcesDir() / "appicons" / "stack_slate_light.png";
        if (permRegularFileExists(variant))
            return variant;
        const fs::path desktopIcon = platform::Bundle::root() / "share/icons/hicolor/256x256/apps" /
                                     (platform::Bundle::identifier() + ".png");
        if (permRegularFileExists(desktopIcon))
            return desktopIcon;
        return {};
    };
}

// The colours are evaluated here, so a theme change needs a new object. Without a panel colour the
// card is the muted ink at 6 percent; the tag falls back to 14 percent and the quiet tone to 50.
// These fallbacks read the member inkMuted, and members are initialised in declaration order, so
// it must be declared before card, tag, tagInk and quiet. Missing ground, line and groundTop stay
// empty for the user of the object to handle.
VKResolvedBrand::VKResolvedBrand(const VKWizardBrand &brand, bool dark)
    : accent(brand.accent(dark)), ink(brand.ink(dark)), inkMuted(brand.inkMuted(dark)),
      ground(brand.ground ? std::optional<VKColor>((*brand.ground)(dark)) : std::nullopt),
      onAccent(brand.onAccent(dark)), accentText(brand.accentText(dark)),
      mark(brand.mark ? brand.mark(dark) : fs::path()),
      card(brand.panel ? (*brand.panel)(dark) : inkMuted.withOpacity(0.06)),
      cardLine(brand.line ? std::optional<VKColor>((*brand.line)(dark)) : std::nullopt),
      tag(brand.panelRaised ? (*brand.panelRaised)(dark) : inkMuted.withOpacity(0.14)),
      tagInk(brand.inkFaint ? (*brand.inkFaint)(dark) : inkMuted),
      quiet(brand.inkFaint ? (*brand.inkFaint)(dark) : inkMuted.withOpacity(0.5)),
      groundTop(brand.groundTop ? std::optional<VKColor>((*brand.groundTop)(dark)) : std::nullopt) {
}

VKWizardProduct VKWizardProduct::make(std::string name, std::string slug,
                                      std::optional<std::string> reopenHint,
                                      std::optional<std::string> summaryLead,
                                      std::optional<std::string> headline,
                                      std::vector<std::string> legacyBundleIdentifiers,
                                      std::vector<VKOwnedBundleFolder> ownedBundleFolders) {
    VKWizardProduct p;
    p.name = std::move(name);
    p.slug = std::move(slug);
    p.reopenHint = std::move(reopenHint);
    p.summaryLead = std::move(summaryLead);
    // A headline of white space counts as none, so setupHeading can show a stored one without
    // checking it. The kept text is not trimmed.
    if (headline && !permTrimmedText(*headline).empty())
        p.headline = std::move(headline);
    p.legacyBundleIdentifiers = std::move(legacyBundleIdentifiers);
    p.ownedBundleFolders = std::move(ownedBundleFolders);
    return p;
}

std::string VKWizardProduct::setupHeading() const {
    return headline ? *headline : "Set up " + name;
}

std::optional<std::string> VKWizardProduct::leadLine() const {
    // A summary of white space is passed over and the headline decides.
    if (summaryLead) {
        std::string lead = permTrimmedText(*summaryLead);
        if (!lead.empty())
            return lead;
    }
    // With a headline "Welcome" and the name "Foo", the heading is "Welcome" and this line
    // supplies "Set up Foo." below it. Without a headline the heading already says so, and no lead
    // line is given.
    if (headline)
        return "Set up " + name + ".";
    return std::nullopt;
}

std::string VKWizardProduct::reopenPlace() const {
    // The fallback applies when no hint was given; an empty hint is returned as it is.
    return reopenHint ? *reopenHint : name + " Settings";
}

std::string VKWizardProduct::bundleDisplayName() const {
    // The install root carries no display name of its own.
    return name;
}
