// The welcome page that the welcome window, the welcome screenshot and the
// opening routes show.
#include "app/shell/AppDelegate.h"
#include "app/support/DemoProfile.h"
#include "app/support/ProcessValues.h"
#include "app/support/RecentItems.h"
#include "app/support/GeneratedPages.h"
#include "app/support/ConfigDocument.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/ScriptValue.h"
#include "platform/crypto/Digest.h"

#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Every "</script" in any letter case becomes "<\/script", so the script
// cannot close its own element early.
std::string escapeScriptEnd(std::string text) {
    // The needle is in lower case because the loop lowers the text's letters, not the needle's,
    // before comparing.
    static const std::string needle = "</script";
    // Adding the needle's length on the left avoids subtracting from an unsigned size, which would
    // wrap around for a text shorter than eight characters.
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < needle.size() && match; ++k)
            match = std::tolower(static_cast<unsigned char>(text[i + k])) == needle[k];
        if (match) {
            // The two characters "</" become three, so the text grows by one. Adding 8 and the
            // loop's own step moves 9 on, exactly the length of "<\/script", and the scan resumes
            // right after it.
            text.replace(i, 2, "<\\/");
            i += needle.size();
        }
    }
    return text;
}

// Inline script and style only: nothing from the network or from files, and
// no frames. The Inter family is the desktop's own (fonts-inter).
constexpr const char* kWelcomePolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
    "frame-src 'none'; child-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

} // namespace

// Gathers the shell's state into script globals, puts them ahead of the welcome script in one
// self-contained page and returns the path of the file meant to be loaded.
std::string AppDelegate::writeWelcomeFile(const std::optional<std::string>& note,
                                          const std::optional<std::string>& demo) {
    using platform::scriptValue;
    std::string profile = qmrDemoProfile(demo);
    std::error_code ec;
    platform::Paths::makePrivateFolder(kArchive);

    std::string script;
    // When the resource cannot be read, the script stays empty and the page is still built, with
    // its globals and an empty second script element.
    if (auto bytes = platform::FileIO::read(platform::Bundle::resourcesDir() / "engine/welcome.js"))
        script = *bytes;

    json brand = {{"name", kBrand.name}, {"tagline", kBrand.tagline}, {"modules", kBrand.modules}};
    json pins = json::array();
    for (const auto& p : pinnedFolders()) pins.push_back({{"name", platform::Paths::lastPathComponent(p)}, {"path", p}});
    json recents = json::array();
    auto items = recentItems();
    for (size_t i = 0; i < items.size() && i < 12; ++i) {
        const auto& item = items[i];
        // The missing mark is a string, "1" or empty. With the error-code form of exists, a path
        // that cannot be checked does not throw but counts as missing.
        recents.push_back({{"name", platform::Paths::lastPathComponent(item.path)},
                           {"path", item.path},
                           {"kind", item.isDir ? "folder" : "file"},
                           // The whole time, fraction included, as its shortest exact text.
                           {"ts", json(item.ts).dump()},
                           {"missing", fs::exists(item.path, ec) ? "" : "1"}});
    }
    // A setting that is absent or not a string leaves this default in place.
    json shape = "folded";
    ConfigDict config = loadConfig();
    if (auto s = config.find("welcome_shape"); s != config.end() && s->is_string()) shape = *s;

    // These globals do not pass through escapeScriptEnd, so free text must go in through
    // scriptValue. The access tip is inverted: it is true when full disk access is lacking.
    std::string globals =
        "window.QMR_SHELL='linux';window.QMR_DESKTOP=true;\nwindow.QMR_BRAND=" +
        scriptValue(brand) + ";\nwindow.QMR_PINS=" + scriptValue(pins) +
        ";\nwindow.QMR_RECENTS=" + scriptValue(recents) +
        ";\nwindow.QMR_FDA_TIP=" + (services_->hasFullDiskAccess() ? "false" : "true") +
        ";\nwindow.QMR_ACCEL_OPEN='Ctrl+O';\nwindow.QMR_KEEP_WINDOWS=" +
        (keepWindows() ? "true" : "false") + ";\nwindow.QMR_WELCOME_SHAPE=" + scriptValue(shape) +
        ";\nwindow.QMR_NOTE=" + scriptValue(note.value_or("")) +
        ";\nwindow.QMR_DEMO=" + scriptValue(profile) + ";";

    std::string title = kBrand.name;
    // The ampersand must come first, or the "&" of a fresh "&lt;" would be escaped again.
    // Searching on from at + 1 steps over the "&" just written, so "A&B" becomes "A&amp;B" and the
    // loop ends.
    for (auto [from, to] : {std::pair{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}}) {
        for (size_t at = title.find(from); at != std::string::npos; at = title.find(from, at + 1))
            title.replace(at, 1, to);
    }
    std::string page =
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">" + policyMeta(kWelcomePolicy) + "\n"
        "<script>(function(){var m=window.matchMedia('(prefers-color-scheme: dark)');"
        "function s(){document.documentElement.setAttribute('data-theme',m.matches?'dark':'light');}"
        "s();m.addEventListener('change',s);})();</script>\n"
        "<title>" + title + "</title>\n"
        "<style>html,body{height:100%;margin:0;background:linear-gradient(165deg,var(--bg1,#fff),var(--bg2,#f3eee4));}</style>\n"
        "</head><body>\n<script>" + globals + "</script>\n<script>" + escapeScriptEnd(script) +
        "</script>\n</body></html>\n";

    // A random name gives each call its own file, so a new page does not overwrite one that a
    // window may still show.
    std::string path = (fs::path(kArchive) / (".welcome-" + platform::crypto::randomUUID() + ".html")).string();
    qmrWriteAtomic(page, path, "welcome page", platform::Paths::kPrivateFileMode);
    return path;
}
