/*
 * Lets the user pick two PDFs to compare and passes the page-by-page requests on to the window.
 * The choice runs through one or two file panels whose answers arrive in callbacks, and the pair
 * then goes to the host's opener.
 */
#include "app/review/tools/VisualCompareVerbs.h"

#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "platform/FilePanels.h"

#include <filesystem>
#include <memory>

namespace VisualCompareVerbs {

namespace {
// Desktop file choosers show a title but no message line, so the guidance
// goes into the title.
constexpr const char* kFirstTitle =
    "Visual Compare: choose two PDFs to compare page by page (Ctrl-click to select both)";
constexpr const char* kSecondTitle = "Choose the second PDF to compare against ";
constexpr const char* kPrompt = "Compare";

// The id 0 stands for no parent when the review window has no native window.
platform::WindowId parentOf(const ReviewWC& window) {
    return window.window() ? window.window()->hostWindow() : 0;
}
} // namespace

void pickVisualCompare(ReviewWC& window, std::function<void(const std::string&, const std::string&)> open) {
    auto panels = reviewWCHost().filePanels;
    if (!panels || !open) return;
    platform::OpenPanelRequest first;
    first.title = kFirstTitle;
    first.prompt = kPrompt;
    first.multiple = true;
    first.extensions = {"pdf"};
    // Beside the document the window shows; the second beside the first chosen.
    if (!window.sourcePaths.empty())
        first.startFolder = platform::documentFolder(window.sourcePaths.front());
    const platform::WindowId parent = parentOf(window);
    // The callback holds its own copies of the panels, parent id and `open`, and does not use
    // `window`, because the answer may come after this function has returned.
    panels->open(first, parent, [panels, parent, open](std::vector<std::string> chosen) {
        if (chosen.empty()) return;
        // Picking A, B and C compares A with B; the rest are ignored.
        if (chosen.size() >= 2) {
            open(chosen[0], chosen[1]);
            return;
        }
        platform::OpenPanelRequest second;
        second.title = kSecondTitle + std::filesystem::path(chosen[0]).filename().string();
        second.prompt = kPrompt;
        second.extensions = {"pdf"};
        second.startFolder = platform::documentFolder(chosen[0]);
        panels->open(second, parent, [a = chosen[0], open](std::vector<std::string> other) {
            if (!other.empty()) open(a, other[0]);
        });
    });
}

void install() {
    ReviewVerbs::install("pickvisualcompare", [](const ReviewCommand& command) {
        if (!command.window) return;
        pickVisualCompare(*command.window, [](const std::string& a, const std::string& b) {
            // The opener is looked up when the choice is made, so one set after `install` is still
            // found.
            if (auto opener = reviewWCHost().openVisualCompare) opener(a, b);
        });
    });
    ReviewVerbs::install("visualdiff", [](const ReviewCommand& command) {
        if (command.window) command.window->sendVisualDiff(command);
    });
}

} // namespace VisualCompareVerbs
