#pragma once
// What the opening routes need of the application delegate and its review
// windows: the window list, the key and main window's tab, making a new review
// tab, the reader address, the agent flag and the folder Open panel.
//
// The application implements it over `AppDelegate` and `ReviewWC`. The
// defaults stand for a build without review windows: no tabs, and nothing can
// be made, so a document that reaches the reader is only noted in the reader
// log. Main thread only.
#include "app/menus/opening/OpenTab.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class OpenRoutesHost {
public:
    virtual ~OpenRoutesHost() = default;

    // `AppDelegate.windows`: every document, review and tool tab, in opening order.
    virtual std::vector<std::shared_ptr<OpenTab>> windows() const { return {}; }
    // The tab of the application's key window, and of its main window, when
    // that window is a review window; null otherwise.
    virtual std::shared_ptr<OpenTab> keyWindowTab() const { return nullptr; }
    virtual std::shared_ptr<OpenTab> mainWindowTab() const { return nullptr; }
    // `ReviewWC.init(url:)` on a file link (the tab loads it and shows its
    // window), appended to `AppDelegate.windows`. Null when no window can be made.
    virtual std::shared_ptr<OpenTab> makeTab(const std::string& fileURL);
    // The same for a page from outside (an HTML file): a web tab whose view
    // has no privileges of ours. Null when none can be made (the default).
    virtual std::shared_ptr<OpenTab> makeWebTab(const std::string& fileURL) {
        (void)fileURL;
        return nullptr;
    }
    // `AppDelegate.readerURL(pdf:orig:page:verb:run:justSigned:)` with no run
    // and justSigned false: the reader address, or none when it cannot be built.
    virtual std::optional<std::string> readerURL(const std::string& pdf, const std::string& orig,
                                                 std::optional<int64_t> page,
                                                 const std::optional<std::string>& verb);
    // `AppDelegate.agentIsOpening`: the agent bridge is opening documents, so
    // the path router counts nothing.
    virtual bool agentIsOpening() const { return false; }
    // The folder Open panel, run modally: folders only, several at once, with
    // the button's `prompt` and an optional `message`. The chosen paths in the
    // panel's order; none when cancelled.
    virtual std::optional<std::vector<std::string>> chooseFolders(
        const std::string& prompt, const std::optional<std::string>& message);
};
