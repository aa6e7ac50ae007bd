#pragma once
// One background run of the hidden share reader: the reader page, in a web
// view that is never put in a window and told by page flags that it runs in
// the background, loads a changed shared PDF and sends it to the file's share
// links; it reports the outcome with "bgSyncDone". The run hands the outcome to
// its completion (once) and takes the web view down. No answer within 120 s:
// the page's state goes to the reader log and the run ends as timed out; so
// does a run whose web content process ends or that cannot start.
//
// The page reads nothing but the engine's pages and the one document: the
// configuration gives no file-page or home-folder access, and the document
// scheme serves only the run's file. Only messages from the main frame count,
// and navigations go nowhere but our own local pages.
//
// Main thread only. The share watch owns the run; the web view reaches it
// only weakly.
#include "app/review/core/QmrWeakMsgProxy.h"
#include "platform/Dispatch.h"
#include "platform/web/WebView.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QmrBgShareRun : public ScriptMessageReceiver,
                      public std::enable_shared_from_this<QmrBgShareRun> {
public:
    // The page's run result (an object; empty when its report was unreadable).
    struct Done {
        nlohmann::json result;
    };
    struct TimedOut {};
    using Outcome = std::variant<Done, TimedOut>;

    static constexpr double limitSeconds = 120;
    static constexpr size_t maxNotes = 40;
    static constexpr int viewWidth = 900;
    static constexpr int viewHeight = 1100;

    // The page flags, the error trap and the diagnosis script.
    static const char *const flagsJS;
    static const char *const errorTrapJS;
    static const char *const diagJS;

    // A run for the normalised path `key`; nothing happens until start().
    static std::shared_ptr<QmrBgShareRun> create(std::string key,
                                                 std::function<void(const Outcome &)> finish);

    // Builds and loads the hidden share reader and arms the 120 s limit. Ends
    // at once as timed out when the application is not up, no reader address
    // can be formed or no web view can be made (the completion may run inside
    // this call).
    void start();

    const std::string &key() const { return key_; }
    // What the run saw, for diagnosis: the action of each message and
    // "nav:scheme://host" for each refused navigation; the first 40.
    const std::vector<std::string> &said() const { return said_; }
    // Whether the hidden reader is up.
    bool live() const { return web_ != nullptr; }

    // The one-line log summary of a run result.
    static std::string summary(const nlohmann::json &result);
    // The reader address as the hidden reader loads it: every "pair" item
    // dropped and "nosync" = "1" (the hidden reader never takes part in library
    // sync). Nothing when the address does not split.
    static std::optional<std::string> backgroundAddress(const std::string &readerAddress);

    // The web view's navigation policy, message handler and process end.
    platform::NavigationPolicy decidePolicyFor(const platform::NavigationAction &action);
    void userContentController(const platform::ScriptMessage &message) override;
    void webContentProcessDidTerminate();

    QmrBgShareRun(std::string key, std::function<void(const Outcome &)> finish);

private:
    void end(const Outcome &outcome);
    void diagnoseThenEnd();
    void note(std::string text);

    std::string key_;
    std::shared_ptr<platform::WebView> web_;
    std::function<void(const Outcome &)> finish_;
    platform::Timer timer_;
    std::vector<std::string> said_;
};
