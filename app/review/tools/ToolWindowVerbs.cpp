#include "app/review/tools/ToolWindowVerbs.h"

#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/ToolOpeners.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The tool windows' openers; none tells the page the command cannot run yet.
std::shared_ptr<ToolOpeners> tools(const ReviewCommand &command) {
    auto shared = ToolOpeners::shared();
    if (!shared && command.window)
        command.window->toastJS(ReviewVerbs::kNotAvailableYet);
    return shared;
}

// Where the Bates folder chooser opens: the folder of the document the page
// names when it is one of the tab's own, else of the tab's first source.
std::optional<std::string> batesStartFolder(const ReviewCommand &command) {
    const auto &sources = command.window->sourcePaths;
    std::string path = sources.empty() ? std::string() : sources.front();
    if (auto named = qpath(command.url); named && std::find(sources.begin(), sources.end(), *named) != sources.end())
        path = *named;
    if (path.empty())
        return std::nullopt;
    std::error_code ec;
    return fs::is_directory(path, ec) ? path : fs::path(path).parent_path().string();
}

// The page that sent the command, when it is the tab's own: it hears what
// could not be done.
std::weak_ptr<platform::WebView> sendingPage(const ReviewCommand &command) {
    if (command.window && command.window->web && command.window->web.get() == command.page)
        return command.window->web;
    return {};
}

bool endsInPdf(const std::string &path) {
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".pdf";
}

} // namespace

namespace ToolWindowVerbs {

void install() {
    ReviewVerbs::install("bates", [](const ReviewCommand &command) {
        if (!command.window)
            return;
        if (auto shared = tools(command))
            shared->openBates(batesStartFolder(command));
    });
    ReviewVerbs::install("batesready", [](const ReviewCommand &command) {
        if (command.window && command.page)
            command.window->batesInit(command.url, *command.page);
    });
    ReviewVerbs::install("batesapply", [](const ReviewCommand &command) {
        if (command.window && command.page)
            command.window->batesApply(command.url, *command.page);
    });
    // "Show in folder" of the Bates report. The history pages send the same
    // command (with "histreveal"); it only shows an item in the file manager.
    ReviewVerbs::install("reveal", [](const ReviewCommand &command) {
        if (auto path = qpath(command.url); path && !path->empty())
            ReviewWC::reveal({*path}, sendingPage(command));
    });
    ReviewVerbs::install("redact", [](const ReviewCommand &command) {
        if (auto shared = tools(command))
            shared->openRedact();
    });
    ReviewVerbs::install("redactcurrent", [](const ReviewCommand &command) {
        if (!command.window || command.window->sourcePaths.empty())
            return;
        const std::string path = command.window->sourcePaths.front();
        if (!endsInPdf(path))
            return;
        if (auto shared = tools(command))
            shared->openRedactFile(path);
    });
    ReviewVerbs::install("home", [](const ReviewCommand &command) {
        if (!command.page)
            return;
        if (auto shared = tools(command))
            shared->goHome(*command.page);
    });
}

} // namespace ToolWindowVerbs
