#pragma once
// What the agent bridge needs of the application around it. The shell fills it
// in at start (from the application delegate); tests fill in their own. A
// missing function is a service that is not there.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class ReviewWC;

// A request's query items: name to percent-decoded value ("" when the item had
// no value; a later item of the same name replaces an earlier one).
using AgentQuery = std::map<std::string, std::string>;
// Sends one JSON object as the request's 200 answer. Call it exactly once,
// from any thread.
using AgentReply = std::function<void(nlohmann::json)>;

struct AgentBridgeHost {
    // --- the application as a whole
    // The review windows of the application delegate, in its order.
    std::function<std::vector<std::shared_ptr<ReviewWC>>()> windows;
    // The review window whose window is key, if any.
    std::function<std::shared_ptr<ReviewWC>()> keyReviewWC;
    // The key review window, else the front-most review window (what opening
    // code reports as "the window that now shows it").
    std::function<std::shared_ptr<ReviewWC>()> keyReview;
    // The first source path of the key review window when it names an existing
    // file that is not a folder.
    std::function<std::optional<std::string>()> currentDocPath;
    // Brings the application forward, ignoring other applications.
    std::function<void()> activate;
    // Whether the application delegate is still there (false while quitting).
    std::function<bool()> appAlive;

    // --- opening
    // Opens a file in a reader, turned to `page` when given.
    std::function<void(const std::string& path, std::optional<int> page)> openReader;
    // Opens a file address as the application's open request does (a folder
    // becomes a review run).
    std::function<void(const std::string& path)> handle;
    // Tells the opening code the agent, not the person, asked for the open.
    std::function<void(bool)> setAgentIsOpening;

    // --- windows
    // Whether the window of a review controller is the key window.
    std::function<bool(const ReviewWC&)> isKey;
    // Whether the window of a review controller is visible.
    std::function<bool(const ReviewWC&)> isVisible;
    // The labels the tab bar drew for the group of this window, left to right,
    // or none when they cannot be read.
    std::function<std::optional<std::vector<std::string>>(const ReviewWC&)> renderedTabLabels;
    // Brings the window to the front and makes it key (the application is not
    // activated).
    std::function<void(ReviewWC&)> bringToFront;
};
