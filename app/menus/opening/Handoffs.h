#pragma once
// Hand-offs: documents that come from the file manager (its request link,
// "qeliz://finder", carrying "open" or "share"), and spreadsheets that go
// out to the application the desktop opens them with.
//
// From the file manager: paths this program cannot read yet are found off
// the main thread and offered in a file chooser, which grants what is picked;
// the rest open as any opened files do. A "share" opens its first document
// and says that sharing online is not available: nothing is uploaded.
//
// To other applications: the desktop's application for the file's type gets
// the file and the person a short note. When that application is this one,
// or there is none, a workbook the office view reads is shown there; anything
// else gets a note and is shown in the file manager so the person can pick an
// application.
//
// Main thread only; the read check runs on a global queue. The host and the
// destinations outlive every continuation (the shell keeps both for the life
// of the process).
#include "app/menus/opening/OpenDestinations.h"
#include "app/menus/opening/OpenRoutesHost.h"
#include "app/notices/VKNoticeContent.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class DefaultApps;
class FilePanels;
} // namespace platform

struct HandoffServices {
    std::shared_ptr<platform::DefaultApps> defaultApps;
    std::shared_ptr<platform::FilePanels> filePanels;
    // Writes a welcome page carrying the note and answers its path.
    std::function<std::string(const std::string& note)> writeWelcomeFile;
    // Shows a file in the file manager.
    std::function<void(const std::string& path)> reveal;
    // Brings the application forward.
    std::function<void()> activate;
    // Whether a path can be read now; runs off the main queue. Default: finderCanRead.
    std::function<bool(const std::string& path)> canRead;
    // Usage counting and notices; default: the usage counter and the notice window.
    std::function<void(const std::string& id)> record;
    std::function<void(VKNoticeContent)> postNotice;
    // Shares the key review window's document online when that window is a
    // reader, and answers whether it was one. Unset: nothing is shared.
    std::function<bool()> shareKeyReader;
};

class Handoffs {
public:
    Handoffs(OpenRoutesHost& host, OpenDestinations& destinations, HandoffServices services);

    // A file-manager request link. A link that is not one does nothing.
    // When the selection was larger than the link carries, a notice says how
    // much of it opens. Answers whether something is being opened.
    bool handleFinderExtensionURL(const std::string& url);

    // Opens paths handed over from the file manager (nothing for none).
    void finderOpen(const std::vector<std::string>& paths);
    // Opens one path handed over for sharing and says sharing is not available.
    void finderShare(const std::string& path);

    // Calls `then` on the main queue with the usable paths: those readable
    // now, in their order, then those the person picked in the grant panel.
    // Paths still unreadable after the panel are named in a notice.
    void withFinderReadAccess(const std::vector<std::string>& paths,
                              std::function<void(std::vector<std::string>)> then);
    // Whether this program can read the path now. A missing path counts as
    // readable (the open reports it). Blocks on slow file systems: never on
    // the main queue.
    static bool finderCanRead(const std::string& path);

    // A spreadsheet of the hand-off set: to its application, else the
    // office view, else a note and the file manager.
    void openInDefaultApp(const std::string& path);
    // The note in the key document tab, or in a welcome page.
    void noteHandoff(const std::string& note);

    // An HTML file in a web tab of its own (no recent item, no reader
    // state), tabbed into the key document window unless "open_in" says
    // "window". A notice when no tab can be made.
    void openWebTab(const std::string& path);

private:
    void askToOpen(const std::vector<std::string>& unreadable,
                   std::function<void(std::vector<std::string>)> then);
    void shareReadable(const std::string& path);
    void noApplication(const std::string& path, bool ours);

    OpenRoutesHost& host_;
    OpenDestinations& destinations_;
    HandoffServices services_;
};
