/*
 * Moves documents between the file manager, this program and the desktop's other applications.
 * Incoming paths pass through withFinderReadAccess(), which checks them on a global queue, returns
 * to the main queue, asks for the unreadable ones in a chooser and hands the usable list to the
 * engine run. Outgoing spreadsheets go to the application found for their type, and fall back to
 * the office view, then to a note and the file manager. Continuations carry a copy of the object:
 * the services are copied with it, but the host and destinations are references and must still
 * exist when a continuation runs.
 */
#include "app/menus/opening/Handoffs.h"

#include "app/menus/opening/OpeningRoutes.h"
#include "app/notices/QuillmarNotice.h"
#include "app/permissions/model/QmrFinderRequest.h"
#include "app/support/ProcessValues.h"
#include "app/support/QmrTestLaunch.h"
#include "app/support/Stats.h"
#include "platform/DefaultApps.h"
#include "platform/Dispatch.h"
#include "platform/FilePanels.h"
#include "platform/ScriptValue.h"
#include "platform/SystemLog.h"
#include "platform/url/UrlComponents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
namespace Dispatch = platform::Dispatch;

namespace {

std::string documentName(const std::string& path) {
    // A path ending in a slash has an empty file name, so "/a/b/" is shown whole.
    std::string name = fs::path(path).filename().string();
    return name.empty() ? path : name;
}

std::string quoted(const std::string& path) { return "\u201C" + documentName(path) + "\u201D"; }

VKNoticeContent card(std::string title, std::string body, VKNoticeTone tone, std::string id) {
    VKNoticeContent c;
    c.title = std::move(title);
    c.body = std::move(body);
    c.tone = tone;
    c.id = std::move(id);
    return c;
}

// In a test launch, QMR_TEST_NO_SHEET_APP makes every spreadsheet one that no
// application opens.
bool noSheetAppForTests() {
    const char* value = std::getenv("QMR_TEST_NO_SHEET_APP");
    // An unset or empty variable leaves the normal lookup in place, and so does a set one outside
    // a test launch.
    return value && *value && qmrTestLaunch();
}

} // namespace

Handoffs::Handoffs(OpenRoutesHost& host, OpenDestinations& destinations, HandoffServices services)
    : host_(host), destinations_(destinations), services_(std::move(services)) {
    // These three services are called without a check, so they need a default. The others may stay
    // unset and are tested before use.
    if (!services_.canRead) services_.canRead = finderCanRead;
    if (!services_.record) services_.record = [](const std::string& id) { Stats::record(id); };
    if (!services_.postNotice)
        services_.postNotice = [](VKNoticeContent c) { QuillmarNotice::show(c.title, c.body, c.tone, c.id); };
}

bool Handoffs::handleFinderExtensionURL(const std::string& url) {
    auto request = QmrFinderRequest::parse(url);
    if (!request) return false;
    const auto carried = static_cast<int64_t>(request->paths.size());
    // With 50 items declared and 20 carried, the notice reads "Opened the first 20 of 50 items";
    // equal counts give no notice.
    if (request->declaredCount && *request->declaredCount > carried)
        services_.postNotice(card("Opened the first " + std::to_string(carried) + " of " +
                                      std::to_string(*request->declaredCount) + " items",
                                  "That selection is larger than one file manager request can carry. Open "
                                  "the rest in a second batch, or open the folder itself.",
                                  VKNoticeTone::caution, "finder"));
    // A share takes the first path and ignores the rest.
    if (request->action == QmrFinderRequest::kShare) finderShare(request->paths.front());
    else finderOpen(request->paths);
    // True means the link was understood and its work begun. The read check has not finished yet,
    // so the answer does not promise that a document opens.
    return true;
}

void Handoffs::finderOpen(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    Handoffs self = *this;
    withFinderReadAccess(paths, [self](std::vector<std::string> usable) mutable {
        // Nothing usable ends here without a further message, since withFinderReadAccess() has
        // already named the paths that were missed.
        if (usable.empty()) return;
        OpeningRoutes(self.host_, self.destinations_).runEngine(usable, std::nullopt);
        if (self.services_.activate) self.services_.activate();
    });
}

void Handoffs::finderShare(const std::string& path) {
    Handoffs self = *this;
    // The lambda is mutable because shareReadable() is not const and is called on the captured
    // copy.
    withFinderReadAccess({path}, [self](std::vector<std::string> usable) mutable {
        if (!usable.empty()) self.shareReadable(usable.front());
    });
}

