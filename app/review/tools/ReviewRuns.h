#pragma once
// Review runs and the compare intake as the application wires them: the
// commands that re-run this tab's review ("review", "retry", "adjust",
// "cancel"), the choosers that start new runs ("open", "addfolder", "rank",
// "browse", "versions", "read"), the compare intake ("compare", "comparethis",
// "comparepick", "comparego"), the drops that open files in a tab or fill the intake's
// slots, and the application's services those need. Called once at start-up,
// after the review window host is set.
//
// Main thread only.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ReviewWC;
namespace platform {
class TabWindow;
}

struct ReviewRunsHost {
    // Set when the application delegate is the program's own; without it the
    // steps that need it (counting, recent items, the choosers) are skipped.
    bool appDelegate = false;
    // Counts one use of a usage event. Default: the usage statistics.
    std::function<void(const std::string& event)> record;
    // Records opened paths as recent items (AppDelegate::recordRecent).
    std::function<void(const std::vector<std::string>& paths)> recordRecent;
    // Opens the compare intake tab, slot "a" filled when a path is given.
    std::function<void(const std::optional<std::string>& prefillA)> openCompareIntake;
    // The "Read a Document" chooser, and the folder chooser of a review run
    // in a mode ("rank").
    std::function<void()> pickReaderDoc;
    std::function<void(const std::optional<std::string>& mode)> pick;
    // More folders for the key folder review (AppDelegate::addFoldersToReview).
    std::function<void()> addFoldersToReview;
    // The welcome page as a new tab right after `host` in its tab bar (or a
    // window of its own without one).
    std::function<void(platform::TabWindow* host)> showWelcome;
    // The engine's multi-document diff of draft paths: the drafts described
    // (when `meta`) and the differences of the pairs asked. `done` runs once,
    // on the main queue, with no drafts and no differences on any failure.
    using TimelineDone =
        std::function<void(std::optional<std::string> drafts, std::map<std::string, std::string> diffs)>;
    std::function<void(const std::vector<std::string>& paths,
                       const std::optional<std::vector<std::pair<long long, long long>>>& pairs,
                       bool meta, TimelineDone done)>
        computeTimeline;
};

// The services in use (empty until some are installed, except `record`).
ReviewRunsHost& reviewRunsHost();
void setReviewRunsHost(ReviewRunsHost host);

// The choices of a "review" command, read from every query item in order:
// the last "folders" and the last "types" whose value is neither empty nor
// "null", and `remember` once any "remember" item is exactly "1". A command
// without a readable query gives no choices at all.
struct ReviewChoices {
    std::optional<std::string> folders;
    std::optional<std::string> types;
    bool remember = false;
};
ReviewChoices reviewChoices(std::string_view url);

namespace ReviewRuns {

// Installs the commands and the window host's openHere and compareIntakeDrop.
void install();

} // namespace ReviewRuns
