// What pages ask of the browser: their dialogs, new windows, file inputs and
// downloads, answered natively. No page can make a second web view, read a
// file it was not given, or write outside the download folder.
#include "app/notices/QMMenuKit.h"
#include "app/review/core/PageDownloads.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ReaderLog.h"
#include "platform/FilePanels.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace fs = std::filesystem;

namespace {

// A question that starts with one of these asks yes or no: its button is "OK".
const std::set<std::string>& questionWords() {
    // Matched with capitals as written, against the first word of the title's last sentence.
    static const std::set<std::string> words = {
        "Is",    "Are",   "Am",    "Was",   "Were", "Do",   "Does", "Did",  "Should", "Can", "Could",
        "Would", "Will",  "Shall", "May",   "Might", "Must", "Have", "Has", "Had",    "OK",  "Ok"};
    return words;
}

// A confirm button with one of these verbs is shown as destructive. They are compared with the
// result of jsDialogVerb, so spelling and capital must agree with it.
const std::set<std::string>& destructiveVerbs() {
    static const std::set<std::string> verbs = {"Revoke", "Delete", "Remove", "Discard", "Erase", "Replace"};
    return verbs;
}

std::string trimmed(const std::string& text, const char* set) {
    size_t first = text.find_first_not_of(set);
    if (first == std::string::npos) return {};
    // Since first was found, a last character outside the set exists too, and the length is at
    // least one: " a " gives first 1, last 1, length 1.
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}
constexpr const char* kSpace = " \t";
constexpr const char* kSpaceAndBreaks = " \t\r\n\v\f";

// Downloads still running, by id: their paths are taken though not yet on disk.
std::map<std::uint64_t, fs::path>& running() {
    // One map for all windows, because the download callbacks are not tied to a window.
    // downloadDestination adds an entry and downloadEnded removes it.
    static std::map<std::uint64_t, fs::path> downloads;
    return downloads;
}

} // namespace

std::pair<std::string, std::string> ReviewWC::splitDialogText(const std::string& text) {
    // Trimmed before the split, so a leading line break cannot leave the title empty. "Delete
    // it?", a blank line and "This is final." give the title "Delete it?" and the message "This is
    // final.", the breaks between them being trimmed away.
    std::string whole = trimmed(text, kSpaceAndBreaks);
    size_t brk = whole.find_first_of("\r\n");
    if (brk == std::string::npos) return {whole, ""};
    return {trimmed(whole.substr(0, brk), kSpace), trimmed(whole.substr(brk), kSpaceAndBreaks)};
}

std::string ReviewWC::jsDialogVerb(const std::string& title) {
    if (title.empty() || title.back() != '?') return "OK";
    // Only the last sentence names the action: "3 files selected. Delete them?" is cut after the
    // full stop, and its first word "Delete" becomes the button.
    size_t cut = title.find_last_of(".!");
    std::string sentence = trimmed(cut == std::string::npos ? title : title.substr(cut + 1), kSpaceAndBreaks);
    std::string word = sentence.substr(0, sentence.find(' '));
    bool letters = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c));
    });
    // Falls back to "OK" unless the word is all letters, starts with a capital and is no question
    // word. "Remove?" gives "OK" because the question mark sticks to the word, and so does "Is
    // this right?".
    if (!letters || !std::isupper(static_cast<unsigned char>(word[0])) || questionWords().count(word)) return "OK";
    return word;
}

void ReviewWC::attachPageHandlers() {
    if (!web) return;
    // The window holds the web view and the web view holds these handlers, so a strong reference
    // would keep both alive for good. The window must already be owned by a shared_ptr here;
    // otherwise the weak reference is empty and the dialog, window and file handlers act as if the
    // window were gone.
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    web->setScriptDialogHandler([weak](const platform::ScriptDialog& dialog) {
        auto self = weak.lock();
        return self ? self->runPageDialog(dialog) : platform::ScriptDialogAnswer{};
    });
    web->setNewWindowHandler([weak](const platform::NavigationAction& action) {
        if (auto self = weak.lock()) self->pageAskedForWindow(action);
    });
    web->setFileChooserHandler([weak](const platform::FileChooserRequest& request, platform::FileChooserReply reply) {
        auto self = weak.lock();
        // The request is answered on this path too, so the page's file input is not left waiting
        // for a window that has closed.
        if (self) self->runPageOpenPanel(request, std::move(reply));
        else reply(std::nullopt);
    });
    // A response the web view cannot display becomes a download, which then goes through the
    // handlers below.
    web->setResponsePolicy([](const platform::NavigationResponse& response) {
        return response.canShowMimeType ? platform::NavigationPolicy::allow : platform::NavigationPolicy::download;
    });
    platform::DownloadHandlers downloads;
    // The download handlers capture no window, so a transfer can still be named, finished and
    // reported after its window closes.
    downloads.decideDestination = &ReviewWC::downloadDestination;
    downloads.finished = [](const platform::DownloadInfo& info, const std::string& path) {
        downloadEnded(info, path, std::nullopt);
    };
    downloads.failed = [](const platform::DownloadInfo& info, const std::string& error) {
        // An empty error text is replaced, so the notice still gives a reason after its colon.
        downloadEnded(info, {}, error.empty() ? std::string("the transfer stopped") : error);
    };
    web->setDownloadHandlers(std::move(downloads));
}

