#pragma once
// The application's side of an incoming share link: one fetch per share at a
// time, the "share-open" notices that replace each other, the downloaded copy
// opened in a reader tab, the application brought forward only when the
// download was quick, and the offer to remove the copy again.
//
// Main thread only; what reaches the desktop goes through `Services`. Held
// by a shared pointer: the fetch and the notice hold it weakly.
#include "app/accounts/share/QmrShareOpen.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class OpenDestinations;
class OpenRoutesHost;
class ReviewWC;

class ShareOpener : public std::enable_shared_from_this<ShareOpener> {
public:
    struct Services {
        // Downloads and stores; answers on the main queue. Default: QmrShareOpen::fetch.
        std::function<void(const QmrShareOpen::Request &,
                           std::function<void(QmrShareOpen::Outcome)>)>
            fetch;
        // Opens the saved PDF as the opening routes open a document; with
        // `comeForward` false, without bringing anything to the front where
        // the tab can join a window already open.
        std::function<void(const std::string &path, bool comeForward)> openInReader;
        // Brings the application in front of the person's current one.
        std::function<void()> bringForward;
        // Closes every tab showing exactly this document.
        std::function<void(const std::string &path)> closeTabsShowing;
        // Moves the file to the desktop's Trash; true when it went. Runs off the main queue.
        std::function<bool(const std::string &path)> trash;
        // Usage counting. Default: the usage counter.
        std::function<void(const std::string &event)> record;
        // Whether `path` is a downloaded share. Default: QmrShareOpen::isSharedCopy.
        std::function<bool(const std::string &path)> isSharedCopy;
    };

    // How long a download may take and still bring the application forward.
    static constexpr double kBringForwardSeconds = 15;
    static constexpr const char *kNoticeId = "share-open";

    explicit ShareOpener(Services services);

    // The services over the review windows: the copy opens through the
    // opening routes, the tabs showing it close among `windows`, and it goes
    // to the Trash through the review windows' workspace. The host, the
    // destinations and the windows outlive the opener.
    static Services reviewServices(OpenRoutesHost &host, OpenDestinations &destinations,
                                   const std::vector<std::shared_ptr<ReviewWC>> &windows,
                                   std::function<void()> bringForward);

    // Fetches and opens a share; a share already being fetched is ignored.
    void openShare(const QmrShareOpen::Request &request);
    // The "Opened from a web link" notice with Remove and OK.
    void announceWebOpen(const std::string &path, const QmrShareOpen::Request &request);
    // Closes the copy's tabs and moves it to the Trash; a path outside
    // "Shared with me" is left alone.
    void removeSharedCopy(const std::string &path);

    // The file's name without its extension, and without " (<id>)" at its end.
    static std::string displayName(const std::string &path, const std::string &id);

private:
    Services services_;
};
