/*
 * Answers questions about content types and applications from tables the test fills in. A path is
 * reduced to its lower-case extension, the extension gives a content type, and that type is the
 * key for defaults and desktop entries. Opens, launches and default changes are logged before
 * their outcome is decided, so failed ones are logged too.
 */
#include "platform/testing/FakeDefaultApps.h"

#include "platform/Bundle.h"

#include <algorithm>
#include <cctype>

namespace qmtest {

void FakeDefaultApps::open(const std::string &uri, Done done) {
    opened.push_back(uri);
    // The callback runs before open returns, so callers meet their completion while still inside
    // the call.
    if (done)
        done(failWith);
}

} // namespace qmtest

namespace qmtest {

namespace {

std::string extensionOf(const std::string &path) {
    auto dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a directory: "/a.b/file" has no
    // extension, while "/a.b/file.PDF" gives "pdf".
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

} // namespace

std::string FakeDefaultApps::contentTypeFor(const std::string &path) {
    auto it = types.find(extensionOf(path));
    return it == types.end() ? std::string() : it->second;
}

bool FakeDefaultApps::contentTypeCanRun(const std::string &path) { return runnable.count(extensionOf(path)) > 0; }
bool FakeDefaultApps::contentTypeRunsWhenOpened(const std::string &path) {
    return runsWhenOpened.count(extensionOf(path)) > 0;
}

std::optional<platform::DefaultApps::App> FakeDefaultApps::defaultAppFor(const std::string &contentType) {
    auto it = defaults.find(contentType);
    if (it == defaults.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> FakeDefaultApps::setDefaultFor(const std::string &contentType) {
    setDefaults.push_back(contentType);
    // A refusal returns here, leaving the type's earlier default in place.
    if (auto it = refuseDefaults.find(contentType); it != refuseDefaults.end()) return it->second;
    defaults[contentType] = App{platform::Bundle::identifier() + ".desktop", "Quillmar"};
    return std::nullopt;
}

std::vector<platform::DefaultApps::App> FakeDefaultApps::appsFor(const std::string &contentType) {
    std::vector<App> out;
    // The default comes first, and an application equal to one already listed is skipped, so a
    // default repeated in others appears once.
    if (auto first = defaultAppFor(contentType)) out.push_back(*first);
    if (auto it = others.find(contentType); it != others.end())
        for (const auto &app : it->second)
            if (std::find(out.begin(), out.end(), app) == out.end()) out.push_back(app);
    return out;
}

void FakeDefaultApps::launch(const std::string &appId, const std::vector<std::string> &paths, Done done) {
    std::string line = appId + " ";
    // Paths are joined by commas without a trailing one: "x" with "/a" and "/b" is logged as "x
    // /a,/b". With no paths the line ends in the space.
    for (size_t i = 0; i < paths.size(); ++i) line += (i ? "," : "") + paths[i];
    launched.push_back(line);
    if (done) done(failWith);
}

std::vector<platform::DefaultApps::AppEntry> FakeDefaultApps::entriesFor(const std::string &path) {
    auto it = entries.find(contentTypeFor(path));
    return it == entries.end() ? std::vector<AppEntry>() : it->second;
}

std::optional<platform::DefaultApps::AppEntry> FakeDefaultApps::defaultEntryFor(const std::string &path) {
    auto it = defaultEntries.find(contentTypeFor(path));
    if (it == defaultEntries.end()) return std::nullopt;
    return it->second;
}

} // namespace qmtest
