/*
 * Finds another application for a word-processing document and launches it with that document.
 * open asks forDocument again on each call, and both ways of failing reach the caller as a
 * sentence through done.
 */
#include "app/review/core/WordApp.h"

#include "app/support/OpenExts.h"

namespace WordApp {

std::optional<platform::DefaultApps::App> forDocument(platform::DefaultApps& apps, const std::string& path) {
    if (!OpenExts::wordDocExts().count(OpenExts::extensionOf(path))) return std::nullopt;
    std::string type = apps.contentTypeFor(path);
    if (type.empty()) return std::nullopt;
    // The desktop's default wins unless it is this program; otherwise the first other application
    // in the order of appsFor is taken.
    if (auto chosen = apps.defaultAppFor(type); chosen && !platform::isThisApplication(chosen->id)) return chosen;
    for (const auto& app : apps.appsFor(type))
        if (!platform::isThisApplication(app.id)) return app;
    return std::nullopt;
}

std::string openLabel(const platform::DefaultApps::App& app) { return "Open in " + app.name; }

void open(platform::DefaultApps& apps, const std::string& path,
          std::function<void(std::optional<std::string> failure)> done) {
    auto app = forDocument(apps, path);
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (!app) {
        if (done) done("No application on this computer opens “" + name + "”.");
        return;
    }
    // The callback holds copies of done, the name and the application, so it needs none of this
    // call's locals.
    apps.launch(app->id, {path}, [done, name, app = *app](std::optional<std::string> why) {
        if (!done) return;
        if (why)
            done("“" + name + "” could not be opened in " + app.name + ": " + *why);
        else
            done(std::nullopt);
    });
}

} // namespace WordApp
