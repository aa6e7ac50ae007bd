#include "app/review/tools/PhotoSortCommands.h"

#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/EngineRunner.h"
#include "app/review/tools/ReviewRuns.h"
#include "app/support/GeneratedPages.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SystemLog.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace PhotoSortCommands {

namespace {

// The first value of a query item, or empty.
std::string item(std::string_view url, std::string_view name) { return urlQuery(url, name).value_or(""); }

// Evaluates "if(window.f)try{f(answer)}catch(e){}" while the page is there;
// answers are encoded JSON already.
std::function<void(const std::string&)> answerTo(std::weak_ptr<platform::WebView> weakPage,
                                                 const std::string& function) {
    return [weakPage, function](const std::string& answer) {
        if (auto page = weakPage.lock())
            page->evaluateJavaScript("if(window." + function + ")try{" + function + "(" + answer +
                                     ")}catch(e){}");
    };
}

// The sending page as a weak pointer: the tab's own view only.
std::weak_ptr<platform::WebView> sender(const ReviewCommand& command) {
    if (command.window && command.window->web && command.window->web.get() == command.page)
        return command.window->web;
    return {};
}

constexpr size_t kSettingsLimit = 1 << 20;

} // namespace

std::optional<std::string> modeTarget(std::string_view url) {
    std::string to = item(url, "to");
    if (to.empty())
        to = "collect";
    else if (to == "cull")
        to = "sort";
    if (to != "sort" && to != "collect")
        return std::nullopt;
    return to;
}

std::optional<std::vector<std::string>> applyArguments(std::string_view url) {
    const std::string dir = item(url, "dir"), rejected = item(url, "rejb64");
    if (dir.empty() || rejected.empty())
        return std::nullopt;
    return std::vector<std::string>{"apply", "--dir", dir, "--reject-b64", rejected};
}

std::optional<std::vector<std::string>> collectArguments(std::string_view url) {
    const std::string dir = item(url, "dir"), album = item(url, "album"), dest = item(url, "dest"),
                      names = item(url, "filesb64");
    std::string op = item(url, "op");
    if (dir.empty() || album.empty() || names.empty())
        return std::nullopt;
    const bool remove = op == "remove";
    std::vector<std::string> args = {remove ? "collectremove" : "collectapply", "--album", album, "--dest", dest,
                                     "--names-b64", names};
    if (!remove) {
        args.push_back("--dir");
        args.push_back(dir);
    }
    return args;
}

bool isPhotoSortTab(const ReviewWC& window) {
    const auto& mode = window.reviewMode;
    return mode && (*mode == "single" || *mode == "sort" || *mode == "collect");
}

fs::path personalSettings() { return platform::Paths::home() / ".culvane" / "personal.json"; }

std::optional<std::string> bakeCommand(const fs::path& personal) {
    const int fd = ::open(personal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // A file anyone else could have written would run their command as ours.
    const bool safe = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size >= 0 &&
                      static_cast<size_t>(st.st_size) <= kSettingsLimit;
    std::string text;
    if (safe) {
        char buffer[8192];
        ssize_t n;
        while (text.size() <= kSettingsLimit && (n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!safe || text.size() > kSettingsLimit)
        return std::nullopt;
    auto settings = nlohmann::json::parse(text, nullptr, false);
    if (!settings.is_object())
        return std::nullopt;
    auto it = settings.find("bake_cmd");
    if (it == settings.end() || !it->is_string() || it->get<std::string>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

std::string bake(const fs::path& personal) {
    auto command = bakeCommand(personal);
    if (!command)
        return kNoBake;
    platform::ProcessSpec spec;
    spec.argv = {"/bin/bash", "-c", *command};
    spec.setEnv["PATH"] = EngineRunner::kChildPath;
    spec.unsetEnv = {"QMR_ACCOUNT_TOKEN"};
    spec.onStderr = [](std::string_view) {};
    platform::ProcessResult result = platform::Process::run(spec);
    if (!result.started)
        return kBakeNotStarted;
    return result.succeeded() ? kBakeOk : kBakeFailed;
}

void install() {
    auto chooser = [](const ReviewCommand&) {
        ReviewRunsHost& host = reviewRunsHost();
        if (host.appDelegate && host.pick)
            host.pick(std::string("single"));
    };
    ReviewVerbs::install("sort", chooser);
    ReviewVerbs::install("culvanemode", [](const ReviewCommand& command) {
        auto mode = modeTarget(command.url);
        if (!mode)
            return;
        ReviewWC* window = command.window;
        if (!window) {
            platform::SystemLog::write("Culvane mode\u2192" + *mode + ": no review window found");
            return;
        }
        if (window->sourcePaths.empty()) {
            platform::SystemLog::write("Culvane mode\u2192" + *mode + ": sourcePaths empty, cannot re-shell");
            return;
        }
        platform::SystemLog::write("Culvane mode\u2192" + *mode + ": re-shelling " +
                                   std::to_string(window->sourcePaths.size()) + " source(s)");
        window->loadReview(window->sourcePaths, *mode);
    });
    ReviewVerbs::install("culvaneapply", [](const ReviewCommand& command) {
        auto args = applyArguments(command.url);
        auto page = sender(command);
        if (args && !page.expired() && isPhotoSortTab(*command.window))
            EngineRunner::runCulvane(std::move(*args), answerTo(page, "culvaneApplied"));
    });
    ReviewVerbs::install("culvanecollect", [](const ReviewCommand& command) {
        auto args = collectArguments(command.url);
        auto page = sender(command);
        if (args && !page.expired() && isPhotoSortTab(*command.window))
            EngineRunner::runCulvane(std::move(*args), answerTo(page, "culvaneCollected"));
    });
    ReviewVerbs::install("culvanebake", [](const ReviewCommand& command) {
        auto weak = sender(command);
        auto page = weak.lock();
        if (!page || !isPhotoSortTab(*command.window))
            return;
        platform::Dispatch::global(platform::QoS::UserInitiated)->async([page] {
            std::string answer = bake(personalSettings());
            platform::Dispatch::main()->async([page, answer] { answerTo(page, "culvaneBaked")(answer); });
        });
    });
}

} // namespace PhotoSortCommands