platform::ScriptDialogAnswer ReviewWC::runPageDialog(const platform::ScriptDialog& dialog) {
    auto [title, message] = splitDialogText(dialog.message);
    void* parent = window_ ? reinterpret_cast<void*>(window_->hostWindow()) : nullptr;
    platform::ScriptDialogAnswer answer;
    switch (dialog.kind) {
    case platform::ScriptDialogKind::alert:
        QMMenuKit::notice(title, message, parent);
        break;
    case platform::ScriptDialogKind::confirm: {
        std::string verb = jsDialogVerb(title);
        // The verb serves both as the button's label and as the key that decides whether the
        // button looks destructive.
        answer.confirmed = QMMenuKit::confirm(title, message, verb, "Cancel", destructiveVerbs().count(verb) > 0,
                                              false, parent);
        break;
    }
    case platform::ScriptDialogKind::prompt:
        answer.text = QMMenuKit::prompt(title, message, "OK", "", dialog.defaultText, parent);
        // Confirmed follows whether a text came back at all, so an empty text that was entered
        // still counts as an answer.
        answer.confirmed = answer.text.has_value();
        break;
    }
    return answer;
}

void ReviewWC::pageAskedForWindow(const platform::NavigationAction& action) {
    auto colon = action.url.find(':');
    if (colon == std::string::npos) return;
    std::string scheme = action.url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Other schemes, page commands among them, are dropped without a word: a new-window request
    // does not pass through the command router.
    if (scheme == "http" || scheme == "https") openExternally(action.url);
}

void ReviewWC::runPageOpenPanel(const platform::FileChooserRequest& request, platform::FileChooserReply reply) {
    auto panels = reviewWCHost().filePanels;
    // Each path through this method answers the request once: here without panels, otherwise from
    // the panel's callback.
    if (!panels) return reply(std::nullopt);
    platform::OpenPanelRequest ask;
    ask.prompt = "Choose";
    ask.chooseFolders = request.directories;
    ask.multiple = request.multiple;
    platform::WindowId parent = window_ ? window_->hostWindow() : 0;
    panels->open(ask, parent, [reply = std::move(reply)](std::vector<std::string> paths) {
        // An empty choice is reported as no answer rather than as an empty list of files.
        if (paths.empty()) reply(std::nullopt);
        else reply(std::move(paths));
    });
}

std::optional<std::string> ReviewWC::downloadDestination(const platform::DownloadInfo& info) {
    fs::path folder = platform::Paths::downloadsDir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string name = PageDownloads::safeName(info.suggestedFilename, info.url);
    // The folder's existence decides, not the error code from creating it. No entry is in
    // running() yet, so the failure notice takes its name from the suggested file name.
    if (!fs::is_directory(folder, ec)) {
        downloadEnded(info, {}, "the folder " + folder.string() + " could not be made");
        return std::nullopt;
    }
    // Two downloads of "a.pdf" may run at once while the first is not yet on disk, so a look at
    // the folder alone could give both the same path.
    std::set<fs::path> taken;
    for (const auto& [id, path] : running()) taken.insert(path);
    fs::path path = PageDownloads::freePath(folder, name, taken);
    // Recorded before returning, so the next request already sees this path as taken.
    running()[info.id] = path;
    qmrReaderLog("download: " + info.url + " -> " + path.string());
    return path.string();
}

void ReviewWC::downloadEnded(const platform::DownloadInfo& info, const std::string& path,
                             const std::optional<std::string>& error) {
    fs::path target = path;
    if (auto it = running().find(info.id); it != running().end()) {
        // A failed transfer arrives without a path; the one reserved at the start gives the notice
        // its file name. Removing the entry frees that path for later downloads.
        if (target.empty()) target = it->second;
        running().erase(it);
    }
    std::string name = target.empty() ? PageDownloads::safeName(info.suggestedFilename, info.url)
                                      : target.filename().string();
    const auto& notice = reviewBridgeHost().notice;
    if (error) {
        qmrReaderLog("download failed: " + info.url + ": " + *error);
        if (notice)
            notice("Download failed", "“" + name + "” could not be saved: " + *error +
                                          ". No file that was there before was replaced.");
        return;
    }
    // What a page hands over is data, never a program to run.
    std::error_code ec;
    // symlink_status does not follow a link, so the bits of a file that a link points to are left
    // alone. For a regular file just the execute bits go: 0755 becomes 0644. An error here is
    // ignored and the download still counts as saved.
    if (fs::is_regular_file(fs::symlink_status(target, ec)))
        fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::remove, ec);
    if (notice) notice("Downloaded “" + name + "”", "Saved in " + target.parent_path().string() + ".");
}
