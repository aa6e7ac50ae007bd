/*
 * Feeds the permission lint small lists of specs and compares the findings it returns. Most cases
 * start from one spec that yields none, change one aspect and match the full list of rule names,
 * so an extra finding fails as surely as a missing one. Later cases pin exact wording, the
 * questions put to the image resolver, repeated ids, and the overload that takes permissions and
 * looks for pictures in the bundle's resources folder. The last case hands the lint's self-test
 * one sound check and two altered ones, and compares its result and both output streams.
 */
#include "app/permissions/model/VKPermissionSpecLint.h"

#include "app/permissions/model/VKPermissionProbes.h"
#include "platform/Bundle.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using VKPermissionSpecLint::Findings;

namespace {

// A spec that meets the bar; each case changes what it tests.
VKPermissionSpec cleanSpec(const std::string &id = "screen") {
    // The spec is mandatory, needs no drag and names no picture, so the cost, rows and image rules
    // stay quiet until a case switches them on. Its boundary holds both 'Only' and 'never', so a
    // case about the limit must replace the whole sentence.
    return VKPermissionSpec(
        id, "Screen Recording", "So it can see the window you point at.",
        {"Reads the front window", "Captures a region you pick", "Skips what you did not open"},
        "Only captures while you use it, never in the background.",
        VKPermissionProbes::Pane::screenRecording(), false, std::nullopt, {}, false, std::nullopt);
}

// Order and repeats are kept, so a comparison also notices a rule that fires twice or out of turn.
std::vector<std::string> rulesOf(const Findings &findings) {
    std::vector<std::string> rules;
    for (const auto &f : findings)
        rules.push_back(f.rule);
    return rules;
}

const VKPermissionSpecLint::ImageResolver kResolvesNothing = [](const std::string &, bool) {
    return false;
};

} // namespace

