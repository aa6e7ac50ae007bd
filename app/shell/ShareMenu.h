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

// How a started program ended: its exit status (0: it did its work) and the
// last line it wrote to its error output, for the log.
struct Ended {
    int status = 0;
    std::string said;
};

struct Hooks {
    // Shows the choices over the page. Without it nothing is shown.
    std::function<void(platform::WebView& page, std::vector<Choice> choices)> present;
    // Starts a program without waiting for it; false when it could not start.
    // `ended` runs on the main queue once the program exits.
    std::function<bool(const std::vector<std::string>& argv, std::function<void(Ended)> ended)> launch;
};
// Set once at start-up by the view layer; tests set recorders.
Hooks& hooks();

// What the person reads when Email… could not start a message: what
// happened, why, and what to do instead.
inline constexpr const char* kNoMailCommand =
    "No email was started: xdg-email is not installed on this computer. Copy File puts the "
    "document on the clipboard to attach it in your mail program.";
inline constexpr const char* kNoMailProgram =
    "No email was started: no mail program is set up on this computer. Set one in the desktop's "
    "default applications, or use Copy File and attach the document yourself.";
inline constexpr const char* kMailProgramFailed =
    "No email was started: the mail program did not open a message. Copy File puts the document "
    "on the clipboard to attach it yourself.";
inline constexpr const char* kCopyFailed = "The file was not copied: the clipboard did not take it.";
inline constexpr const char* kRevealFailed = "The file was not shown: no file manager is available.";

// "Email…", "Copy File" and "Show in Files" for an existing file. `failed`
// runs with one of the texts above when a choice could not be carried out
// (no mail command or mail program, no clipboard, no file manager), and
// `log` with what the log keeps of it (never the document's contents).
std::vector<Choice> choices(const std::string& path, std::shared_ptr<platform::Workspace> workspace,
                            std::function<void(const std::string& why)> failed,
                            std::function<void(const std::string& line)> log = {});

} // namespace ShareMenu
