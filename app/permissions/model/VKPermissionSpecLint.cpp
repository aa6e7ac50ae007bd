/*
 * Holds permission texts and links against fixed rules and returns the breaches as findings, in
 * the order of the input. Full permissions are first projected to VKPermissionSpec, then go
 * through the one check() that contains the rules. The rules run independently, so one spec can
 * produce several findings, even under the same rule name. Picture lookup comes in as a function,
 * which lets selftest() run the rules without picture files. The self-test feeds known good, known
 * bad and empty input to a checker and reports whether the results fit.
 */
#include "app/permissions/model/VKPermissionSpecLint.h"

#include "app/permissions/model/VKPermissionProbes.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <utility>

// In each initialiser the name in parentheses is the parameter, which hides the member, so the
// by-value arguments are moved into place instead of being copied again.
VKPermissionSpec::VKPermissionSpec(std::string id, std::string title, std::string benefit,
                                   std::vector<std::string> bullets, std::string boundary,
                                   std::string settingsURL, bool isOptional,
                                   std::optional<std::string> costOfSkipping,
                                   std::vector<std::string> rowsToTick, bool requiresManualDrag,
                                   std::optional<std::string> dialogImageName,
                                   std::function<bool()> probe)
    : id(std::move(id)), title(std::move(title)), benefit(std::move(benefit)),
      bullets(std::move(bullets)), boundary(std::move(boundary)),
      settingsURL(std::move(settingsURL)), isOptional(isOptional),
      costOfSkipping(std::move(costOfSkipping)), rowsToTick(std::move(rowsToTick)),
      requiresManualDrag(requiresManualDrag), dialogImageName(std::move(dialogImageName)),
      probe(std::move(probe)) {}

VKPermissionSpec::VKPermissionSpec(const VKPermission &permission)
    : VKPermissionSpec(permission.id, permission.title, permission.benefit, permission.bullets,
                       permission.boundary, permission.settingsURL, permission.isOptional,
                       permission.costOfSkipping, permission.rowsToTick,
                       permission.requiresManualDrag, permission.dialogImageName) {}

std::string VKPermissionLintFinding::description() const {
    return "[" + permissionID + "] " + rule + ": " + detail;
}

namespace {

// Text made only of whitespace comes back empty, which lets the rules treat blank and missing
// alike.
std::string lintTrimmed(const std::string &text) {
    const char *space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    // The length counts both ends: in "  ab " the first kept index is 2 and the last is 3, so 3 -
    // 2 + 1 = 2 characters remain.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string lintLower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool lintContains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The link's scheme: the text before the first ':' when it is a scheme
// (a letter, then letters, digits, '+', '-' or '.'); none otherwise.
std::optional<std::string> lintScheme(const std::string &link) {
    const auto colon = link.find(':');
    // A link such as ":camera" has nothing before the colon and so has no scheme, while
    // "vk-settings:camera" gives "vk-settings".
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isLetter(link[0]))
        return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = link[i];
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    return link.substr(0, colon);
}

} // namespace

