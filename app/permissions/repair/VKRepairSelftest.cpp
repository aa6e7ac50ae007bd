// The repair's self-test: the dump parser, the three branches of the plan and
// a control, and a live stub registered under a legacy-looking identifier that
// discovery must find by identifier and by name, never by a name nobody
// wears. The identity self-test runs after it with the same check callback.
#include "app/permissions/repair/VKLegacyIdentityRepair.h"
#include "app/permissions/repair/VKLegacyIdentityRepairLaunch.h"
#include "platform/Paths.h"

#include <filesystem>
#include <iostream>
#include <random>

namespace VKLegacyIdentityRepair {

namespace {

// One dump record: a line of 80 dashes, then each label padded to 28
// characters and its value.
std::string repairDumpRecord(const std::vector<std::pair<std::string, std::string>> &fields) {
    std::string text(80, '-');
    for (const auto &[label, value] : fields) {
        std::string line = label;
        line.resize(28, ' ');
        text += "\n" + line + value;
    }
    return text;
}

// Two records: a copy whose path carries the registry's " (0x…)" marker, and
// a helper entry of that copy, which is no copy.
std::string repairDumpFixture() {
    return repairDumpRecord({{"bundle id:", "Old (0x41f4)"},
                             {"path:", "/tmp/x/Old App (0x1a2b)"},
                             {"name:", "Old App"},
                             {"identifier:", "com.example.old"}}) +
           "\n" +
           repairDumpRecord(
               {{"bundle id:", "Ext (0x41f5)"},
                {"path:", "/tmp/x/Old App/share/applications/com.example.old.ext.desktop"},
                {"identifier:", "com.example.old.ext"}});
}

bool repairFindsCopy(const std::vector<Copy> &copies, const std::string &path, bool declared) {
    for (const Copy &copy : copies)
        if (copy.path == path && copy.declared == declared)
            return true;
    return false;
}

// Registers a stub, discovers it by identifier and by name, removes it; the
// arm's status, "measured" or "NOT MEASURED".
std::string repairLiveArm(const CheckFn &check) {
    const std::string tag = selftestRunTag();
    const std::string stubID = "com.vkwizard.selftest.legacy-" + tag;
    const std::string stubName = "VKWizardSelftest " + tag;
    const std::string ownID = "com.vkwizard.selftest.own";
    const std::string ownPath = "/nonexistent";
    if (!registryToolPath()) {
        std::cout << "legacy repair selftest: live arm NOT MEASURED (no update-desktop-database "
                     "on this computer)"
                  << std::endl;
        return "NOT MEASURED";
    }
    const std::optional<std::string> root = makeStub(stubID, "vkwizard-selftest", stubName);
    check(root.has_value(), "live decoy: could not build the stub");
    if (!root)
        return "NOT MEASURED";
    std::string status = "NOT MEASURED";
    const bool registered = registerCopy(*root);
    check(registered, "live decoy: the stub did not register");
    if (registered) {
        // The registry is the desktop entries themselves: nothing to wait for.
        const std::string path = platform::Paths::standardizePath(*root);
        check(
            repairFindsCopy(discoverCopies({stubID}, {}, ownID, ownPath, std::nullopt), path, true),
            "live decoy: a registered legacy id is found by id");
        const std::optional<std::string> dump = dumpText();
        if (!dump) {
            std::cout << "legacy repair selftest: dump arm NOT MEASURED (the desktop entries "
                         "could not be listed)"
                      << std::endl;
        } else {
            check(
                repairFindsCopy(discoverCopies({}, {stubName}, ownID, ownPath, dump), path, false),
                "live decoy: a copy wearing the app's name under another id is found through "
                "the dump");
            check(discoverCopies({}, {"VKWizardSelftest control " + tag}, ownID, ownPath, dump)
                      .empty(),
                  "live control: no legacy id and an unworn name find nothing");
            status = "measured";
        }
    }
    removeStub(*root);
    return status;
}

} // namespace

bool selftest() {
    std::vector<std::string> failures;
    const CheckFn check = [&failures](bool held, const std::string &label) {
        if (!held)
            failures.push_back(label);
    };

    const std::vector<DumpRecord> records = parseDump(repairDumpFixture());
    check(records.size() == 1 && records.front().path == "/tmp/x/Old App" &&
              records.front().id == "com.example.old" &&
              records.front().names == std::vector<std::string>{"Old App"},
          "parser: one .app record, suffix stripped, appex ignored");

    const std::vector<std::string> legacy{"com.example.old"};
    const std::vector<std::string> screen{"ScreenCapture"};
    const Copy registeredCopy{"/tmp/x/Old App", "com.example.old", true};
    const Plan inPlace = plan(legacy, {registeredCopy}, screen, true, {}, {});
    check(inPlace.legacyResets == std::vector<LegacyReset>{{"com.example.old", screen, false}} &&
              inPlace.ownResets == screen,
          "plan: registered legacy copy is reset in place, own reset when off");
    const Plan viaStub = plan(legacy, {}, screen, false, {}, {});
    check(!viaStub.legacyResets.empty() && viaStub.legacyResets.front().viaStub &&
              viaStub.ownResets.empty(),
          "plan: unregistered legacy id goes via a stub; a working own grant is never reset");
    const Plan done = plan(legacy, {}, screen, std::nullopt, {"com.example.old"}, {});
    check(done.legacyResets.empty() && done.ownResets.empty(),
          "plan: stub already done and an unknown own read do nothing");
    // The control: with no legacy id, no copy and the own grant reading on,
    // there is nothing to do at all.
    check(plan({}, {}, screen, false, {}, {}).isEmpty(),
          "plan control: no legacy id, no copy and a working own grant plan nothing");

    const std::string liveStatus = repairLiveArm(check);
    const std::string notes = identitySelftest(check);

    if (!failures.empty()) {
        std::string joined;
        for (const std::string &label : failures)
            joined += (joined.empty() ? "" : "; ") + label;
        std::cout << "legacy repair selftest FAILED: " << joined << std::endl;
        return false;
    }
    std::cout << "legacy repair selftest OK (parser; plan: 3 branches + control; live decoy by "
                 "id; by-name decoy + live control: "
              << liveStatus << "; " << notes << ")" << std::endl;
    return true;
}

std::string selftestRunTag() {
    std::random_device device;
    std::mt19937_64 generator(device());
    std::uniform_int_distribution<int> digit(0, 15);
    std::string tag;
    for (int i = 0; i < 8; ++i)
        tag += "0123456789abcdef"[digit(generator)];
    return tag;
}

} // namespace VKLegacyIdentityRepair