TEST(VKPermissionSpecLint, RulesFireInTableOrder) {
    using Rules = std::vector<std::string>;
    // The name is printed on failure, change edits a fresh clean spec, and rules is the complete
    // expected list in order; an empty list means the edited spec must pass.
    struct Case {
        const char *name;
        std::function<void(VKPermissionSpec &)> change;
        Rules rules;
    };
    const Case cases[] = {
        {"clean", [](VKPermissionSpec &) {}, {}},
        {"four bullets, one blank",
         [](VKPermissionSpec &s) {
             // Two things are wrong here: there are four bullets instead of three, and one is only
             // whitespace. Both give a three-bullets finding of their own.
             s.bullets = {"a", "b", " \n", "d"};
         },
         {"three-bullets", "three-bullets"}},
        {"three bullets, two blank",
         [](VKPermissionSpec &s) {
             // The count is right and two bullets are blank, yet one finding is expected: blanks
             // are reported once per spec, not once per bullet. With no bullets at all, in the
             // next case, only the count is reported.
             s.bullets = {"a", "", "\t"};
         },
         {"three-bullets"}},
        {"no bullets", [](VKPermissionSpec &s) { s.bullets.clear(); }, {"three-bullets"}},
        {"boundary with only",
         [](VKPermissionSpec &s) { s.boundary = "Reads the title only."; },
         {}},
        {"boundary with does not",
         [](VKPermissionSpec &s) { s.boundary = "It does not keep pictures."; },
         {}},
        {"boundary with no and a space",
         [](VKPermissionSpec &s) { s.boundary = "Keeps no copies."; },
         {}},
        {"boundary with NEVER in capitals",
         [](VKPermissionSpec &s) { s.boundary = "NEVER uploads."; },
         {}},
        {"boundary that describes the feature",
         [](VKPermissionSpec &s) { s.boundary = "Sees the screen."; },
         {"privacy-boundary"}},
        {"'no' without a space is no limit",
         [](VKPermissionSpec &s) { s.boundary = "Knows nothing."; },
         {"privacy-boundary"}},
        {"marketing without a limit",
         [](VKPermissionSpec &s) { s.boundary = "Secure and Private."; },
         {"privacy-boundary", "privacy-boundary"}},
        {"marketing with a limit",
         [](VKPermissionSpec &s) {
             // The word 'never' meets the demand for a limit, so the one finding left is for the
             // marketing wording. The case above has marketing and no limit, and gets two.
             s.boundary = "Bank-level care, never uploads, industry-standard.";
         },
         {"privacy-boundary"}},
        {"blank boundary", [](VKPermissionSpec &s) { s.boundary = "   "; }, {"privacy-boundary"}},
        {"blank benefit", [](VKPermissionSpec &s) { s.benefit = "\n"; }, {"benefit"}},
        {"optional with a blank cost",
         [](VKPermissionSpec &s) {
             s.isOptional = true;
             // Whitespace counts as no cost, just like the unset value in the next case. The rule
             // concerns optional permissions only, which is why the mandatory case further down
             // passes without a cost.
             s.costOfSkipping = " ";
         },
         {"cost-of-skipping"}},
        {"optional without a cost",
         [](VKPermissionSpec &s) { s.isOptional = true; },
         {"cost-of-skipping"}},
        {"optional with a cost",
         [](VKPermissionSpec &s) {
             s.isOptional = true;
             s.costOfSkipping = "No window titles in the list.";
         },
         {}},
        {"mandatory without a cost", [](VKPermissionSpec &s) { s.costOfSkipping.reset(); }, {}},
        {"scheme in capitals",
         [](VKPermissionSpec &s) { s.settingsURL = "VK-Settings:screen-recording"; },
         {"deep-link"}},
        {"web page",
         [](VKPermissionSpec &s) { s.settingsURL = "https://example.com/privacy"; },
         {"deep-link"}},
        {"no scheme",
         [](VKPermissionSpec &s) { s.settingsURL = "screen-recording"; },
         {"deep-link"}},
        {"empty link", [](VKPermissionSpec &s) { s.settingsURL.clear(); }, {"deep-link"}},
        {"any other vk-settings pane",
         [](VKPermissionSpec &s) { s.settingsURL = "vk-settings:camera"; },
         {}},
        {"drag-in with rows",
         [](VKPermissionSpec &s) {
             s.requiresManualDrag = true;
             s.rowsToTick = {"Quillmar"};
         },
         {}},
        {"drag-in without rows, optional",
         [](VKPermissionSpec &s) {
             s.requiresManualDrag = true;
             s.isOptional = true;
             // A single letter is enough for the cost rule, which leaves rows-to-tick as the only
             // finding and shows that being optional does not lift that rule.
             s.costOfSkipping = "x";
         },
         {"rows-to-tick"}},
        {"blank dialog image",
         [](VKPermissionSpec &s) { s.dialogImageName = "  "; },
         {"dialog-image"}},
        {"dialog image that resolves nowhere",
         [](VKPermissionSpec &s) { s.dialogImageName = "nowhere"; },
         {"dialog-image"}},
        {"dialog image with only a dark picture",
         [](VKPermissionSpec &s) { s.dialogImageName = "darkonly"; },
         {"dialog-image"}},
        {"dialog image for both", [](VKPermissionSpec &s) { s.dialogImageName = "both"; }, {}},
    };
    // Pictures: "both" resolves for either appearance, "darkonly" for the dark one.
    const VKPermissionSpecLint::ImageResolver resolver = [](const std::string &name, bool dark) {
        // For 'darkonly' the answer is true for dark and false for light, so the rule fires.
        // 'nowhere' and the blank name fail for both appearances but still give one finding.
        return name == "both" || (name == "darkonly" && dark);
    };
    for (const auto &c : cases) {
        VKPermissionSpec spec = cleanSpec();
        c.change(spec);
        EXPECT_EQ(rulesOf(VKPermissionSpecLint::check({spec}, resolver)), c.rules) << c.name;
    }
}

