#include "app/shell/ShareMenu.h"

#include "platform/Workspace.h"

#include <algorithm>

namespace ShareMenu {

namespace {
constexpr int kInFromRight = 150;
constexpr int kUpFromBottom = 50;
} // namespace

Anchor anchor(int width, int height) { return {std::max(0, width - kInFromRight), height - kUpFromBottom}; }

std::vector<std::string> emailArgv(const std::string& path) { return {"xdg-email", "--attach", path}; }

Hooks& hooks() {
    static Hooks shared;
    return shared;
}

std::vector<Choice> choices(const std::string& path, std::shared_ptr<platform::Workspace> workspace,
                            std::function<void()> failed) {
    auto orFail = [failed](bool done) {
        if (!done && failed) failed();
    };
    return {
        {"Email\u2026",
         [path, orFail] {
             const auto& launch = hooks().launch;
             orFail(launch && launch(emailArgv(path)));
         }},
        {"Copy File", [path, workspace, orFail] { orFail(workspace && workspace->copyFile(path)); }},
        {"Show in Files",
         [path, workspace, orFail] {
             if (workspace) workspace->reveal({path});
             orFail(bool(workspace));
         }},
    };
}

} // namespace ShareMenu