namespace VKPermissionSpecLint {

// Keep these entries in lower case: check() searches for them in a lower-cased boundary, so one
// with a capital letter would never match.
const std::vector<std::string> vagueBoundaryTells = {
    "we take your privacy seriously", "industry-standard",     "bank-level",
    "your privacy matters",           "we value your privacy", "secure and private",
    "we respect your privacy"};

Findings check(const std::vector<VKPermissionSpec> &specs, const ImageResolver &resolveImage) {
    Findings findings;
    std::set<std::string> seen;
    for (const auto &spec : specs) {
        auto add = [&](const char *rule, std::string detail) {
            findings.push_back({spec.id, rule, std::move(detail)});
        };

        // insert() reports false from the second occurrence on, so three specs with the same id
        // give two findings and the first one gives none.
        if (!seen.insert(spec.id).second)
            add("duplicate-id", "two permissions share the id '" + spec.id + "'");

        if (spec.bullets.size() != 3)
            add("three-bullets",
                "needs exactly 3 concrete bullets, has " + std::to_string(spec.bullets.size()) +
                    ". One benefit line is not enough; three specifics is what converts.");
        // Separate from the count above: two bullets of which one is blank give two
        // "three-bullets" findings, and three bullets with one blank give one.
        if (std::any_of(spec.bullets.begin(), spec.bullets.end(),
                        [](const std::string &bullet) { return lintTrimmed(bullet).empty(); }))
            add("three-bullets", "a bullet is blank");

        const std::string boundary = lintTrimmed(spec.boundary);
        if (boundary.empty()) {
            add("privacy-boundary", "no boundary sentence. This is the highest-value element in "
                                    "the flow: say what the app will NOT do.");
        } else {
            const std::string lower = lintLower(boundary);
            // These are substring tests, not word tests. The space in "no " keeps "not" or
            // "nothing" from counting as a limit by itself.
            const bool statesLimit = lintContains(lower, "never") || lintContains(lower, "only") ||
                                     lintContains(lower, "does not") || lintContains(lower, "no ");
            if (!statesLimit)
                add("privacy-boundary",
                    "boundary does not state a limit. A boundary names what is NOT done "
                    "('only\u2026, never\u2026'), it does not describe the feature.");
            // Not an else branch, because a sentence can fail both tests. "We take your privacy
            // seriously." states no limit and is also a listed phrase, so it gives two findings.
            if (std::any_of(vagueBoundaryTells.begin(), vagueBoundaryTells.end(),
                            [&](const std::string &tell) { return lintContains(lower, tell); }))
                add("privacy-boundary",
                    "boundary is marketing, not a checkable commitment: '" + boundary + "'");
        }

        if (lintTrimmed(spec.benefit).empty())
            add("benefit", "no one-line benefit tied to the outcome");

        // The absence test comes first, so the optional is never dereferenced while empty. A
        // required permission passes whatever its cost text holds.
        if (spec.isOptional && (!spec.costOfSkipping || lintTrimmed(*spec.costOfSkipping).empty()))
            add("cost-of-skipping",
                "optional permission does not say what declining costs. A flow that lets "
                "someone say no, and says what no costs, earns trust.");

        // A link without a scheme yields an empty optional, which is unequal to any string, so it
        // is reported as well. The comparison is case-sensitive and covers the scheme alone, not
        // the pane name after it.
        if (lintScheme(spec.settingsURL) != std::string(VKPermissionProbes::kPaneScheme))
            add("deep-link", "settingsURL is not a vk-settings: pane link ('" + spec.settingsURL +
                                 "'). 'Open Settings and find it' is the failure this replaces.");

        if (spec.requiresManualDrag && spec.rowsToTick.empty())
            add("rows-to-tick",
                "a drag-in permission must name the exact row(s) to add, or the animation "
                "teaches a gesture with no target.");

        // A permission without a dialog picture is fine; the rule applies once a name is set.
        if (spec.dialogImageName) {
            const std::string &name = *spec.dialogImageName;
            // Handled before the resolver is called, so the resolver is not asked about a blank
            // name.
            if (lintTrimmed(name).empty()) {
                add("dialog-image", "dialogImageName is set but empty.");
            } else if (!resolveImage(name, true) || !resolveImage(name, false)) {
                add("dialog-image",
                    "dialogImageName '" + name +
                        "' does not resolve for both themes in this bundle, so the wizard will "
                        "silently show no dialog picture in at least one appearance. Ship '" +
                        name + "-dark' and '" + name + "-light', or a single '" + name +
                        "' that suits both.");
            }
        }
    }
    return findings;
}

Findings check(const std::vector<VKPermission> &permissions) {
    std::vector<VKPermissionSpec> specs;
    specs.reserve(permissions.size());
    for (const auto &permission : permissions)
        specs.emplace_back(permission);
    // The resolver type wants a yes or no, so the path that resolveDialogImage() finds is reduced
    // to whether there is one.
    return check(specs, [](const std::string &name, bool dark) {
        return VKPermission::resolveDialogImage(name, dark).has_value();
    });
}

bool selftest() {
    // check() is overloaded, so its bare name cannot be turned into a Checker; the lambda picks
    // the overload that takes a resolver.
    return selftest([](const std::vector<VKPermissionSpec> &specs,
                       const ImageResolver &resolveImage) { return check(specs, resolveImage); },
                    std::cout, std::cerr);
}

bool selftest(const Checker &checker, std::ostream &out, std::ostream &err) {
    // Refusing every picture makes the decoy's dialog name fail without touching the disk. The
    // control names no picture, so it is unaffected.
    const ImageResolver resolvesNothing = [](const std::string &, bool) { return false; };
    // Meets each rule as plainly as possible: exactly three bullets, a boundary with both "only"
    // and "never", and a real pane link. It is not optional, so it needs no cost text.
    const VKPermissionSpec control(
        "control.screen", "Screen Recording", "So it can see the window you are pointing at.",
        {"Read the frontmost window", "Capture a region you select",
         "Skip anything you have not opened"},
        "Only captures when you actively use these features, never in the background.",
        VKPermissionProbes::Pane::screenRecording(), false, std::nullopt, {}, false, std::nullopt);
    // Breaks five rules at once: one bullet, a marketing boundary, an https link, an optional step
    // without a cost, and a picture that does not resolve. It does not exercise duplicate-id,
    // benefit or rows-to-tick.
    const VKPermissionSpec decoy("decoy.screen", "Screen Recording", "So it can see your screen.",
                                 {"It works better"}, "We take your privacy seriously.",
                                 "https://example.com/privacy", true, std::nullopt, {}, false,
                                 std::string("decoy-dialog"));

    // Failures are collected instead of ending the run, so one pass prints every case that went
    // wrong.
    bool passed = true;
    const Findings controlFindings = checker({control}, resolvesNothing);
    if (!controlFindings.empty()) {
        std::string list;
        for (const auto &finding : controlFindings)
            list += (list.empty() ? "" : "; ") + finding.description();
        err << "SELFTEST FAIL: control produced findings: " << list << "\n";
        passed = false;
    }
    const Findings decoyFindings = checker({decoy}, resolvesNothing);
    for (const char *rule :
         {"three-bullets", "privacy-boundary", "deep-link", "cost-of-skipping", "dialog-image"}) {
        // One finding per rule is enough; further ones, such as the second "privacy-boundary"
        // finding, do no harm.
        const bool caught =
            std::any_of(decoyFindings.begin(), decoyFindings.end(),
                        [&](const VKPermissionLintFinding &f) { return f.rule == rule; });
        if (!caught) {
            err << "SELFTEST FAIL: decoy was not caught by rule '" << rule << "'\n";
            passed = false;
        }
    }
    if (!checker({}, resolvesNothing).empty()) {
        err << "SELFTEST FAIL: empty spec produced findings\n";
        passed = false;
    }
    // The numbers in the OK line are fixed text, so change them together with the rule list above.
    out << (passed ? "permission-lint selftest OK (1 control clean, decoy caught by 5 rules)\n"
                   : "permission-lint selftest FAILED\n");
    out.flush();
    err.flush();
    return passed;
}

} // namespace VKPermissionSpecLint
