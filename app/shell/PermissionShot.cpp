/*
 * Reads the command line into a Request and hands it to a window runner installed from outside.
 * setWindowRunner() has to come before run(), which then configures the kit through prepare() and
 * passes the parsed request on.
 */
#include "app/shell/PermissionShot.h"

#include "app/permissions/model/QmrPermissions.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/support/ProcessValues.h"

#include <algorithm>
#include <cstdio>

namespace PermissionShot {

namespace {
// A static inside the function is built on first use, so a runner can be installed even while
// other statics are being set up.
std::function<int(const Request&)>& runner() {
    static std::function<int(const Request&)> shared;
    return shared;
}
} // namespace

const std::vector<std::string>& permissionIds() {
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> all;
        for (const auto& permission : QmrPermissions::permissions()) all.push_back(permission.id);
        return all;
    }();
    return ids;
}

// With three ids, "done" gives 3, one past the last index; an unknown id gives 0, the first step.
int initialStep(const std::string& step, const std::vector<std::string>& ids) {
    if (step == "summary") return -1;
    if (step == "done") return static_cast<int>(ids.size());
    auto it = std::find(ids.begin(), ids.end(), step);
    return it == ids.end() ? 0 : static_cast<int>(it - ids.begin());
}

Request parse(const std::vector<std::string>& args) {
    Request request;
    auto flag = std::find(args.begin(), args.end(), "--permission-shot");
    // Without a usable STEP, as in "--permission-shot --light", the default "findersync" stays.
    if (flag != args.end() && flag + 1 != args.end() && (flag + 1)->rfind("--", 0) != 0)
        request.step = *(flag + 1);
    request.dark = std::find(args.begin(), args.end(), "--light") == args.end();
    request.initialStep = initialStep(request.step, permissionIds());
    request.title = kBrand.name + " Permissions";
    request.contentHeight = VKPermissionWizard::contentHeight;
    return request;
}

Request prepare(const std::vector<std::string>& args) {
    QmrPermissions::configure(false);
    return parse(args);
}

void setWindowRunner(std::function<int(const Request&)> shared) { runner() = std::move(shared); }

int run(const std::vector<std::string>& args) {
    // Tested before prepare(), so a run without a runner does not configure the kit.
    if (!runner()) {
        std::fprintf(stderr, "permission-shot: this build cannot show windows\n");
        return 1;
    }
    return runner()(prepare(args));
}

} // namespace PermissionShot