TEST(VKPermissionSpecLint, FindingsNameTheSpecAndQuoteWhatFailed) {
    VKPermissionSpec spec = cleanSpec("decoy");
    spec.settingsURL = "https://example.com/privacy";
    // Sets no limit and is marketing, so it gives two findings. The padding checks that the quoted
    // text is trimmed, unlike the picture name below.
    spec.boundary = "  We value your privacy.\n";
    spec.dialogImageName = " pic"; // passed and quoted as given, not trimmed
    const Findings findings = VKPermissionSpecLint::check({spec}, kResolvesNothing);
    // Stops the test on a mismatch, because the lines below index into findings up to 3.
    ASSERT_EQ(rulesOf(findings), (std::vector<std::string>{"privacy-boundary", "privacy-boundary",
                                                           "deep-link", "dialog-image"}));
    EXPECT_EQ(findings[1].description(), "[decoy] privacy-boundary: boundary is marketing, not a "
                                         "checkable commitment: 'We value your privacy.'");
    EXPECT_EQ(findings[2].description(),
              "[decoy] deep-link: settingsURL is not a vk-settings: pane link "
              "('https://example.com/privacy'). "
              "'Open Settings and find it' is the failure this replaces.");
    // The detail is the message alone; description() puts the id in brackets and the rule name in
    // front of it.
    EXPECT_EQ(findings[3].detail, "dialogImageName ' pic' does not resolve for both themes in this "
                                  "bundle, so the wizard will silently "
                                  "show no dialog picture in at least one appearance. Ship ' "
                                  "pic-dark' and ' pic-light', or a single "
                                  "' pic' that suits both.");

    std::vector<std::pair<std::string, bool>> asked;
    VKPermissionSpec pictured = cleanSpec();
    pictured.dialogImageName = " pic";
    // Answering true each time lets the lint get to its second question, so the record shows the
    // exact name passed, dark first and then light, with no repeats.
    VKPermissionSpecLint::check({pictured}, [&](const std::string &name, bool dark) {
        asked.emplace_back(name, dark);
        return true;
    });
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{{" pic", true}, {" pic", false}}));
}

TEST(VKPermissionSpecLint, DuplicateIDsAndAnEmptyList) {
    EXPECT_TRUE(VKPermissionSpecLint::check({}, kResolvesNothing).empty());
    // The first 'a' is accepted and the two later ones are reported, so three uses of an id give
    // two findings. The 'b' in between shows that repeats need not be adjacent.
    const Findings findings = VKPermissionSpecLint::check(
        {cleanSpec("a"), cleanSpec("b"), cleanSpec("a"), cleanSpec("a")}, kResolvesNothing);
    ASSERT_EQ(findings.size(), 2u);
    for (const auto &f : findings) {
        EXPECT_EQ(f.permissionID, "a");
        EXPECT_EQ(f.description(), "[a] duplicate-id: two permissions share the id 'a'");
    }
}

