// "--selftest-engine-scheme": the reader's data files reach a page at the
// reader's origin whole, and its worker too, while reads outside the data
// folders, escaped climbs and other hosts are refused.
#include "app/review/core/EngineDataSchemeHandler.h"
#include "app/support/EngineLocators.h"
#include "platform/FileIO.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

namespace {

// Both functions in the rig stay empty until setSelftestRig fills them, and selftest then reports
// that nothing was measured.
EngineDataSchemeHandler::SelftestRig& rig() {
    static EngineDataSchemeHandler::SelftestRig installed;
    return installed;
}

// The script in kProbe spells this name too. Change both together, or the size read from disk
// belongs to another file than the one fetched.
constexpr const char* kMap = "UniJIS-UCS2-H.bcmap";
constexpr auto kStep = platform::seconds(0.05);

// The page's side: every read answers "<status>:<bytes>" or "ERR <message>".
constexpr const char* kProbe = R"JS(
const get = async (u) => {
  try { const r = await fetch(u); const b = await r.arrayBuffer(); return r.status + ':' + b.byteLength; }
  catch (e) { return 'ERR ' + e.message; }
};
const map = 'UniJIS-UCS2-H.bcmap';
const scheme = window.__qmrEngineScheme || '';
const origin = location.protocol;
const pageUrl = 'xqengine://pdfjs/cmaps/' + map;
const page = await get(pageUrl);
const outside = await get('xqengine://pdfjs/reader.html');
const climb = await get('xqengine://pdfjs/cmaps/..%2Freader.html');
const host = await get('xqengine://elsewhere/cmaps/' + map);
const worker = await new Promise((resolve) => {
  const src = "onmessage=async(e)=>{try{const r=await fetch(e.data);const b=await r.arrayBuffer();" +
              "postMessage(r.status+':'+b.byteLength)}catch(x){postMessage('ERR '+x.message)}}";
  let w;
  try { w = new Worker(URL.createObjectURL(new Blob([src], {type: 'text/javascript'}))); }
  catch (e) { resolve('ERR ' + e.message); return; }
  const timer = setTimeout(() => resolve('TIMEOUT'), 8000);
  w.onmessage = (e) => { clearTimeout(timer); resolve(String(e.data)); };
  w.onerror = (e) => { clearTimeout(timer); resolve('ERR ' + (e.message || 'the worker failed')); };
  w.postMessage(pageUrl);
});
return JSON.stringify({scheme, origin, page, outside, climb, host, worker});
)JS";

// Runs the loop in short steps until `done` or `limit` has passed.
bool waitFor(const std::function<bool()>& done, double limit) {
    // The condition is tested before the deadline, so one met during the last step still counts.
    // With a limit of 15 and turns that last their full 0.05 s, that is about 300 turns.
    auto until = std::chrono::steady_clock::now() + platform::seconds(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        rig().runLoopFor(kStep);
    }
    return true;
}

} // namespace

void EngineDataSchemeHandler::setSelftestRig(SelftestRig installed) { rig() = std::move(installed); }

bool EngineDataSchemeHandler::selftest() {
    const std::string readerPage = readerHTMLPath();
    // Read straight from disk, not through the scheme: its size is the yardstick for what the page
    // and its worker receive.
    auto map = platform::FileIO::read(readerFolder() / "cmaps" / kMap);
    if (!map || map->empty()) {
        std::printf("NOT MEASURED  no cmaps/%s beside %s\n", kMap, readerPage.c_str());
        return false;
    }
    // Has the "<status>:<bytes>" form of the script's answers, so a map of 1000 bytes gives
    // "200:1000" and one comparison covers both status and length.
    const std::string whole = "200:" + std::to_string(map->size());

    // Only the data scheme: no file access of any kind, no other script.
    platform::WebViewConfig config;
    install(config);
    std::shared_ptr<platform::WebView> view = rig().makeWebView ? rig().makeWebView(config) : nullptr;
    // Both parts of the rig are tested before the first waitFor, because calling an empty
    // std::function throws.
    if (!view || !rig().runLoopFor) {
        std::printf("NOT MEASURED  the page never answered (no web view on this display)\n");
        return false;
    }
    // The base address puts this otherwise blank page at the reader's origin, from which the
    // script then makes its fetches.
    view->loadHtml("<!doctype html><title>engine scheme selftest</title>", pageBase);
    waitFor([&] { return !view->isLoading(); }, 15);

    std::optional<std::string> answer, error;
    view->callAsyncJavaScript(kProbe, nlohmann::json::object(), [&](const platform::ScriptResult& r) {
        if (!r.ok)
            error = r.error;
        else
            answer = r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
    });
    // 30 s outlasts the script's own 8 s limit on the worker, so a silent worker comes back as
    // "TIMEOUT" and fails its check instead of leaving the whole run unmeasured.
    waitFor([&] { return answer || error; }, 30);
    // With exceptions off, bad text parses to a discarded value, and no answer leaves a null.
    // Neither is an object, so both end in the "NOT MEASURED" branch.
    nlohmann::json got = answer ? nlohmann::json::parse(*answer, nullptr, false) : nlohmann::json();
    bool allText = got.is_object();
    if (allText)
        for (const auto& [key, value] : got.items()) allText = allText && value.is_string();
    // Must come before the lookups below: reading a key as text throws when it holds another type.
    // A missing key reads as empty and fails its check.
    if (!allText) {
        std::printf("NOT MEASURED  the page never answered (%s)\n", error ? error->c_str() : "timeout");
        return false;
    }
    auto value = [&](const char* key) { return got.value(key, std::string()); };
    // Tests only the start: "404:9" passes, while "200:512" or "ERR ..." fails, so a fetch that
    // breaks without a reply does not count as refused.
    auto refused = [&](const char* key) { return value(key).rfind("404", 0) == 0; };
    struct Check {
        std::string what;
        bool passed;
        std::string shown;
    };
    const Check checks[] = {
        {"the boot script names the scheme", value("scheme") == base, value("scheme")},
        {std::string("the page at the reader's origin reads cmaps/") + kMap + " whole", value("page") == whole,
         value("page")},
        {"its worker reads it whole too", value("worker") == whole, value("worker")},
        {"reader.html (outside the four folders) is refused", refused("outside"), value("outside")},
        {"an escaped climb out of cmaps/ is refused", refused("climb"), value("climb")},
        {"another host is refused", refused("host"), value("host")},
    };
    bool all = true;
    for (const Check& c : checks) {
        std::printf("%s  %s  (%s)\n", c.passed ? "PASS" : "FAIL", c.what.c_str(),
                    c.shown.empty() ? "-" : c.shown.c_str());
        // There is no early exit, so a failed check still lets the later ones print.
        all = all && c.passed;
    }
    return all;
}
