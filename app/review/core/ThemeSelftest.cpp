// "--selftest-theme-audit": the reader address's theme rule on two fixed
// addresses (last night's and today noon's), then the theme block of the
// reader page this copy ships, run in a bare script context.
#include "app/review/core/ReviewWC.h"
#include "app/review/core/ThemeSelftestScript.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/ScriptContext.h"

#include <nlohmann/json.hpp>

#include <cstdio>

using platform::QueryItem;
using Items = std::vector<QueryItem>;

namespace {

// Query items from name and value pairs, in order.
Items itemsOf(const std::vector<std::pair<std::string, std::string>>& pairs) {
    Items items;
    for (const auto& [name, value] : pairs) items.push_back({name, value});
    return items;
}

// The value of the first item named `name`; nothing when there is no list or
// no such item.
std::optional<std::string> valueOf(const std::optional<Items>& items, const std::string& name) {
    // Accepts an optional list so that the result of freshSchemeItems can be passed straight in:
    // an address that was not rebuilt then reads as having no value, which fails a comparison with
    // an expected one.
    if (!items) return std::nullopt;
    for (const auto& item : *items)
        if (item.name == name) return item.value;
    return std::nullopt;
}

std::string shown(const std::optional<std::string>& v) { return v ? *v : "-"; }

// A missing or non-string entry reads as "?", so a malformed check can still be compared and
// printed without a JSON exception.
std::string field(const nlohmann::json& check, const char* key) {
    auto it = check.find(key);
    return it != check.end() && it->is_string() ? it->get<std::string>() : "?";
}

void fail(int& failures, const std::string& line) {
    std::printf("FAIL %s\n", line.c_str());
    ++failures;
}

} // namespace

// Runs the address cases first, then the page script, printing a FAIL line for each mismatch and
// carrying on, so one run shows them all. Returns 0 when nothing failed, 1 when something did, and
// 2, whatever the address cases found, when the page could not be read or the script could not be
// run.
int ReviewWC::themeSelftestCLI() {
    int failures = 0;
    const Items lastNight = itemsOf({{"pdf", "/tmp/a.pdf"}, {"orig", "/tmp/a.pdf"}, {"theme", "dark"}, {"sb", "1"},
                                     {"ptmode", "system"}, {"ptheme", "night"}, {"gen", "3"}});
    const Items noon = itemsOf({{"pdf", "/tmp/a.pdf"}, {"theme", "light"}, {"ptmode", "system"}});

    // Last night's address read in the afternoon.
    auto got = freshSchemeItems(lastNight, "light", true, false);
    // No value means the address was judged current and needs no rebuild; the checks in the other
    // branch need a rebuilt list.
    if (!got) {
        fail(failures, "address: last night's address read as current at 3:41pm");
    } else {
        // The old address says theme=dark and ptheme=night. Under a light scheme the rebuild must
        // say theme=light, drop ptheme altogether rather than blank it, and keep ptmode=system.
        if (valueOf(got, "theme") != "light" || valueOf(got, "ptheme") || valueOf(got, "ptmode") != "system")
            fail(failures, "address: rebuilt address still carries last night (theme=" +
                               shown(valueOf(got, "theme")) + " ptheme=" + shown(valueOf(got, "ptheme")) + ")");
        for (const char* name : {"pdf", "orig", "sb", "gen"})
            if (valueOf(got, name) != valueOf(lastNight, name))
                fail(failures, std::string("address: the rebuild lost or changed ") + name);
        // Catches what valueOf cannot, since it stops at the first item of a name. Seven items go
        // in and only ptheme should go, so six must come out: 6 + 1 = 7.
        if (got->size() + 1 != lastNight.size())
            fail(failures, "address: the rebuild duplicated or dropped an item");
    }
    // The two controls guard the opposite mistake: an address that already matches the scheme must
    // come back as no value, or it would be rebuilt for nothing.
    if (freshSchemeItems(lastNight, "dark", true, true))
        fail(failures, "address control: a current night address was rebuilt");
    if (freshSchemeItems(noon, "light", true, false))
        fail(failures, "address control: a current day address was rebuilt");
    // The noon address has no ptheme item, so this rebuild has to add one as well as change theme
    // from light to dark.
    got = freshSchemeItems(noon, "dark", true, true);
    if (valueOf(got, "theme") != "dark" || valueOf(got, "ptheme") != "night")
        fail(failures, "address: a noon address was not rebuilt after dark");
    // The scheme still matches here and only the third argument differs, so the change of ptmode
    // from system to perfile must be enough to cause a rebuild.
    got = freshSchemeItems(noon, "light", false, false);
    if (valueOf(got, "ptmode") != "perfile") fail(failures, "address: a mode change did not rebuild the address");

    const std::string page = (platform::Bundle::resourcesDir() / "engine/vendor/pdfjs/reader.html").string();
    auto text = platform::FileIO::read(page);
    std::optional<platform::ScriptRun> run;
    if (text) run = platform::runInScriptContext(*text, kThemePageChecks);
    if (!text || !run) {
        std::printf("theme audit selftest: NOT MEASURED (no reader.html in this bundle at %s)\n", page.c_str());
        return 2;
    }
    if (run->exception) fail(failures, "page: the theme block threw: " + *run->exception);
    // Parsing without exceptions gives a discarded value on bad text. That is not an object, so
    // checks becomes an empty array and the minimum below reports the failure.
    nlohmann::json result = nlohmann::json::parse(run->value, nullptr, false);
    // A fatal answer carries no checks, so the minimum below fails as well and one missing theme
    // block counts as two failures.
    if (result.is_object() && result.contains("fatal") && result["fatal"].is_string())
        fail(failures, "page: " + result["fatal"].get<std::string>());
    nlohmann::json checks = result.is_object() && result.contains("checks") && result["checks"].is_array()
                                ? result["checks"]
                                : nlohmann::json::array();
    // A floor rather than an exact count, so that a script that stopped early cannot pass with few
    // or no checks. A complete run adds 32, which leaves room to remove some before this needs
    // changing.
    if (checks.size() <= 19) fail(failures, "page: only " + std::to_string(checks.size()) + " page checks ran");
    for (const auto& check : checks) {
        if (!check.is_object()) continue;
        auto gotText = check.find("got"), wantText = check.find("want");
        // An entry with neither text has nothing to compare and is passed over. With only one
        // present, the other reads as "?" and the mismatch is reported.
        bool bothAbsent = gotText == check.end() && wantText == check.end();
        if (bothAbsent || field(check, "got") == field(check, "want")) continue;
        fail(failures, "page: " + field(check, "name") + ": got " + field(check, "got") + ", want " +
                           field(check, "want"));
    }
    if (failures) {
        std::printf("theme audit selftest: FAIL (%d)\n", failures);
        return 1;
    }
    std::printf("theme audit selftest: PASS (6 address cases, %zu page checks on the bundled reader.html)\n",
                checks.size());
    return 0;
}