TEST(VKPermissionSpecLint, PermissionsAreCheckedAgainstTheKitsOwnPictures) {
    const fs::path resources = qmtest::makeScratchDir("lint-resources");
    fs::create_directories(resources / "permissions");
    // 'plain' has one file for both appearances, 'pair' has one for each, 'darkonly' lacks the
    // light one and 'missing' has none. The contents are not real images, so the lint must go by
    // the files' presence.
    for (const char *file : {"plain.png", "darkonly-dark.png", "pair-dark.png", "pair-light.png"})
        std::ofstream(resources / "permissions" / file) << "png";
    // This setting outlives the test, so it is put back after the checks; the lines between use
    // EXPECT, which does not leave the test early.
    platform::Bundle::setResourcesDirForTesting(resources);

    auto permissionWithPicture = [](const std::string &id, const std::string &picture) {
        return VKPermission::make(
            id, "Screen Recording", "So it can see the window you point at.",
            {"one", "two", "three"}, "Only on request, never in the background.",
            VKPermissionProbes::Pane::screenRecording(), [] { return true; }, {}, {}, false,
            std::nullopt, {}, std::nullopt, true, picture);
    };
    const Findings findings = VKPermissionSpecLint::check(std::vector<VKPermission>{
        permissionWithPicture("plain", "plain"), permissionWithPicture("darkonly", "darkonly"),
        permissionWithPicture("pair", "pair"), permissionWithPicture("missing", "missing")});
    std::vector<std::string> flagged;
    for (const auto &f : findings) {
        EXPECT_EQ(f.rule, "dialog-image");
        flagged.push_back(f.permissionID);
    }
    EXPECT_EQ(flagged, (std::vector<std::string>{"darkonly", "missing"}));
    platform::Bundle::setResourcesDirForTesting({});

    // The projection copies the permission's fields and leaves the probe out.
    const VKPermissionSpec spec(permissionWithPicture("pair", "pair"));
    EXPECT_EQ(spec.id, "pair");
    EXPECT_EQ(spec.bullets.size(), 3u);
    EXPECT_EQ(spec.settingsURL, VKPermissionProbes::Pane::screenRecording());
    EXPECT_EQ(spec.dialogImageName, "pair");
    EXPECT_FALSE(spec.probe);
}

TEST(VKPermissionSpecLint, SelfTestPassesWithTheRealRulesAndFailsWithABrokenOne) {
    {
        std::ostringstream out, err;
        const bool passed = VKPermissionSpecLint::selftest(
            [](const std::vector<VKPermissionSpec> &specs,
               const VKPermissionSpecLint::ImageResolver &resolve) {
                return VKPermissionSpecLint::check(specs, resolve);
            },
            out, err);
        EXPECT_TRUE(passed);
        EXPECT_EQ(out.str(),
                  "permission-lint selftest OK (1 control clean, decoy caught by 5 rules)\n");
        EXPECT_EQ(err.str(), "");
    }
    {
        // A lint that has lost its deep-link and dialog-image rules.
        std::ostringstream out, err;
        const bool passed = VKPermissionSpecLint::selftest(
            [](const std::vector<VKPermissionSpec> &specs,
               const VKPermissionSpecLint::ImageResolver &resolve) {
                // Drops two rules and passes the other findings on. The self-test must name both
                // missing rules, not stop at the first.
                Findings kept;
                for (auto &f : VKPermissionSpecLint::check(specs, resolve))
                    if (f.rule != "deep-link" && f.rule != "dialog-image")
                        kept.push_back(f);
                return kept;
            },
            out, err);
        EXPECT_FALSE(passed);
        EXPECT_EQ(out.str(), "permission-lint selftest FAILED\n");
        EXPECT_EQ(err.str(), "SELFTEST FAIL: decoy was not caught by rule 'deep-link'\n"
                             "SELFTEST FAIL: decoy was not caught by rule 'dialog-image'\n");
    }
    {
        // A lint that flags everything, the clean control and the empty list too.
        std::ostringstream out, err;
        const bool passed = VKPermissionSpecLint::selftest(
            [](const std::vector<VKPermissionSpec> &specs,
               const VKPermissionSpecLint::ImageResolver &resolve) {
                Findings all = VKPermissionSpecLint::check(specs, resolve);
                // The added finding appears for every input, so the decoy is still caught and only
                // the control and the empty list fail.
                all.push_back({"x", "benefit", "always"});
                return all;
            },
            out, err);
        EXPECT_FALSE(passed);
        EXPECT_EQ(out.str(), "permission-lint selftest FAILED\n");
        EXPECT_EQ(err.str(), "SELFTEST FAIL: control produced findings: [x] benefit: always\n"
                             "SELFTEST FAIL: empty spec produced findings\n");
    }
}