void Handoffs::shareReadable(const std::string& path) {
    OpeningRoutes(host_, destinations_).runEngine({path}, std::nullopt);
    if (services_.activate) services_.activate();
    // The document opens in a reader tab; once that tab is in front, its page
    // shares it. Twelve looks at most: 0.8 s after the start, then every 0.5 s.
    auto share = services_.shareKeyReader;
    if (!share) return;
    // The function refers to itself weakly, and the pending timer holds the strong reference. A
    // strong reference to itself would form a cycle and never be freed.
    auto attempt = std::make_shared<std::function<void(int)>>();
    *attempt = [share, weakAttempt = std::weak_ptr<std::function<void(int)>>(attempt)](int count) {
        // The count runs from 0 to 11, which makes twelve calls. If none succeeds, the last comes
        // about 0.8 + 11 × 0.5 = 6.3 seconds after the start.
        if (share() || count + 1 > 11) return;
        if (auto again = weakAttempt.lock())
            Dispatch::asyncAfter(Dispatch::main(), std::chrono::milliseconds(500),
                                 [again, count] { (*again)(count + 1); });
    };
    Dispatch::asyncAfter(Dispatch::main(), std::chrono::milliseconds(800), [attempt] { (*attempt)(0); });
}

bool Handoffs::finderCanRead(const std::string& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    // A failed status call is answered like a missing path, so neither brings up the chooser.
    if (ec || !fs::exists(status)) return true;
    if (fs::is_directory(status)) {
        // Constructing the iterator already opens the folder, so a refusal shows in ec without
        // listing anything.
        fs::directory_iterator it(path, ec);
        return !ec;
    }
    // Pipes, sockets and devices are not opened for a trial read, which could wait or consume
    // data.
    if (!fs::is_regular_file(status)) return true;
    // Opened without waiting, and asked again what it is: a file swapped for
    // a named pipe after the look above must not hold the caller.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat opened {};
    // Asks the open descriptor, not the path, so the answer describes the very file that the read
    // below would use.
    bool readable = ::fstat(fd, &opened) == 0;
    if (readable && S_ISREG(opened.st_mode)) {
        char byte;
        // An empty file returns 0 bytes and counts as readable; only -1 means the read failed.
        readable = ::read(fd, &byte, 1) >= 0;
    }
    ::close(fd);
    return readable;
}

void Handoffs::withFinderReadAccess(const std::vector<std::string>& paths,
                                    std::function<void(std::vector<std::string>)> then) {
    Handoffs self = *this;
    Dispatch::global(platform::QoS::UserInitiated)->async([self, paths, then]() mutable {
        std::vector<std::string> readable, unreadable;
        // Runs off the main queue, so a replacement for canRead must not rely on main-thread
        // state. Both lists keep the order of the input.
        for (const auto& p : paths) (self.services_.canRead(p) ? readable : unreadable).push_back(p);
        Dispatch::main()->async([self, paths, readable, unreadable, then]() mutable {
            if (unreadable.empty()) {
                // With nothing unreadable, including an empty input, the original list goes on and
                // no chooser appears.
                then(paths);
                return;
            }
            self.services_.record("finder.access_ask");
            platform::SystemLog::write("[qmr] finder open: " + std::to_string(unreadable.size()) + " of " +
                                       std::to_string(paths.size()) +
                                       " path(s) unreadable without the person's OK");
            auto notify = self.services_.postNotice;
            self.askToOpen(unreadable, [readable, unreadable, then, notify](std::vector<std::string> picked) {
                std::vector<std::string> usable = readable;
                // Picked paths go to the end, so a, b, c with b unreadable and then picked becomes
                // a, c, b.
                usable.insert(usable.end(), picked.begin(), picked.end());
                std::string missed;
                // A path counts as picked when the chooser returns exactly the same string. If b
                // and c were asked for and c alone came back, the notice names b.
                for (const auto& p : unreadable)
                    if (std::find(picked.begin(), picked.end(), p) == picked.end())
                        missed += (missed.empty() ? "" : ", ") + quoted(p);
                if (!missed.empty())
                    notify(card("Some items were not opened",
                                kBrand.name + " could not read " + missed +
                                    ". Choose them in the file chooser to open them. Nothing was changed.",
                                VKNoticeTone::caution, "finder-access"));
                // Called even when the list is empty, so each continuation has to test for that
                // itself.
                then(std::move(usable));
            });
        });
    });
}

void Handoffs::askToOpen(const std::vector<std::string>& unreadable,
                         std::function<void(std::vector<std::string>)> then) {
    // Without a chooser the answer is an empty pick, and the caller then reports every unreadable
    // path as missed.
    if (!services_.filePanels) {
        then({});
        return;
    }
    platform::OpenPanelRequest request;
    // The list must not be empty, because front() is used here and for the start folder;
    // withFinderReadAccess() calls this only with at least one path.
    request.title = unreadable.size() == 1
                        ? "To open " + quoted(unreadable.front()) + ", select it here and click Open."
                        : "To open these " + std::to_string(unreadable.size()) +
                              " items, select them here and click Open.";
    request.prompt = "Open";
    // The desktop's chooser picks files or folders, not both: folders when any is one.
    request.chooseFolders = std::any_of(unreadable.begin(), unreadable.end(), [](const std::string& p) {
        std::error_code ec;
        return fs::is_directory(p, ec);
    });
    request.multiple = unreadable.size() > 1;
    request.startFolder = fs::path(unreadable.front()).parent_path().string();
    if (services_.activate) services_.activate();
    auto record = services_.record;
    services_.filePanels->open(request, 0, [record, then](std::vector<std::string> picked) {
        if (!picked.empty()) record("finder.access_granted");
        then(std::move(picked));
    });
}

