/*
 * Turns the photo sort commands a review page sends into engine runs, mode changes, Trash moves or
 * a run of the configured bake command. The handlers that change photos build arguments from the
 * URL, confirm that the sender is the tab's own page, compare its "dir" with the folder the tab
 * shows and then put the resolved folder into the arguments. Removal has a second step: the
 * script's answer names album copies, and trashCopies checks the whole list before the first one
 * moves. Removal and bake work runs on a background queue and its result returns to the page
 * through the main queue.
 */
#include "app/review/tools/PhotoSortCommands.h"

#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/EngineRunner.h"
#include "app/review/tools/ReviewRuns.h"
#include "app/support/GeneratedPages.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ScriptValue.h"
#include "platform/SystemLog.h"
#include "platform/Workspace.h"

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
    // The weak pointer lets a page close while a run is still going; its answer is then dropped.
    return [weakPage, function](const std::string& answer) {
        if (auto page = weakPage.lock())
            page->evaluateJavaScript("if(window." + function + ")try{" + function + "(" + answer +
                                     ")}catch(e){}");
    };
}

// The sending page as a weak pointer: the tab's own view only.
std::weak_ptr<platform::WebView> sender(const ReviewCommand& command) {
    // A command from some other view gets an empty pointer, which the handlers see as an expired
    // page. A live result also proves that command.window is set.
    if (command.window && command.window->web && command.window->web.get() == command.page)
        return command.window->web;
    return {};
}

// 1,048,576 bytes. bakeCommand applies it to the reported file size and again to the bytes it has
// read.
constexpr size_t kSettingsLimit = 1 << 20;

// The shown folder's own albums folder (the script's ALBUMS).
constexpr const char *kAlbums = "Albums";

// A name that stays in the folder it is joined to.
bool plainName(const std::string &name) {
    // The empty test must come before front(). Refusing a leading dot rules out "." and ".." as
    // well as hidden names, so "a.jpg" passes while "../a.jpg" and ".a.jpg" do not.
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.front() != '.';
}

// A real folder, not a link to one.
bool realFolder(const fs::path &path) {
    // lstat describes the link itself where stat would follow it, so a link to a folder fails
    // S_ISDIR. Only the last path component is judged this way, which is why trashCopies asks
    // about the album and its parent separately.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

nlohmann::json refusal(const std::string &sentence) {
    return {{"error", sentence}};
}

// Puts `folder` as the value of the arguments' "--dir".
void setFolder(std::vector<std::string> &args, const fs::path &folder) {
    // The script then works on the resolved path that checkedFolder compared, not on the page's
    // spelling of it.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--dir")
            args[i + 1] = folder.string();
}

} // namespace

std::optional<std::string> modeTarget(std::string_view url) {
    std::string to = item(url, "to");
    if (to.empty())
        to = "collect";
    else if (to == "cull")
        to = "sort";
    // "single" is refused here too, although isPhotoSortTab accepts it as the mode of a running
    // tab.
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
    // "dest" and "op" may be missing: an empty "dest" is still passed on, and any "op" other than
    // "remove" means copying into the album.
    if (dir.empty() || album.empty() || names.empty())
        return std::nullopt;
    const bool remove = op == "remove";
    return std::vector<std::string>{remove ? "collectremove" : "collectapply",
                                    "--album",
                                    album,
                                    "--dest",
                                    dest,
                                    "--names-b64",
                                    names,
                                    "--dir",
                                    dir};
}

std::optional<fs::path> shownFolder(const std::vector<std::string> &sourcePaths) {
    for (const auto &source : sourcePaths) {
        std::error_code ec;
        if (!fs::is_directory(source, ec))
            continue;
        // The first source that is a folder decides. If it cannot be resolved the result is none,
        // and later sources are not tried.
        fs::path folder = fs::canonical(source, ec);
        return ec ? std::nullopt : std::optional<fs::path>(folder);
    }
    return std::nullopt;
}

