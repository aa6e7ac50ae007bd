/*
 * Points the process's standard settings store at a named suite when the environment describes a
 * capture run, and tests that this keeps the person's own settings apart. Routing makes its checks
 * before it replaces anything, so a refusal leaves the standard store as it was. It returns the
 * store without setting qmrCaptureSettings; the self-test reads that variable to choose its path.
 * Inside a run it looks for leaked reads and stray writes, outside one it confirms that ordinary
 * reads still work.
 */
#include "app/shell/CaptureSettings.h"

#include "platform/Paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

std::shared_ptr<platform::Defaults> qmrCaptureSettings;

std::shared_ptr<platform::Defaults> qmrRouteSettingsToCaptureSuite(const std::map<std::string, std::string>& env) {
    auto run = env.find("DROVIX_CAPTURE_RUN");
    if (run == env.end() || run->second.empty()) return nullptr;
    auto suite = env.find("DROVIX_CAPTURE_DEFAULTS_SUITE");
    // Searching backwards from position 0 can match only at the very start, so a name that holds
    // the prefix further along is refused too.
    if (suite == env.end() || suite->second.rfind(kCaptureSuitePrefix, 0) != 0) return nullptr;
    auto store = platform::Defaults::suite(suite->second);
    if (!store) return nullptr;
    // Never undone: the run's settings stay in the suite until the process ends.
    platform::Defaults::replaceStandard(store);
    return store;
}

int qmrCaptureSettingsSelftest(const std::function<void(const std::string&)>& print) {
    auto say = [&](const std::string& line) {
        if (print) print(line);
        else std::printf("%s\n", line.c_str());
    };
    // The person's own settings, read straight from their file whatever the
    // standard store has become.
    const platform::Defaults own(platform::Paths::defaultsFile());
    const std::vector<std::string> realKeys = own.keys();
    int failures = 0;

    struct Decoy {
        std::map<std::string, std::string> env;
        const char* label;
    };
    // Each environment breaks one routing condition and must come back null. A decoy that did
    // route would also replace the standard store for the rest of the process.
    const Decoy decoys[] = {
        {{{"DROVIX_CAPTURE_DEFAULTS_SUITE", std::string(kCaptureSuitePrefix) + "x"}}, "no DROVIX_CAPTURE_RUN"},
        {{{"DROVIX_CAPTURE_RUN", "x"}}, "no suite"},
        {{{"DROVIX_CAPTURE_RUN", "x"}, {"DROVIX_CAPTURE_DEFAULTS_SUITE", "com.lumevaro.quillmar"}},
         "a suite outside the prefix"},
    };
    for (const Decoy& decoy : decoys) {
        if (qmrRouteSettingsToCaptureSuite(decoy.env)) {
            say(std::string("FAIL decoy: routed with ") + decoy.label);
            ++failures;
        }
    }
    auto verdict = [&] { return failures == 0 ? "PASS" : "FAIL"; };
    platform::Defaults& standard = platform::Defaults::standard();

    if (qmrCaptureSettings) {
        // With no real keys, a leak count of zero would prove nothing, so the result is "not
        // measured" instead of a pass.
        if (realKeys.empty()) {
            say("NOT MEASURED: the app's own settings domain holds no keys to hide");
            return 4;
        }
        size_t leaked = 0;
        for (const std::string& key : realKeys)
            if (standard.get(key)) ++leaked;
        if (leaked) {
            say("FAIL: " + std::to_string(leaked) + " of " + std::to_string(realKeys.size()) +
                " real settings read through a capture run");
            ++failures;
        }
        // The process id keeps self-tests running at the same time from using the same key.
        const std::string key = "TEST capture-settings selftest " + std::to_string(::getpid());
        standard.set(key, "TEST value");
        if (qmrCaptureSettings->stringValue(key) != "TEST value") {
            say("FAIL: a write did not land in the run's suite");
            ++failures;
        }
        // A second store is opened on the same file, so the check does not depend on what `own`
        // loaded before the write.
        if (platform::Defaults(own.file()).get(key)) {
            say("FAIL: a write reached the app's own settings");
            ++failures;
        }
        standard.remove(key);
        // A self-test's own suite leaves nothing behind.
        if (const char* suite = std::getenv("DROVIX_CAPTURE_DEFAULTS_SUITE");
            suite && std::string(suite).find(".selftest-") != std::string::npos) {
            std::error_code ec;
            std::filesystem::remove(qmrCaptureSettings->file(), ec);
        }
        say(std::string(verdict()) + " capture settings selftest (in a run: " + std::to_string(realKeys.size()) +
            " real keys hidden, write stayed in the suite)");
        return failures == 0 ? 0 : 1;
    }

    if (realKeys.empty()) {
        say("NOT MEASURED: no run, and the app's own settings domain holds no keys");
        return 4;
    }
    bool readOne = false;
    // One readable key is enough to show that the standard store still reaches these settings.
    for (const std::string& key : realKeys) {
        if (standard.get(key)) {
            readOne = true;
            break;
        }
    }
    if (!readOne) {
        say("FAIL control: outside a run the app's own settings did not read through the standard store");
        ++failures;
    }
    say(std::string(verdict()) + " capture settings selftest (no run: the app's own settings read normally)");
    return failures == 0 ? 0 : 1;
}
