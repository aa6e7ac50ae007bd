/*
 * Takes a share link from request to open document and, if asked, to the Trash. openShare fetches
 * the file, opens it through the services and posts a notice whose Remove button leads to
 * removeSharedCopy. That closes the tabs, moves the file on a background queue and reports back on
 * the main queue. The notices share one id, so each stage replaces the last, and the set of
 * running fetches belongs to QmrShareOpen, not to one opener.
 */
#include "app/shell/ShareOpener.h"

#include "app/menus/opening/OpeningRoutes.h"
#include "app/notices/QuillmarNotice.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/Stats.h"
#include "platform/Dispatch.h"
#include "platform/SystemLog.h"
#include "platform/Workspace.h"
#include "platform/window/ActivationHooks.h"

#include <algorithm>
#include <filesystem>

// These three are called without a test later, so they must be filled here. The other services may
// stay empty and are tested before use.
ShareOpener::ShareOpener(Services services) : services_(std::move(services)) {
    if (!services_.fetch)
        services_.fetch = &QmrShareOpen::fetch;
    if (!services_.record)
        services_.record = [](const std::string &event) { Stats::record(event); };
    if (!services_.isSharedCopy)
        services_.isSharedCopy = &QmrShareOpen::isSharedCopy;
}

ShareOpener::Services ShareOpener::reviewServices(OpenRoutesHost &host,
                                                  OpenDestinations &destinations,
                                                  const std::vector<std::shared_ptr<ReviewWC>> &windows,
                                                  std::function<void()> bringForward) {
    Services share;
    share.openInReader = [&host, &destinations, &windows](const std::string &path, bool comeForward) {
        // Quietly only where the tab joins a window already open: a new
        // window has to be shown, and showing it is what brings it forward.
        const bool joinsAWindow =
            OpeningRoutes::openInTabs() &&
            std::any_of(windows.begin(), windows.end(), [](const std::shared_ptr<ReviewWC> &wc) {
                return wc && wc->window();
            });
        if (comeForward || !joinsAWindow) {
            OpeningRoutes(host, destinations).runEngine({path}, std::nullopt);
            return;
        }
        // Lasts until the lambda returns, so it covers the whole runEngine call.
        platform::activation::QuietScope quiet;
        OpeningRoutes(host, destinations).runEngine({path}, std::nullopt);
    };
    share.bringForward = std::move(bringForward);
    share.closeTabsShowing = [&windows](const std::string &path) {
        // The whole list must match: a tab showing this file together with a second one stays
        // open.
        const std::vector<std::string> only{path};
        // Walks a copy, because closing a window may change the list, and the copied pointers keep
        // each controller alive meanwhile.
        for (const auto &wc : std::vector<std::shared_ptr<ReviewWC>>(windows))
            if (wc && wc->sourcePaths == only && wc->window())
                wc->window()->performClose();
    };
    // The workspace is captured when the services are built, so it has to be set on the review
    // host before that.
    share.trash = [workspace = reviewWCHost().workspace](const std::string &path) {
        return workspace && workspace->trash(path);
    };
    return share;
}

void ShareOpener::openShare(const QmrShareOpen::Request &request) {
    auto &inFlight = QmrShareOpen::inFlight();
    if (inFlight.count(request.id))
        return;
    // Entered before the fetch starts, so a second click on the same link returns above until the
    // answer arrives.
    inFlight.insert(request.id);
    platform::SystemLog::write("[qmr] share link: fetching " + request.id + " from " +
                               request.host);
    QuillmarNotice::show("Opening the shared document",
                         "Quillmar is bringing it into your library.", VKNoticeTone::neutral,
                         std::string(kNoticeId));
    const platform::MonoTime started = platform::Dispatch::clock().now();
    std::weak_ptr<ShareOpener> weak = weak_from_this();
    services_.fetch(request, [weak, request, started](QmrShareOpen::Outcome outcome) {
        // Comes before every return below, and does not need the opener, so a failed share or a
        // vanished opener does not block a later try.
        QmrShareOpen::inFlight().erase(request.id);
        if (const auto *failure = std::get_if<QmrShareOpen::Failure>(&outcome)) {
            const auto [title, body] = QmrShareOpen::message(*failure);
            platform::SystemLog::write("[qmr] share link " + request.id + " not opened: " + title);
            QuillmarNotice::show(title, body, VKNoticeTone::caution, std::string(kNoticeId));
            return;
        }
        // Failure was ruled out above, so the outcome holds the saved file's path.
        const std::string path = std::get<std::string>(outcome);
        auto self = weak.lock();
        if (!self)
            return;
        Services &services = self->services_;
        services.record("share.open_in_app");
        VKNotice::withdraw(kNoticeId);
        // A slow download leaves the person where they are.
        const bool quick = platform::Dispatch::clock().now() - started <=
                           platform::seconds(kBringForwardSeconds);
        if (services.openInReader)
            services.openInReader(path, quick);
        if (quick && services.bringForward)
            services.bringForward();
        self->announceWebOpen(path, request);
    });
}

// For "Lease (ab12).pdf" and the id "ab12" this gives "Lease". "Lease (2).pdf" with that id keeps
// its "(2)", since only this share's own ending is cut.
std::string ShareOpener::displayName(const std::string &path, const std::string &id) {
    std::string name = std::filesystem::path(path).stem().string();
    const std::string ending = " (" + id + ")";
    if (name.size() >= ending.size() &&
        name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
        name.erase(name.size() - ending.size());
    return name;
}

void ShareOpener::announceWebOpen(const std::string &path, const QmrShareOpen::Request &request) {
    const std::string body =
        "\u201c" + displayName(path, request.id) + "\u201d from " + request.host;
    // The callback holds the opener weakly, so a notice left standing does not keep it alive. Only
    // "remove" leads to an action here.
    QuillmarNotice::show("Opened from a web link", body, VKNoticeTone::neutral, kNoticeId,
                         {VKNoticeAction("remove", "Remove"), VKNoticeAction("ok", "OK", true)},
                         [weak = weak_from_this(), path](const std::string &action) {
                             auto self = weak.lock();
                             if (self && action == "remove")
                                 self->removeSharedCopy(path);
                         });
}

void ShareOpener::removeSharedCopy(const std::string &path) {
    // Checked before anything is counted, closed or moved, so a path that is no shared copy has no
    // effect at all.
    if (!services_.isSharedCopy(path))
        return;
    services_.record("share.open_removed");
    if (services_.closeTabsShowing)
        services_.closeTabsShowing(path);
    // Copied out so that the background work does not touch the opener and can finish after it is
    // gone.
    auto trash = services_.trash;
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([trash, path] {
        // Without a trash service this is false, and the person is told the file was not removed.
        const bool moved = trash && trash(path);
        platform::Dispatch::main()->async([moved] {
            if (moved)
                QuillmarNotice::show("Removed", "The shared document is in the Trash.",
                                     VKNoticeTone::neutral, std::string(kNoticeId));
            else
                QuillmarNotice::show("Quillmar could not remove it",
                                     "It is still in Shared with me.", VKNoticeTone::negative,
                                     std::string(kNoticeId));
        });
    });
}
