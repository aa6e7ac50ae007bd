/*
 * Turns a configured permission wizard into a set of PNG files and a printed verdict on whether
 * each screen's content fits. The frame builders describe states as plain data; the run turns each
 * description into a view with forced state, takes its scene, hands that to the installed renderer
 * and judges the same scene for overflow. The wizard must be configured and a renderer installed
 * before the run, since a missing picture counts against the result. Shared state is the renderer
 * slot here and the row flags in VKChecklistFit, which the run sets and clears as it goes.
 */
#include "app/permissions/repair/VKPermissionWindowshot.h"

#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKLegacyIdentityRepair.h"
#include "app/permissions/screens/ChecklistScreen.h"
#include "app/permissions/screens/VKChecklist.h"
#include "app/permissions/screens/VKDragHelperModel.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "app/permissions/screens/VKWizardStyle.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A function-local static is built on first use, so installing a renderer works even during static
// initialisation. Until then both of its functions are empty, which the run tests before calling
// them.
VKPermissionWindowshot::Renderer &windowshotRendererSlot() {
    static VKPermissionWindowshot::Renderer renderer;
    return renderer;
}

// Writes `bytes` to `path` in place (created or emptied); empty on success,
// else the system's description of the failure.
std::string windowshotWriteFile(const fs::path &path, const std::string &bytes) {
    // O_TRUNC empties an existing file at once, so a failure further on leaves a short or empty
    // file behind, not the earlier picture.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::strerror(errno);
    size_t done = 0;
    // write() may take fewer bytes than asked, so each pass resumes at `done`. Empty input skips
    // the loop and leaves an empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A signal that arrives before anything was written is no failure; the same range is
            // tried again.
            if (errno == EINTR)
                continue;
            // The text is taken before close(), which may overwrite errno.
            const std::string why = std::strerror(errno);
            ::close(fd);
            return why;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close, so the file counts as written only
    // after this succeeds.
    if (::close(fd) != 0)
        return std::strerror(errno);
    return {};
}

// The depth-first first scroll region: a scene's own scrolls in order, each
// before the scrolls inside its content.
const VKSceneScroll *windowshotFirstScroll(const VKScene &scene) {
    // The pointer refers into `scene` and is good only while that scene lives unchanged.
    return scene.scrolls.empty() ? nullptr : &scene.scrolls.front();
}

std::string windowshotJoin(const std::vector<std::string> &parts, const std::string &separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

} // namespace