void Handoffs::openInDefaultApp(const std::string& path) {
    // Recorded before an application is looked up, so the document is listed whether or not the
    // launch succeeds.
    destinations_.recordRecent({path});
    std::optional<platform::DefaultApps::App> app;
    if (!noSheetAppForTests() && services_.defaultApps) {
        const std::string type = services_.defaultApps->contentTypeFor(path);
        app = services_.defaultApps->defaultAppFor(type);
        // With no default set, the first application listed for the type is used.
        if (!app) {
            auto all = services_.defaultApps->appsFor(type);
            if (!all.empty()) app = all.front();
        }
    }
    const bool ours = app && platform::isThisApplication(app->id);
    // When no application was found, ours is false, which selects the "no app" wording in
    // noApplication().
    if (!app || ours) {
        noApplication(path, ours);
        return;
    }
    Handoffs self = *this;
    const std::string name = app->name;
    // The launch reports back later, and an empty error means the application started. The note
    // waits for that, so it never announces a hand-off that failed.
    services_.defaultApps->launch(app->id, {path}, [self, path, name](std::optional<std::string> error) mutable {
        if (!error) {
            self.noteHandoff(documentName(path) + " opened in " + name + ". " + kBrand.name +
                             " reads documents; spreadsheets open in your spreadsheet app.");
            return;
        }
        // Not claimed as handed over when the application never started.
        platform::SystemLog::write("[qmr] hand-off: " + name + " could not be started for " + documentName(path) +
                                   ": " + *error);
        self.noApplication(path, false);
    });
}

void Handoffs::noApplication(const std::string& path, bool ours) {
    const std::string why = ours ? kBrand.name + " is the default app for it" : "no spreadsheet app on this computer";
    // A workbook shown in the office view needs neither the note nor the file manager.
    if (destinations_.openOfficeView(path, why)) return;
    noteHandoff(ours ? documentName(path) + " opens in " + kBrand.name + ", but " + kBrand.name +
                           " doesn't read spreadsheets. Pick another app for it in the file manager, or set "
                           "one as the default there."
                     : "No app on this computer opens " + documentName(path) +
                           ". Install a spreadsheet app, or pick one in the file manager.");
    // Until the open-with list lands, the file manager is where another app is picked.
    if (services_.reveal) services_.reveal(path);
}

void Handoffs::noteHandoff(const std::string& note) {
    auto key = OpeningRoutes(host_, destinations_).keyReview();
    if (key && key->hasContent()) {
        // The note becomes part of a script and may contain a document name with quotes or
        // backslashes, so it is converted to a script value before being joined in.
        const std::string text = platform::scriptValue(note);
        key->evaluate("if(window.qmrToast){qmrToast(" + text + ")}else if(window.__qmrToast){__qmrToast(" + text +
                      ")}");
        return;
    }
    if (!services_.writeWelcomeFile) {
        services_.postNotice(card(note, "", VKNoticeTone::neutral, "handoff"));
        return;
    }
    const std::string url = platform::fileURLForPath(services_.writeWelcomeFile(note));
    // A key tab without content is reused for the welcome page; a new tab is made only when there
    // is no key tab.
    if (key) {
        key->loadPage(url, std::nullopt);
        key->makeKeyAndOrderFront();
    } else if (auto tab = host_.makeTab(url)) {
        tab->makeKeyAndOrderFront();
    }
}

void Handoffs::openWebTab(const std::string& path) {
    // Looked up before the new tab is made, so it is the window that was key until then.
    auto key = OpeningRoutes(host_, destinations_).keyReview();
    auto tab = host_.makeWebTab(platform::fileURLForPath(path));
    if (!tab) {
        services_.postNotice(card("That page could not be opened",
                                  quoted(path) + " could not be shown in a web tab. Nothing was changed.",
                                  VKNoticeTone::negative, "open-failed"));
        return;
    }
    // noteHandoff() loads its welcome page over a key tab that has no content, so the flag marks
    // this one as occupied.
    tab->setHasContent(true);
    tab->setTitle(documentName(path));
    // A key tab whose window id is 0 or equals the new tab's is skipped, so a window is never
    // tabbed into itself.
    if (OpeningRoutes::openInTabs() && key && key->windowId() != 0 && key->windowId() != tab->windowId())
        key->addTabbedWindowAbove(*tab);
}
