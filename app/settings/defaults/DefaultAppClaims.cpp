/*
 * Works out which document types Quillmar may claim, asks the desktop to make it their default,
 * and decides when a page may offer that. The types come from document-types.json, read and
 * filtered again on each call, so the counts, the panel's JSON and the claims rest on one list. A
 * claim run first requests the unheld types in one pass, then walks the list type by type: it
 * waits for a type to settle and, failing that, requests it once more before moving on. The steps
 * share one record and continue through the main queue. The offer schedule lives in the standard
 * defaults.
 */
#include "app/settings/defaults/DefaultAppClaims.h"

#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

namespace DefaultAppClaims {

namespace {

// Applies to each wait of a run: once before the second request and once after an accepted one, so
// a single slow type can hold up the run for about 6 seconds.
constexpr double kSettleSeconds = 3.0;
constexpr double kPollSeconds = 0.2;
constexpr double kSnoozeSeconds = 2592000; // 30 days

std::string claimsLower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Never claimed: folders, web pages and delimited text, which other
// applications of the desktop show better.
bool claimsExcluded(const std::string &type) {
    static const std::set<std::string> excluded{"inode/directory", "text/html", "text/csv",
                                                "text/tab-separated-values", "text/x-csv"};
    return excluded.count(claimsLower(type)) > 0;
}

std::optional<nlohmann::json> claimsReadJSON(const std::string &name) {
    auto bytes = platform::FileIO::read(platform::Bundle::resourcesDir() / name);
    if (!bytes)
        return std::nullopt;
    // With exceptions off, malformed text yields a discarded value instead of a throw. The caller
    // then sees the same nullopt as for an unreadable file.
    auto json = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded())
        return std::nullopt;
    return json;
}

// brand.json's "default_app_types": applies only when it is a list that is
// not empty.
std::optional<std::set<std::string>> claimsAllowList() {
    auto brand = claimsReadJSON("brand.json");
    if (!brand || !brand->is_object())
        return std::nullopt;
    auto it = brand->find("default_app_types");
    if (it == brand->end() || !it->is_array() || it->empty())
        return std::nullopt;
    // Entries that are not strings are skipped, but the set is returned even if nothing was kept.
    // A list such as [7] therefore gives an empty set, which lets no type through, while [] gives
    // nullopt, which lets all through.
    std::set<std::string> allowed;
    for (const auto &each : *it)
        if (each.is_string())
            allowed.insert(claimsLower(each.get<std::string>()));
    return allowed;
}

bool ownerAlive(const Host &host) {
    return !host.owner.expired();
}

void onMain(std::function<void()> job) {
    platform::Dispatch::main()->async(std::move(job));
}

// Looks at the state before the deadline, so a type that becomes held just as time runs out still
// counts as held. Each round passes its arguments on to the next by move, and `done` is called
// once, without a null check.
void settlePoll(Host host, std::string type, platform::MonoTime deadline, Completion done) {
    if (isDefaultFor(*host.apps, type)) {
        done(true);
        return;
    }
    if (platform::Dispatch::clock().now() >= deadline) {
        done(false);
        return;
    }
    platform::Dispatch::asyncAfter(platform::Dispatch::main(), platform::seconds(kPollSeconds),
                                   [host = std::move(host), type = std::move(type), deadline,
                                    done = std::move(done)]() mutable {
                                       settlePoll(std::move(host), std::move(type), deadline,
                                                  std::move(done));
                                   });
}

// What a claim run shares between its steps.
struct ClaimRun {
    Host host;
    std::vector<std::string> remaining;
    bool success = true;
    Completion done;
};

// Takes one type off the list per call and comes back through callbacks, so types are handled
// strictly one after another. Types already held recurse at once without a timer or a progress
// push. The end result goes through the main queue, so `done` does not run inside the call that
// started the run.
void claimStep(const std::shared_ptr<ClaimRun> &run) {
    if (run->remaining.empty()) {
        onMain([run] {
            if (run->done)
                run->done(run->success);
        });
        return;
    }
    // Copied before the erase, since front() refers into the vector and the callbacks below need
    // the name later.
    const std::string type = run->remaining.front();
    run->remaining.erase(run->remaining.begin());
    if (isDefaultFor(*run->host.apps, type)) {
        claimStep(run);
        return;
    }
    settleDefault(run->host, type, kSettleSeconds, [run, type](bool held) {
        // Checked after the wait, because the owner can go away while the poll timer is pending.
        // Returning here drops the last use of the run, and its completion is not called.
        if (!ownerAlive(run->host))
            return;
        if (held) {
            broadcastDefaultProgress(run->host);
            claimStep(run);
            return;
        }
        claimWithConsent(
            run->host, type, [run] { run->success = false; }, [run] { claimStep(run); });
    });
}

} // namespace

