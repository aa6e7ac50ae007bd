#pragma once
// What a person can do with one file from the reader's Share control. This
// desktop has no share picker, so a popover over the page (the view lives in
// app/shell/ui) offers the file to the mail client, copies it to the
// clipboard or shows it in the file manager. Main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class WebView;
class Workspace;
} // namespace platform

namespace ShareMenu {

// One entry of the popover.
struct Choice {
    std::string title;
    std::function<void()> run;
};

// Where the popover points, in the page's own coordinates: 150 in from the
// right edge (never left of the page) and 50 up from the bottom, over the
// status bar; the popover opens upwards from there.
struct Anchor {
    int x = 0;
    int y = 0;
};
Anchor anchor(int width, int height);

// The mail client's new message with the file attached, as an argument vector
// (never a shell string). Paths given here are absolute, so the file can never
// be read as an option.
std::vector<std::string> emailArgv(const std::string& path);

struct Hooks {
    // Shows the choices over the page. Without it nothing is shown.
    std::function<void(platform::WebView& page, std::vector<Choice> choices)> present;
    // Starts a program without waiting for it; false when it could not start.
    std::function<bool(const std::vector<std::string>& argv)> launch;
};
// Set once at start-up by the view layer; tests set recorders.
Hooks& hooks();

// "Email…", "Copy File" and "Show in Files" for an existing file. `failed`
// runs when a choice could not be carried out (no mail command could start,
// no clipboard, no file manager).
std::vector<Choice> choices(const std::string& path, std::shared_ptr<platform::Workspace> workspace,
                            std::function<void()> failed);

} // namespace ShareMenu
