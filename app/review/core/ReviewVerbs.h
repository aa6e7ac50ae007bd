#pragma once
// The verbs of review-window commands: every page of a review tab sends its
// commands as a navigation to "qeliz://<verb>?<arguments>". This is the
// complete index of verbs in dispatch order, the query readers every handler
// uses, and the registry through which each subsystem installs the handlers of
// its verbs. A verb whose handler is not installed yet answers the page that
// it is not available yet (and does nothing else).
//
// Main thread only: handlers run inside the navigation-policy callback.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ReviewWC;
namespace platform {
class WebView;
}

// One command as a handler receives it.
struct ReviewCommand {
    std::string url;                    // the whole command URL
    std::string verb;                   // its host
    ReviewWC* window = nullptr;         // the tab that received it
    platform::WebView* page = nullptr;  // the web view that navigated: replies go here
    // The same web view, held weakly, for a handler that answers later; empty
    // when the sender did not give it.
    std::weak_ptr<platform::WebView> pageRef;
};

using ReviewVerbHandler = std::function<void(const ReviewCommand&)>;

namespace ReviewVerbs {

// One entry of the index: the verbs that share a handler ("sort" and "cull")
// and the group that tells them (5.202 ... 5.208 as 202 ... 208).
struct Entry {
    std::vector<std::string> names;
    int group = 0;
};

// The whole index, in dispatch order.
const std::vector<Entry>& index();

// The first entry with a name equal to the verb (exact text); none for an
// unknown verb.
const Entry* find(std::string_view verb);

// Installs the handler of an entry (by any of its names; replacing an earlier
// one). Answers false for a verb that is not in the index.
bool install(const std::string& verb, ReviewVerbHandler handler);
// Whether the entry of the verb has a handler.
bool isInstalled(std::string_view verb);
// Removes every installed handler (tests).
void resetForTests();

// Runs the verb's handler; a known verb without a handler goes to
// `notInstalled` (the router tells the page it is not available yet); an
// unknown verb does nothing at all. Answers whether the verb is in the index.
bool dispatch(const ReviewCommand& command, const ReviewVerbHandler& notInstalled);

// Called after every dispatch of a verb of the index, handled or not (tests
// wait on it; the application sets none).
void setDispatchObserver(ReviewVerbHandler observer);

// What the page is told for a verb whose handler is not installed yet.
extern const char* const kNotAvailableYet;

// A verb whose service belongs to a part of the application not built yet,
// and that part. Such a verb has no handler: the page hears kNotAvailableYet.
struct LaterVerb {
    std::string verb;
    std::string owner;
};
// Every verb left without a handler on purpose. Any other verb of the index
// has one once the application has started.
const std::vector<LaterVerb>& notAvailableVerbs();

} // namespace ReviewVerbs

// The path argument: the first "path" item when it has a value, else the
// first "p" item's value (which may be absent). An empty value is an empty
// text, not absence.
std::optional<std::string> qpath(std::string_view url);
// The path-list argument: "paths" holding a JSON array of strings; anything
// else (missing, not JSON, an object, an array holding a non-string) gives an
// empty list.
std::vector<std::string> qpaths(std::string_view url);