// Filters in a fixed order: the excluded types go first, so the allow list cannot bring them back,
// then the allow list, then what the desktop knows. Malformed entries are skipped singly and do
// not spoil the rest. Comparisons ignore case, but the type is kept as declared.
std::vector<ClaimGroup> claimGroups(platform::DefaultApps &apps) {
    std::vector<ClaimGroup> groups;
    auto declared = claimsReadJSON("document-types.json");
    if (!declared || !declared->is_array())
        return groups;
    const auto allowed = claimsAllowList();
    for (const auto &entry : *declared) {
        if (!entry.is_object())
            continue;
        auto name = entry.find("name");
        auto types = entry.find("types");
        if (name == entry.end() || !name->is_string() || types == entry.end() || !types->is_array())
            continue;
        ClaimGroup group{name->get<std::string>(), {}, {}};
        for (const auto &each : *types) {
            if (!each.is_object())
                continue;
            auto mime = each.find("mime");
            if (mime == each.end() || !mime->is_string())
                continue;
            const std::string type = mime->get<std::string>();
            if (claimsExcluded(type))
                continue;
            if (allowed && !allowed->count(claimsLower(type)))
                continue;
            if (!apps.knowsContentType(type))
                continue;
            auto extension = each.find("extension");
            // Both vectors grow together, so index i of one belongs to index i of the other. A
            // missing extension is stored as "" to keep that pairing.
            group.types.push_back(type);
            group.extensions.push_back(extension != each.end() && extension->is_string()
                                           ? extension->get<std::string>()
                                           : std::string());
        }
        if (!group.types.empty())
            groups.push_back(std::move(group));
    }
    return groups;
}

std::vector<std::string> claimedDefaultAppTypes(platform::DefaultApps &apps) {
    std::vector<std::string> types;
    for (const auto &group : claimGroups(apps))
        types.insert(types.end(), group.types.begin(), group.types.end());
    return types;
}

bool isDefaultFor(platform::DefaultApps &apps, const std::string &type) {
    auto app = apps.defaultAppFor(type);
    return app && platform::isThisApplication(app->id);
}

bool isDefaultForGroup(platform::DefaultApps &apps, const ClaimGroup &group) {
    return std::all_of(group.types.begin(), group.types.end(),
                       [&](const std::string &type) { return isDefaultFor(apps, type); });
}

bool isDefaultPDFApp(platform::DefaultApps &apps) {
    return isDefaultFor(apps, kPdfType);
}

bool isDefaultViewerApp(platform::DefaultApps &apps) {
    const auto groups = claimGroups(apps);
    // Without this check the loop would find nothing unheld and answer true for an absent
    // declaration.
    if (groups.empty())
        return false;
    for (const auto &group : groups)
        if (!isDefaultForGroup(apps, group))
            return false;
    return true;
}

std::pair<int, int> claimedCounts(platform::DefaultApps &apps) {
    const auto types = claimedDefaultAppTypes(apps);
    int held = 0;
    for (const auto &type : types)
        if (isDefaultFor(apps, type))
            ++held;
    return {held, static_cast<int>(types.size())};
}

// The script tests for the function first, so a page that does not define it ignores the call
// instead of raising an error.
std::string progressScript(int held, int total) {
    return "if(window.__qmrDefaultProgress){__qmrDefaultProgress(" + std::to_string(held) + "," +
           std::to_string(total) + ")}";
}

void broadcastDefaultProgress(const Host &host) {
    if (!host.evaluateInPages)
        return;
    auto [held, total] = claimedCounts(*host.apps);
    host.evaluateInPages(progressScript(held, total));
}

void claimSilently(const Host &host, const std::vector<std::string> &types) {
    // The state is read just before each request, so a type listed twice is not requested again if
    // the first request has already taken effect.
    for (const auto &type : types)
        if (!isDefaultFor(*host.apps, type))
            (void)host.apps->setDefaultFor(type);
}

void settleDefault(const Host &host, const std::string &type, double timeout, Completion done) {
    settlePoll(host, type, platform::Dispatch::clock().now() + platform::seconds(timeout),
               std::move(done));
}

void claimWithConsent(const Host &host, const std::string &type, std::function<void()> onFail,
                      std::function<void()> next) {
    // setDefaultFor returns an error when the request is refused and an empty value when it is
    // accepted, so the true branch is the failure.
    if (host.apps->setDefaultFor(type)) {
        onMain([host, onFail = std::move(onFail), next = std::move(next)] {
            if (onFail)
                onFail();
            broadcastDefaultProgress(host);
            if (next)
                next();
        });
        return;
    }
    // The outcome of the wait is ignored: the run moves on either way, and the pushed counts show
    // what is really held.
    settleDefault(host, type, kSettleSeconds, [host, next = std::move(next)](bool) {
        onMain([host, next] {
            broadcastDefaultProgress(host);
            if (next)
                next();
        });
    });
}

