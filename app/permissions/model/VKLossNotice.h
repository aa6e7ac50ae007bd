#pragma once
// The permission-loss notice. When a quiet launch finds that permissions the
// person had granted now read off, the application's loss mark comes on at
// once and one desktop notification is posted per loss episode; a click on
// it opens the wizard. When a lost permission reads on again the episode
// ends, the mark clears and the notification is withdrawn.
//
// The episode ("VKPermissionWizard.lossSurfaced.<slug>" in vkStore, a sorted
// array of ids) survives restarts, so a loss is notified once across
// launches. The notification itself goes through the installed poster (the
// GTK one in screens/ui); the default poster shows nothing. Main thread only,
// except the poster's delivery.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace VKLossNotice {

// The notification's id: a later notice replaces an earlier one.
inline const std::string requestID = "vk-permission-loss";
inline const std::string body = "Click to turn it back on.";

// What the desktop's notifications offer. The default poster has no
// application to post through.
class Poster {
public:
    virtual ~Poster() = default;
    // The application can post at all (it is registered with the desktop).
    virtual bool isBundledApp() = 0;
    // Shows (or replaces) the notification `requestID`; `ids` sorted.
    virtual void deliver(const std::string &title, const std::string &body,
                         const std::vector<std::string> &ids) = 0;
    // Takes the notification `requestID` back.
    virtual void withdraw() = 0;
    // Routes clicks on the notification to handle() unless the application
    // already routes them itself.
    virtual void installClickHandlerIfNone() = 0;
};
void setPoster(std::shared_ptr<Poster> poster);

// Ids the application's mark shows as lost now; starts empty in each process.
const std::set<std::string> &lostIDs();
// Called with the whole of lostIDs every time it changes.
extern std::function<void(const std::set<std::string> &)> onLossMarkChanged;

std::string surfacedKey();
// Ids already notified in the current episode.
std::set<std::string> surfaced();

// Marks `ids` lost (the mark updates on every call) and notifies the ones
// not yet notified in this episode; an empty list does nothing.
void surface(const std::vector<std::string> &ids);
// Ends the episode for `heldIDs` (also when they were never lost in this
// process); clears them from the mark, and withdraws the notification once
// nothing is lost.
void clear(const std::vector<std::string> &heldIDs);

// The outstanding ids that count as a loss, in their order: held last run,
// or, after the application's identity changed, every required one.
std::vector<std::string> quietLossIDs(const std::vector<std::string> &outstanding,
                                      const std::set<std::string> &optional,
                                      const std::set<std::string> &priorGranted,
                                      bool identityChanged);
// lost − surfaced, and surfaced − held.
std::set<std::string> toNotify(const std::set<std::string> &lost,
                               const std::set<std::string> &surfaced);
std::set<std::string> afterRecovery(const std::set<std::string> &surfaced,
                                    const std::set<std::string> &held);

// Posts through the poster when the application is bundled.
void post(const std::string &title, const std::string &body, const std::vector<std::string> &ids);
void installClickHandlerIfNone();
// A click on a notification with id `notificationID`: false for any other
// notification; for ours the wizard is presented with focus on the next turn
// of the main queue.
bool handle(const std::string &notificationID);

// Tests: the mark emptied, no callback, the default poster.
void resetForTesting();

} // namespace VKLossNotice
