// Light and dark in a reader window: whether its address still carries the
// current answer, and the audit that asks the page whether it shows it.
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReaderEnvironment.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/Dispatch.h"

#include <chrono>
#include <filesystem>

namespace Dispatch = platform::Dispatch;

namespace {

// Null comes back both for an absent item and for one without a value; only `present` tells the
// two apart. The pointer reaches into `items`, so it holds only while that vector lives unchanged.
// With a repeated name the first item decides, even when it has no value.
const std::string* firstValue(const std::vector<platform::QueryItem>& items, const std::string& name,
                              bool* present = nullptr) {
    for (const auto& item : items)
        if (item.name == name) {
            if (present) *present = true;
            return item.value ? &*item.value : nullptr;
        }
    if (present) *present = false;
    return nullptr;
}

bool valueIs(const std::vector<platform::QueryItem>& items, const std::string& name, const std::string& want) {
    const std::string* v = firstValue(items, name);
    return v && *v == want;
}

// The pause before a page that gave no usable answer is asked again; auditTheme limits the number
// of attempts.
constexpr auto kAuditRetryDelay = platform::seconds(2.5);
const char* const kNotMeasured = "NOT MEASURED (the page's theme state is not ready)";

// A missing key and a value that is not a string both read as empty, so the page's answer cannot
// make the typed read throw.
std::string text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// None means the address already agrees on all three items. For example, scheme "dark",
// followsSystem and pagesDark true, with items pdf=a, theme=light, ptmode=system, gives pdf=a,
// theme=dark, ptmode=system, ptheme=night.
std::optional<std::vector<platform::QueryItem>> ReviewWC::freshSchemeItems(
    const std::vector<platform::QueryItem>& items, const std::string& scheme, bool followsSystem, bool pagesDark) {
    const std::string mode = followsSystem ? "system" : "perfile";
    bool hasPTheme = false;
    const std::string* ptheme = firstValue(items, "ptheme", &hasPTheme);
    // Light pages are expressed by having no ptheme item at all, so even one without a value makes
    // the address stale; that is why presence is asked for separately from the value.
    bool pagesCurrent = pagesDark ? (ptheme && *ptheme == "night") : !hasPTheme;
    if (valueIs(items, "theme", scheme) && valueIs(items, "ptmode", mode) && pagesCurrent)
        return std::nullopt;
    std::vector<platform::QueryItem> rebuilt;
    // Every occurrence of the three names is dropped, so no older duplicate can come before the
    // new values in a first-match lookup. The other items keep their order and values.
    for (const auto& item : items)
        if (item.name != "theme" && item.name != "ptmode" && item.name != "ptheme") rebuilt.push_back(item);
    rebuilt.push_back({"theme", scheme});
    rebuilt.push_back({"ptmode", mode});
    if (pagesDark) rebuilt.push_back({"ptheme", std::string("night")});
    return rebuilt;
}

// None covers two cases a caller cannot tell apart: the address is fresh, or there is nothing to
// judge, such as no web view, an empty address or a page without a pdf item.
std::optional<std::string> ReviewWC::readerURLIfSchemeStale() {
    if (!isReader || !reviewLifecycleHost().appDelegate || !web) return std::nullopt;
    std::string url = web->url();
    if (url.empty()) return std::nullopt;
    auto items = queryItemsOf(url);
    if (!items || items->empty()) return std::nullopt;
    bool hasPdf = false;
    firstValue(*items, "pdf", &hasPdf);
    if (!hasPdf) return std::nullopt;
    ReaderEnvironment& env = readerEnvironment();
    auto fresh = freshSchemeItems(*items, env.resolvedScheme(), env.readingThemeFollowsSystem(), env.pagesDarkNow());
    if (!fresh) return std::nullopt;
    return withQueryItems(url, *fresh);
}

// Asks the page and reports one outcome through `done`, which may be empty: "right", "repaired",
// "wrong", "unread" or "superseded". The early "unread" arrives before this call returns; the
// others depend on the page's reply. Counting from attempt 0 with a limit of N, a page that never
// answers usefully is asked N + 1 times.
void ReviewWC::auditTheme(const std::string& reason, int attempt, std::function<void(const std::string&)> done) {
    auto finish = [done](const std::string& outcome) {
        if (done) done(outcome);
    };
    if (!isReader || !reviewLifecycleHost().appDelegate || !web) {
        finish("unread");
        return;
    }
    ReaderEnvironment& env = readerEnvironment();
    const std::string scheme = env.resolvedScheme();
    const bool pagesDark = env.pagesDarkNow();
    const bool follows = env.followsDesktop();
    // A page without the audit function, or one that throws, yields an empty string, which the
    // reply handler treats as not measured and retries. With scheme "dark", following the desktop
    // and light pages, the arguments are 'dark',true,false.
    const std::string script = std::string("(function(){try{return window.__qmrThemeAudit?window.__qmrThemeAudit('") +
                               scheme + "'," + (follows ? "true" : "false") + "," +
                               (pagesDark ? "true" : "false") + "):''}catch(e){return ''}})()";
    // A reply that arrives after another load has begun describes the earlier page, so the
    // generation is captured here and compared before anything is stored. The weak pointer keeps a
    // pending reply from holding the window alive.
    const long long gen = loadGen;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    web->evaluateJavaScript(script, [weak, gen, reason, attempt, done, finish, scheme,
                                     pagesDark](const platform::ScriptResult& result) {
        auto self = weak.lock();
        if (!self || self->loadGen != gen) {
            finish("superseded");
            return;
        }
        nlohmann::json state = nlohmann::json::object();
        state["want_scheme"] = scheme;
        state["want_pages"] = pagesDark ? "night" : "day";
        state["checked_at"] = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        state["reason"] = reason;

        // A failed script, an empty string, malformed JSON (parsed without exceptions) and JSON
        // that is not an object all end in the one not-measured branch below.
        nlohmann::json answer;
        if (result.ok && result.value.is_string() && !result.value.get<std::string>().empty())
            answer = nlohmann::json::parse(result.value.get<std::string>(), nullptr, false);
        if (!answer.is_object()) {
            state["mismatch"] = kNotMeasured;
            self->lastThemeState = state;
            if (attempt >= themeAuditRetries) {
                finish("unread");
                return;
            }
            // The retry runs the whole audit again, so the wanted scheme and the load generation
            // are read anew. If the window has gone by then, `done` still hears about it.
            Dispatch::asyncAfter(Dispatch::main(), kAuditRetryDelay, [weak, reason, attempt, done] {
                if (auto again = weak.lock())
                    again->auditTheme(reason, attempt + 1, done);
                else if (done)
                    done("superseded");
            });
            return;
        }
        // The page's keys are laid over the ones set above, so a key of the same name takes the
        // page's value.
        for (auto& [key, value] : answer.items()) state[key] = value;
        self->lastThemeState = state;
        const std::string mismatch = text(answer, "mismatch");
        if (mismatch.empty()) {
            // No mismatch alone is not proof: without an "after" entry the outcome stays "unread".
            finish(answer.contains("after") ? "right" : "unread");
            return;
        }
        const std::string still = text(answer, "still");
        // A window may have no sources, and front() on an empty vector is undefined.
        std::string name = self->sourcePaths.empty()
                               ? std::string()
                               : std::filesystem::path(self->sourcePaths.front()).filename().string();
        qmrReaderLog("theme audit: MISMATCH (" + reason + ") on " + name + ": " + mismatch +
                     "; address carried theme=" + text(answer, "url_theme") +
                     " ptheme=" + text(answer, "url_ptheme") + "; " +
                     (still.empty() ? std::string("repaired, read back agreeing") : "REPAIR DID NOT TAKE: " + still));
        // Counted for each mismatch found, whether or not the repair took.
        Stats::record("reader.theme_repair");
        finish(still.empty() ? "repaired" : "wrong");
    });
}