std::optional<fs::path> checkedFolder(std::string_view url,
                                      const std::vector<std::string> &sourcePaths) {
    const fs::path dir = item(url, "dir");
    auto shown = shownFolder(sourcePaths);
    std::error_code ec;
    // A relative "dir" would be resolved against the process's working directory, so it is refused
    // first. An empty one counts as relative.
    if (!shown || !dir.is_absolute())
        return std::nullopt;
    // Both sides are canonical before the comparison, so "/pics/./trip/" matches a shown
    // "/pics/trip", while "/pics/trip/Albums" does not. A path that does not exist sets ec and is
    // refused.
    const fs::path named = fs::canonical(dir, ec);
    if (ec || named != *shown)
        return std::nullopt;
    return shown;
}

nlohmann::json trashCopies(const fs::path &album, const nlohmann::json &named,
                           const std::function<bool(const std::string &)> &toTrash) {
    const std::string kept = " Nothing was changed.";
    // For an answer that is no object, end() stands in for "not found", so one test covers both
    // cases.
    const auto copies = named.is_object() ? named.find("copies") : named.end();
    if (copies == named.end() || !copies->is_array())
        return refusal("The sort engine gave no list of copies." + kept);
    // An empty list succeeds before the album is looked at, so the album need not exist when there
    // is nothing to remove.
    if (copies->empty())
        return {{"ok", true}, {"removed", 0}, {"album", album.string()}};
    if (!plainName(album.filename().string()) || album.parent_path().filename() != kAlbums ||
        !realFolder(album.parent_path()) || !realFolder(album))
        return refusal("The album is not a folder of this folder\u2019s \u201c" +
                       std::string(kAlbums) + "\u201d." + kept);
    // Filled completely before toTrash is first called; this is what makes "Nothing was changed"
    // true for a refusal in the loop below.
    std::vector<std::string> paths;
    for (const auto &copy : *copies) {
        // A value that is no whole number matches no file.
        auto number = [&copy](const char *key) -> uint64_t {
            auto it = copy.is_object() ? copy.find(key) : copy.end();
            if (it == copy.end() || !it->is_number_integer())
                return UINT64_MAX;
            if (it->is_number_unsigned())
                return it->get<uint64_t>();
            // Negative numbers become UINT64_MAX as well; a plain cast could turn them into some
            // other large value.
            return it->get<int64_t>() < 0 ? UINT64_MAX : static_cast<uint64_t>(it->get<int64_t>());
        };
        const std::string name =
            copy.is_object() && copy.contains("name") && copy["name"].is_string()
                ? copy["name"].get<std::string>()
                : "";
        struct stat st {};
        const fs::path path = album / name;
        // The name is tested before lstat is called on the joined path. Device and inode tie the
        // name to the very file the script saw, so a new file put under the same name is refused
        // even if its size is equal.
        if (!plainName(name) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<uint64_t>(st.st_dev) != number("dev") ||
            static_cast<uint64_t>(st.st_ino) != number("ino") ||
            static_cast<uint64_t>(st.st_size) != number("size"))
            return refusal("\u201c" + name + "\u201d changed after it was checked." + kept);
        paths.push_back(path.string());
    }
    // From here on files move one at a time and nothing is rolled back. An empty toTrash moves
    // none, so the whole list counts as having stayed.
    size_t removed = 0;
    for (const auto &path : paths)
        if (toTrash && toTrash(path))
            ++removed;
    // With three copies of which two moved, the sentence says that 1 album copy stayed and 2 went
    // to the Trash.
    if (removed < paths.size()) {
        const size_t stayed = paths.size() - removed;
        return refusal(std::to_string(stayed) + (stayed == 1 ? " album copy" : " album copies") +
                       " could not be moved to the Trash and stayed in the album" +
                       (removed ? "; " + std::to_string(removed) + " went to the Trash." : ".") +
                       " Nothing was deleted.");
    }
    return {{"ok", true}, {"removed", removed}, {"album", album.string()}};
}

bool isPhotoSortTab(const ReviewWC& window) {
    const auto& mode = window.reviewMode;
    // A window with no mode set is not a photo sort tab.
    return mode && (*mode == "single" || *mode == "sort" || *mode == "collect");
}

fs::path personalSettings() { return platform::Paths::home() / ".culvane" / "personal.json"; }

