/*
 * Builds the Share popover's entries as closures. Each closure holds its own copies of the path,
 * the callbacks and, where needed, the workspace, so it can run long after choices() has returned.
 */
#include "app/shell/ShareMenu.h"

#include "platform/Workspace.h"

#include <algorithm>

namespace ShareMenu {

namespace {
constexpr int kInFromRight = 150;
constexpr int kUpFromBottom = 50;
// xdg-email's status when no program could carry out the request.
constexpr int kNoMailProgramStatus = 3;
} // namespace

// A page 1000 by 700 gives (850, 650); one only 100 wide gives x = 0 instead of -50.
Anchor anchor(int width, int height) { return {std::max(0, width - kInFromRight), height - kUpFromBottom}; }

std::vector<std::string> emailArgv(const std::string& path) { return {"xdg-email", "--attach", path}; }

Hooks& hooks() {
    static Hooks shared;
    return shared;
}

std::vector<Choice> choices(const std::string& path, std::shared_ptr<platform::Workspace> workspace,
                            std::function<void(const std::string&)> failed,
                            std::function<void(const std::string&)> log) {
    // Either callback may be empty. The log gets the technical line, the person the plain text.
    auto fail = [failed, log](const std::string& why, const std::string& line) {
        if (log) log(line);
        if (failed) failed(why);
    };
    return {
        {"Email\u2026",
         [path, fail, log] {
             // The hook is looked up when the entry is chosen, not when the list is built. An
             // unset hook counts as a program that could not start.
             const auto& launch = hooks().launch;
             // xdg-email answers 3 when no mail program is set up, after
             // having tried the desktop's default for mailto.
             const bool started =
                 launch && launch(emailArgv(path), [fail, log](Ended ended) {
                     if (ended.status == 0) {
                         if (log) log("share: email handed to the mail program");
                         return;
                     }
                     const std::string line = "share: xdg-email ended with status " +
                                              std::to_string(ended.status) +
                                              (ended.said.empty() ? "" : " (" + ended.said + ")");
                     // Status 3 tells the person to set up a mail program; any other non-zero
                     // status, such as 4, gives the general text.
                     fail(ended.status == kNoMailProgramStatus ? kNoMailProgram : kMailProgramFailed, line);
                 });
             // Covers only a failed start; a program that did start reports through the callback
             // above.
             if (!started) fail(kNoMailCommand, "share: xdg-email could not be started");
         }},
        {"Copy File",
         [path, workspace, fail] {
             if (!workspace || !workspace->copyFile(path)) fail(kCopyFailed, "share: the clipboard refused the file");
         }},
        {"Show in Files",
         [path, workspace, fail] {
             if (workspace) workspace->reveal({path});
             else fail(kRevealFailed, "share: no file manager to show the file");
         }},
    };
}

} // namespace ShareMenu