namespace VKPermissionWindowshot {

std::vector<WindowshotFrame> stepperFrames(const VKWizardProduct &product,
                                           const std::vector<VKPermission> &permissions) {
    std::vector<WindowshotFrame> frames;
    frames.push_back({"summary", -1, {}, false, false, std::nullopt});
    // Legacy frames need both this and, per permission, a privacy service for its settings link.
    // Two permissions without legacy identifiers give 1 + 2 × 3 + 1 = 8 frames.
    const bool legacy = !product.legacyBundleIdentifiers.empty();
    for (size_t i = 0; i < permissions.size(); ++i) {
        const VKPermission &permission = permissions[i];
        const int step = static_cast<int>(i);
        frames.push_back({permission.id, step, {}, false, false, std::nullopt});
        frames.push_back({permission.id + "-waiting", step, {}, true, false, std::nullopt});
        frames.push_back(
            {permission.id + "-granted", step, {permission.id}, false, false, std::nullopt});
        if (legacy && VKLegacyIdentityRepair::tccService(permission.settingsURL))
            frames.push_back(
                {permission.id + "-legacy-cleared", step, {}, false, true, std::nullopt});
    }
    frames.push_back(
        {"done", static_cast<int>(permissions.size()), {}, false, false, std::nullopt});
    return frames;
}

std::vector<WindowshotFrame> checklistFrames(const std::vector<VKPermission> &permissions,
                                             const std::vector<VKChecklistStep> &steps) {
    std::vector<WindowshotFrame> frames;
    frames.push_back({"checklist-first", -1, {}, false, false, std::nullopt});

    // With permissions a, b and c, a is granted and b is open in Settings. With just one, it is
    // the open one and nothing is granted; with none, both stay empty.
    WindowshotFrame inSettings{"checklist-in-settings", -1, {}, false, false, std::nullopt};
    if (permissions.size() >= 2) {
        inSettings.granted = {permissions[0].id};
        inSettings.inSettings = permissions[1].id;
    } else if (permissions.size() == 1) {
        inSettings.inSettings = permissions[0].id;
    }
    frames.push_back(inSettings);
    // With a single permission the granted set is empty, so this frame would show the same state
    // as "checklist-first".
    if (permissions.size() != 1)
        frames.push_back({"checklist-next", -1, inSettings.granted, false, false, std::nullopt});

    std::set<std::string> allPermissions;
    for (const VKPermission &permission : permissions)
        allPermissions.insert(permission.id);
    // The two sets are kept apart because the step-out frame shows every permission granted while
    // the extra steps are still open; only the done frame has both.
    std::set<std::string> everything = allPermissions;
    for (const VKChecklistStep &step : steps)
        everything.insert(step.id);
    frames.push_back({"checklist-done", -1, everything, false, false, std::nullopt});
    if (!steps.empty()) {
        WindowshotFrame stepOut{"checklist-step-out", -1, allPermissions, false, false,
                                steps.front().id};
        // With two or more permissions the list holds four frames here, so index 3 puts this one
        // just before "checklist-done". With one permission it holds three, and the frame lands at
        // the end, after "checklist-done".
        frames.insert(frames.begin() + std::min<std::ptrdiff_t>(3, std::ptrdiff_t(frames.size())),
                      std::move(stepOut));
    }

    for (size_t i = 0; i < permissions.size(); ++i) {
        const VKPermission &permission = permissions[i];
        if (!VKPermissionWizard::checklistNeedsOwnScreen(permission.openURL(),
                                                         permission.requiresManualDrag))
            continue;
        // Starts from what the in-settings frame has granted, then takes this permission out so
        // that its own screen never shows it as already granted. For the first of several
        // permissions that leaves an empty set. The step index is not negative, so the run paints
        // this frame at the stepper's size.
        std::set<std::string> granted = inSettings.granted;
        granted.erase(permission.id);
        frames.push_back({"checklist-own-" + permission.id, static_cast<int>(i), std::move(granted),
                          true, false, std::nullopt});
    }
    return frames;
}

double stepperHeight(const char *value, double fallback) {
    if (!value || !*value)
        return fallback;
    // strtod sets errno on a range error but never clears it, so a value left by an earlier call
    // would reject a good number. "700" gives 700, while "700pt" stops at the p and gives the
    // fallback.
    errno = 0;
    char *end = nullptr;
    const double parsed = std::strtod(value, &end);
    // The whole text, a finite size a window can have and the report can
    // print as a whole number; anything else counts as not given.
    if (errno != 0 || !end || *end != '\0' || !std::isfinite(parsed) || parsed < 1 ||
        parsed > 100000)
        return fallback;
    return parsed;
}

long long roundedPoints(double value) {
    return static_cast<long long>(std::round(value));
}

FitReport fitText(double height, const VKScene &scene, FrameKind kind) {
    // A window of 500 gives "CLIPPED by 60pt"; one of 559.5 is exactly half a point short and
    // passes. This comes first, so a window that is too low is reported as clipped even when its
    // content overflows too.
    if (minHeight - height > 0.5)
        return {"CLIPPED by " + std::to_string(roundedPoints(minHeight - height)) +
                    "pt (window below the " + std::to_string(static_cast<int>(minHeight)) +
                    "pt minimum)",
                true};
    if (const VKSceneScroll *scroll = windowshotFirstScroll(scene)) {
        // Content of 612 in a viewport of 600 overflows by 12pt. As only more than half a point
        // counts, the rounded figure is at least 1 and the report never says "0pt".
        const double overflow = scroll->content.size.height - scroll->viewport.height;
        if (overflow > 0.5)
            return {"OVERFLOWS by " + std::to_string(roundedPoints(overflow)) + "pt", true};
        return {"fits", false};
    }
    // Reached only when the scene has no scroll region, so the kind of frame decides the wording.
    // None of these answers marks the frame as past the fold, not even the unmeasured one.
    switch (kind) {
    case FrameKind::checklistOverview:
        return {"fits (plain stack chosen)", false};
    case FrameKind::permission:
        return {"fits", false};
    case FrameKind::other:
        break;
    }
    return {"fit NOT MEASURED (no scroll view on this screen)", false};
}

void applyCutRows(FitReport &report, const std::set<std::string> &cutRows) {
    if (cutRows.empty())
        return;
    // Replaces the whole earlier verdict, including a clipped or overflow text. The set is sorted,
    // so the same rows give the same line on every run.
    report.text = "ROW TEXT CUT OFF (" +
                  windowshotJoin(std::vector<std::string>(cutRows.begin(), cutRows.end()), ", ") +
                  ")";
    report.pastFold = true;
}

std::string cardPaneTitle(const std::vector<VKPermission> &permissions) {
    std::string longest;
    for (const VKPermission &permission : permissions) {
        std::string title = permission.paneTitle();
        // The strict comparison keeps the first of equally long titles. Length is counted in
        // bytes, so accented or non-Latin letters weigh more than plain ones. No permissions give
        // an empty title.
        if (title.size() > longest.size())
            longest = std::move(title);
    }
    return longest;
}

void setRenderer(Renderer renderer) {
    windowshotRendererSlot() = std::move(renderer);
}

const Renderer &renderer() {
    return windowshotRendererSlot();
}

int runWindowshotCLI(const std::string &outDir) {
    const auto &brand = VKPermissionWizard::brand();
    const auto &permissions = VKPermissionWizard::configuredPermissions();
    // `brand` is dereferenced for every frame and card below, so this check has to come first.
    if (!brand || permissions.empty()) {
        std::fprintf(stderr, "windowshot: NOT MEASURED (configure() has not run)\n");
        return 2;
    }
    // A failure here is not reported on its own; it shows up as a "NOT WRITTEN" line for each file
    // that cannot be opened.
    std::error_code ignored;
    fs::create_directories(outDir, ignored);

    const VKWizardProduct &product = VKPermissionWizard::product();
    const auto &steps = VKPermissionWizard::checklistSteps();
    std::vector<WindowshotFrame> frames = stepperFrames(product, permissions);
    const VKWizardStyle style = VKWizardStyles::current();
    // Only the exact text "0" turns row growth off; unset or any other value leaves the flag as it
    // was. The flag is not put back after the run.
    const char *growth = std::getenv(rowGrowthVariable);
    if (growth && std::string(growth) == "0")
        VKChecklistFit::growRows = false;
    const bool checklist = style == VKWizardStyle::checklist;
    if (checklist)
        frames = checklistFrames(permissions, steps);

    const double height =
        stepperHeight(std::getenv(heightVariable), VKPermissionWizard::contentHeight);
    // The checklist overview gets a height worked out from its row count, subtitle and benefit
    // texts, so the height variable does not change that picture's size. The checklist's
    // own-screen frames still use `height`.
    double checklistHeight = height;
    if (checklist) {
        int optional = 0;
        std::vector<std::string> benefits;
        for (const VKPermission &permission : permissions) {
            optional += permission.isOptional ? 1 : 0;
            benefits.push_back(permission.benefit);
        }
        for (const VKChecklistStep &step : steps)
            benefits.push_back(step.benefit);
        const std::string subtitle = ChecklistScreen::subtitleText(
            product, static_cast<int>(permissions.size()), optional, !steps.empty());
        checklistHeight = VKPermissionWizardView::checklistHeight(
            static_cast<int>(permissions.size() + steps.size()), subtitle, benefits);
    }

    const Renderer &paint = renderer();
    int written = 0;
    std::vector<std::string> pastFold;
    const auto note = [&pastFold](const std::string &label) {
        if (std::find(pastFold.begin(), pastFold.end(), label) == pastFold.end())
            pastFold.push_back(label);
    };
    // Only a complete file raises `written`, the count that decides the exit code at the end.
    const auto save = [&written](const fs::path &path, const std::string &png) {
        const std::string why = windowshotWriteFile(path, png);
        if (why.empty()) {
            ++written;
            return true;
        }
        std::printf("NOT WRITTEN %s: %s\n", path.c_str(), why.c_str());
        return false;
    };

    for (const bool dark : {true, false}) {
        const std::string appearance = dark ? "dark" : "light";
        for (const WindowshotFrame &frame : frames) {
            // This set is shared by all frames and read after the scene is built, so rows left
            // from the frame before would be blamed on this one.
            VKChecklistFit::cutRows.clear();
            // The stepper's summary also has step -1, which is why the size choices below test
            // `checklist` as well.
            const bool overview = frame.step < 0;
            const double width =
                checklist && overview ? VKPermissionWizardView::checklistWidth : frameWidth;
            const double frameHeight = checklist && overview ? checklistHeight : height;

            VKPermissionWizardView::Config config;
            config.brand = *brand;
            config.product = product;
            config.permissions = permissions;
            config.onClose = [] {};
            config.initialStep = frame.step;
            std::map<std::string, bool> grants;
            // Every id gets an explicit true or false, so the picture follows the frame
            // description for each row.
            for (const VKPermission &permission : permissions)
                grants[permission.id] = frame.granted.count(permission.id) > 0;
            for (const VKChecklistStep &step : steps)
                grants[step.id] = frame.granted.count(step.id) > 0;
            config.forcedGrants = std::move(grants);
            config.forcedDidAsk = frame.asked;
            config.forcedTickedDead = std::set<std::string>{};
            config.forcedRelaunched = false;
            config.forcedLegacyNotice = frame.legacyCleared;
            config.flattenForCapture = false;
            config.style = style;
            config.forcedInSettings = frame.inSettings;

            VKPermissionWizardView view(std::move(config));
            view.setDark(dark);
            // The scene is taken between appear() and disappear() and kept by value, so painting
            // can go on after the view has been told to go away.
            view.appear();
            const VKScene scene = view.scene(width, frameHeight);
            view.disappear();

            std::optional<std::string> png;
            if (paint.scene)
                png = paint.scene(scene, dark);
            // A frame without a picture is skipped and not counted, so the total falls short and
            // the run answers 1. With no renderer installed that happens to every frame.
            if (!png)
                continue;

            const std::string label = frame.name + "-" + appearance;
            FrameKind kind = FrameKind::other;
            if (checklist && overview)
                kind = FrameKind::checklistOverview;
            else if (view.screen() == VKPermissionWizardView::Screen::permission)
                kind = FrameKind::permission;
            FitReport fit = fitText(height, scene, kind);
            if (kind == FrameKind::checklistOverview)
                applyCutRows(fit, VKChecklistFit::cutRows);
            // Noted before saving, so a frame past the fold is listed in the summary even when its
            // file cannot be written.
            if (fit.pastFold)
                note(label);

            const fs::path path = fs::path(outDir) / ("window-" + label + ".png");
            if (save(path, *png))
                std::printf("wrote %s  %s\n", path.c_str(), fit.text.c_str());
        }
    }

    const std::string paneTitle = cardPaneTitle(permissions);
    const std::filesystem::path item = VKPermissionDragHelper::bundleItem();
    for (const bool dark : {true, false}) {
        const std::string appearance = dark ? "dark" : "light";
        for (const char *lookName : {"add", "not-in-list", "granted"}) {
            const std::string look = lookName;
            // Each card gets a new model, so the granted state set below cannot carry over into
            // the next look. The granted look uses the add mode.
            auto model = std::make_shared<VKDragHelperModel>(
                product.name, paneTitle,
                look == "not-in-list" ? VKPermissionDragHelper::Mode::notInList
                                      : VKPermissionDragHelper::Mode::add,
                item, VKPermissionDragHelper::Skin::standard(),
                [wizardBrand = *brand](bool darkLook) {
                    // The brand is captured by copy, so the model can ask for its accent without
                    // depending on this function's variables.
                    return VKResolvedBrand(wizardBrand, darkLook).accent;
                });
            if (look == "granted")
                model->setGranted(true);
            std::optional<std::string> png;
            if (paint.card)
                png = paint.card(model, dark);
            if (!png)
                continue;
            const fs::path path =
                fs::path(outDir) / ("companion-" + look + "-" + appearance + ".png");
            if (save(path, *png))
                std::printf("wrote %s\n", path.c_str());
        }
    }

    // Each frame is painted dark and light, and the three card looks in both make 6. A stepper
    // with one permission and no legacy frame has 5 frames, so 5 × 2 + 6 = 16 files.
    const int expected = static_cast<int>(frames.size()) * 2 + 6;
    if (written == expected)
        std::printf("windowshot: %d frames at 660x%lld (+6 drag-panel frames)\n", written,
                    static_cast<long long>(height));
    else
        std::printf("windowshot: NOT MEASURED, %d of %d frames\n", written, expected);
    if (!pastFold.empty())
        std::printf("windowshot: content runs past the fold on %s\n",
                    windowshotJoin(pastFold, ", ").c_str());
    std::fflush(stdout);
    return written == expected && pastFold.empty() ? 0 : 1;
}

} // namespace VKPermissionWindowshot