std::optional<std::string> bakeCommand(const fs::path& personal) {
    // O_NOFOLLOW makes the open fail when the last component is a link. O_NONBLOCK keeps the open
    // from waiting for a writer if the path is a FIFO, which the regular file test then refuses.
    const int fd = ::open(personal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    // Taken from the open descriptor, so the owner and mode tested belong to the file that is
    // read, even if the path is replaced meanwhile.
    struct stat st {};
    // A file anyone else could have written would run their command as ours.
    const bool safe = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size >= 0 &&
                      static_cast<size_t>(st.st_size) <= kSettingsLimit;
    std::string text;
    if (safe) {
        char buffer[8192];
        ssize_t n;
        // The file may grow after fstat, so the loop stops once the text passes the limit, at most
        // one buffer beyond it, and the size test after close refuses it.
        while (text.size() <= kSettingsLimit && (n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!safe || text.size() > kSettingsLimit)
        return std::nullopt;
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
    // ends as none.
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
    // The command is one argument, so bash does the splitting, quoting and expansion.
    spec.argv = {"/bin/bash", "-c", *command};
    spec.setEnv["PATH"] = EngineRunner::kChildPath;
    spec.unsetEnv = {"QMR_ACCOUNT_TOKEN"};
    spec.onStderr = [](std::string_view) {};
    platform::ProcessResult result = platform::Process::run(spec);
    // A shell that never started gets its own answer, apart from a command that ran and failed.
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
        // Unlike the handlers below, this one does not ask for the tab's own page, so the window
        // must be tested here.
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
        // The order matters: an unexpired page implies a window, so expired() has to be tested
        // before command.window is dereferenced. An incomplete command gets no answer, while a
        // wrong folder gets one.
        if (!args || page.expired() || !isPhotoSortTab(*command.window))
            return;
        auto reply = answerTo(page, "culvaneApplied");
        auto folder = checkedFolder(command.url, command.window->sourcePaths);
        if (!folder)
            return reply(kNotShownFolder);
        setFolder(*args, *folder);
        EngineRunner::runCulvane(std::move(*args), reply);
    });
    ReviewVerbs::install("culvanecollect", [](const ReviewCommand& command) {
        auto args = collectArguments(command.url);
        auto page = sender(command);
        if (!args || page.expired() || !isPhotoSortTab(*command.window))
            return;
        auto reply = answerTo(page, "culvaneCollected");
        auto folder = checkedFolder(command.url, command.window->sourcePaths);
        if (!folder)
            return reply(kNotShownFolder);
        setFolder(*args, *folder);
        // Must be read before args is moved into the run. Copying into an album ends with the
        // script's own answer.
        if (args->front() != "collectremove")
            return EngineRunner::runCulvane(std::move(*args), reply);
        // The script names the copies it made that still match its record;
        // they go to the Trash here, checked once more just before.
        const fs::path album = *folder / kAlbums / item(command.url, "album");
        auto workspace = reviewWCHost().workspace;
        EngineRunner::runCulvane(
            std::move(*args), [reply, album, workspace](const std::string &answer) {
                auto named = nlohmann::json::parse(answer, nullptr, false);
                // Without "copies" there is nothing to move, so the script's answer, such as an
                // error, goes to the page unchanged.
                if (!named.is_object() || !named.contains("copies"))
                    return reply(answer);
                // trashCopies blocks on file calls, so it leaves the calling thread; only the
                // reply goes back to the main queue.
                platform::Dispatch::global(platform::QoS::UserInitiated)
                    ->async([reply, album, workspace, named] {
                        const std::string result = platform::scriptValue(
                            trashCopies(album, named, [workspace](const std::string &path) {
                                return workspace && workspace->trash(path);
                            }));
                        platform::Dispatch::main()->async([reply, result] { reply(result); });
                    });
            });
    });
    ReviewVerbs::install("culvanebake", [](const ReviewCommand& command) {
        auto weak = sender(command);
        auto page = weak.lock();
        if (!page || !isPhotoSortTab(*command.window))
            return;
        // The job holds the page strongly, so it stays alive until the bake has ended and the
        // answer is delivered.
        platform::Dispatch::global(platform::QoS::UserInitiated)->async([page] {
            std::string answer = bake(personalSettings());
            platform::Dispatch::main()->async([page, answer] { answerTo(page, "culvaneBaked")(answer); });
        });
    });
}

} // namespace PhotoSortCommands