void claimSequentially(const Host &host, const std::vector<std::string> &types, Completion done) {
    // The quick pass comes first, so types that take effect at once are skipped by claimStep and
    // cost no waiting. Only the remaining ones go through the settle and second request.
    claimSilently(host, types);
    broadcastDefaultProgress(host);
    claimStep(std::make_shared<ClaimRun>(ClaimRun{host, types, true, std::move(done)}));
}

void makeDefaultForGroup(const Host &host, const std::string &name, Completion done) {
    const auto groups = claimGroups(*host.apps);
    auto found = std::find_if(groups.begin(), groups.end(),
                              [&](const ClaimGroup &group) { return group.name == name; });
    if (found == groups.end()) {
        if (done)
            done(false);
        return;
    }
    // Copied because `groups` ends with this function, while the completion runs later.
    ClaimGroup group = *found;
    // The run's own flag is dropped in favour of reading the state again, so `done` hears what
    // holds at the end. The owner is tested first, which skips that reading once it is gone.
    claimSequentially(host, group.types, [host, group, done = std::move(done)](bool) {
        if (done)
            done(ownerAlive(host) && isDefaultForGroup(*host.apps, group));
        if (host.reloadSettingsPanelIfOpen)
            host.reloadSettingsPanelIfOpen();
    });
}

void makeDefaultPDFApp(const Host &host, Completion done) {
    auto error = host.apps->setDefaultFor(kPdfType);
    // There is no settle wait here: the state is read once, on a later turn of the main queue. A
    // refusal gives false even if the type was already held.
    onMain([host, failed = error.has_value(), done = std::move(done)] {
        const bool held = !failed && ownerAlive(host) && isDefaultPDFApp(*host.apps);
        if (done)
            done(held);
        if (host.reloadSettingsPanelIfOpen)
            host.reloadSettingsPanelIfOpen();
    });
}

void makeDefaultViewerApp(const Host &host, Completion done) {
    const auto types = claimedDefaultAppTypes(*host.apps);
    if (types.empty()) {
        if (done)
            done(false);
        return;
    }
    claimSequentially(host, types, [host, done = std::move(done)](bool) {
        if (done)
            done(ownerAlive(host) && isDefaultViewerApp(*host.apps));
        if (host.reloadSettingsPanelIfOpen)
            host.reloadSettingsPanelIfOpen();
    });
}

std::string defaultGroupsJSON(platform::DefaultApps &apps) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto &group : claimGroups(apps)) {
        // Extensions are listed once per group in declared order; rtf, rtf, "" and doc become
        // ".rtf .doc".
        std::vector<std::string> seen;
        std::string exts;
        for (const auto &extension : group.extensions) {
            if (extension.empty() || std::find(seen.begin(), seen.end(), extension) != seen.end())
                continue;
            seen.push_back(extension);
            exts += (exts.empty() ? "." : " .") + extension;
        }
        out.push_back(
            {{"name", group.name}, {"on", isDefaultForGroup(apps, group)}, {"exts", exts}});
    }
    try {
        // dump throws on a string that is not valid UTF-8, and the caller then gets an empty list.
        return out.dump();
    } catch (const nlohmann::json::exception &) {
        return "[]";
    }
}

// Not a pure question: it can write the next date. The never flag and a fully held state win over
// the schedule, then a stored number decides, and being exactly at that time counts as due. A
// stored value that is not a number is ignored.
bool defaultAskDue(platform::DefaultApps &apps) {
    auto &defaults = platform::Defaults::standard();
    if (defaultNeverAsk() || isDefaultViewerApp(apps))
        return false;
    auto next = defaults.get(kNextAskAtKey);
    if (next && next->is_number()) {
        const double now = platform::secondsSince1970(platform::Dispatch::clock().wallNow());
        return now >= next->get<double>();
    }
    // Without a stored date, an earlier PDF offer counts as the last one: the pause starts now,
    // and later calls go by the date it stores.
    if (!defaults.boolValue(kPdfOfferedKey))
        return true;
    snoozeDefaultAsk();
    return false;
}

void snoozeDefaultAsk() {
    const double now = platform::secondsSince1970(platform::Dispatch::clock().wallNow());
    platform::Defaults::standard().set(kNextAskAtKey, now + kSnoozeSeconds);
}

void neverAskDefault() {
    platform::Defaults::standard().set(kNeverAskKey, true);
}

bool defaultNeverAsk() {
    return platform::Defaults::standard().boolValue(kNeverAskKey);
}

} // namespace DefaultAppClaims
