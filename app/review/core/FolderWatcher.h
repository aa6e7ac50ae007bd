#pragma once
// Turns file-system changes below a review window's documents and folders
// into one change call per burst, on the main queue: 90 s after the burst's
// last change, or at once at the first change that comes 300 s or more after
// the burst began, so a folder that never settles is still reported every
// five minutes. A file is watched through the folder that holds it, a path
// that does not exist through its parent. Renames seen whole (both ends in
// the watched folders) are also reported at once, undelayed, as moves. A
// stopped or released watcher never calls back. Main thread only; timing on
// the Dispatch clock.
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/FileWatcher.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FolderWatcher : public std::enable_shared_from_this<FolderWatcher> {
public:
    static constexpr platform::Duration quiet = platform::seconds(90);
    static constexpr platform::Duration longestWait = platform::seconds(300);

    // Starts the event stream over `folders`, calling `fired` on the main
    // queue for each batch of events; the handle is held while watching and
    // released to stop. Null when nothing can be watched.
    using StreamOpener = std::function<std::shared_ptr<void>(
        const std::vector<std::string> &folders, std::function<void()> fired)>;

    using MovesHandler = platform::FileWatcher::MovesHandler;

    // Null when the paths give no folder or the stream cannot be started.
    // `onMoves` hears the moves of the platform's watch (a stream opener set
    // for tests reports changes only).
    static std::shared_ptr<FolderWatcher> create(const std::vector<std::string> &paths,
                                                 std::function<void()> onChange,
                                                 MovesHandler onMoves = {});
    // The folders a list of paths is watched through, sorted, each once.
    static std::vector<std::string> watchedFolders(const std::vector<std::string> &paths);
    // Replaces the platform's recursive watch (tests); empty restores it.
    static void setStreamOpener(StreamOpener opener);
    // Replaces the quiet period before a report (tests that deliver real
    // events to a real window); none restores `quiet`.
    static void setQuietPeriod(std::optional<platform::Duration> period);

    ~FolderWatcher();
    FolderWatcher(const FolderWatcher &) = delete;
    FolderWatcher &operator=(const FolderWatcher &) = delete;

    // Idempotent; cancels a pending report.
    void stop();

private:
    FolderWatcher() = default;
    void fired();

    std::shared_ptr<void> stream;
    std::optional<platform::Timer> debounce;
    std::function<void()> onChange;
    std::optional<platform::MonoTime> pendingSince;
};
