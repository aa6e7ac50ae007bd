// The reconnect page's windowshot: the page rendered light and dark into PNG
// files, each checked for the renderer's placeholder and read back.
#include "app/reconnect/VKReconnectWizard.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

namespace VKReconnectWizard {
namespace {

// Both fixture strings stand in when the caller gives none: the address is part of the account
// row's status, the name is the computer moved from.
constexpr const char *kShotFixtureEmail = "robin.hale@example.com";
constexpr const char *kShotFixtureComputer = "Robin’s Laptop";
// The longest wait for a model's read before the image is given up.
constexpr double kShotReadLimitSeconds = 10.0;
// The deadline is looked at between slices, so a wait can run past the limit by about one slice.
constexpr double kShotSpinSlice = 0.01;

// Builds a row that answers its check at once with a fixed status and whose action completes
// without doing anything, so a shot depends on no real account or permission.
VKReconnectItem shotFixtureRow(std::string id, std::string title, std::string symbol,
                               std::string button, std::string group, VKReconnectStatus status) {
    VKReconnectItem item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.systemImage = std::move(symbol);
    item.actionLabel = std::move(button);
    item.group = std::move(group);
    item.check = [status = std::move(status)](VKReconnectItem::StatusDone done) { done(status); };
    item.action = [](VKReconnectItem::Done done) { done(); };
    return item;
}

// Reads every row of the model once; false when the read did not end within
// the limit (the renderer's spin runs the main loop meanwhile).
bool shotAwaitRead(VKReconnectModel &model, const VKReconnectRenderer &renderer) {
    // The flag is shared because the completion may still arrive after a timeout, when this stack
    // frame is gone.
    auto finished = std::make_shared<bool>(false);
    model.refresh([finished] { *finished = true; });
    // A steady clock keeps a change of the wall time from stretching or cutting the wait; the cast
    // turns fractional seconds into the clock's own ticks.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(kShotReadLimitSeconds));
    // A refresh that completes before returning skips the loop, so fixture rows may need no spin.
    // Otherwise a missing spin hook fails at once, since nothing here would let the read progress.
    while (!*finished) {
        if (!renderer.spin || std::chrono::steady_clock::now() >= deadline)
            return false;
        renderer.spin(kShotSpinSlice);
    }
    return true;
}

// Writes the bytes as they are (not atomically); the error's text on failure.
std::optional<std::string> shotWrite(const std::filesystem::path &path, const std::string &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return std::string(std::strerror(errno));
    size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    // The error is saved before fclose, which may overwrite errno.
    int writeError = written == bytes.size() ? 0 : errno;
    // Buffered bytes may reach the disk only at close, so a full disk can show up here first. An
    // earlier write error keeps precedence.
    if (std::fclose(file) != 0 && writeError == 0)
        writeError = errno;
    // A short write that left errno at 0 is reported as EIO, so a failure does not read as
    // success.
    if (writeError != 0 || written != bytes.size())
        return std::string(std::strerror(writeError != 0 ? writeError : EIO));
    return std::nullopt;
}

} // namespace

std::vector<VKReconnectItem> fixtureItems() {
    std::vector<VKReconnectItem> rows;
    rows.push_back(shotFixtureRow(
        "account", "Lumevaro Account", "person.crop.circle", "Sign In", "Accounts",
        VKReconnectStatus::connected(std::string("Signed in with ") + kShotFixtureEmail)));
    auto calendar = shotFixtureRow(
        "google", "Google Calendar", "calendar", "Open", "Accounts",
        VKReconnectStatus::needsAction("Opened on this computer at 2:46pm. Confirm once it works"));
    // The button's label follows the status: this row's text begins with "Opened", so it draws
    // "Confirm" and not "Open". rfind from position 0 tests the prefix only.
    calendar.labelFor = [](const VKReconnectStatus &status) -> std::string {
        if (status.kind == VKReconnectStatus::Kind::needsAction && status.text &&
            status.text->rfind("Opened", 0) == 0)
            return "Confirm";
        return "Open";
    };
    rows.push_back(std::move(calendar));
    rows.push_back(shotFixtureRow("ax", "Accessibility", "accessibility", "Allow", "Permissions",
                                  VKReconnectStatus::needsAction()));
    return rows;
}

int runWindowshotCLI(const std::string &outDir, std::optional<std::vector<VKReconnectItem>> items,
                     std::optional<std::string> movedFrom) {
    const std::filesystem::path folder(outDir);
    // A folder that could not be made is not reported here; the write into it fails later and
    // names the path.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);

    // Only absent items bring in the fixture; a list that is present but empty is rendered as it
    // is, with no rows.
    const std::vector<VKReconnectItem> rows = items ? std::move(*items) : fixtureItems();
    const std::string previous = movedFrom ? *movedFrom : std::string(kShotFixtureComputer);
    // Renderer, product and accent come from the wizard's state, so they have to be set before
    // this runs. Without a page renderer both appearances count as failed.
    const VKReconnectRenderer &shooter = renderer();

    int failures = 0;
    for (bool dark : {false, true}) {
        const std::string word = dark ? "dark" : "light";
        // Each appearance gets its own model and its own read, so the dark image takes nothing
        // over from the light one.
        VKReconnectModel model(product(), rows, previous, {{"ax", "Allowed"}});
        std::optional<VKReconnectStill> still;
        if (shooter.page && shotAwaitRead(model, shooter))
            still = shooter.page(model, accent(), dark);
        if (!still || still->png.empty()) {
            std::cout << "FAIL could not render " << word << std::endl;
            ++failures;
            continue;
        }

        // An unmeasured layout counts as a failure, so an unchecked image cannot pass. Neither
        // placeholder failure skips the write below: the file is still there to look at.
        auto placeholder = VKReconnectPlaceholder::placeholderPixels(still->bitmap());
        if (!placeholder) {
            std::cout << "FAIL " << word
                      << ": placeholder check NOT MEASURED (unexpected bitmap layout)" << std::endl;
            ++failures;
        } else if (*placeholder >= 1) {
            std::cout << "FAIL " << word << ": " << *placeholder
                      << " pixels of the ImageRenderer placeholder (a view it cannot draw)"
                      << std::endl;
            ++failures;
        }

        const std::filesystem::path path = folder / ("reconnect-" + word + ".png");
        if (auto error = shotWrite(path, still->png)) {
            std::cout << "FAIL could not write " << path.string() << ": " << *error << std::endl;
            ++failures;
            continue;
        }
        std::error_code sizeError;
        auto size = std::filesystem::file_size(path, sizeError);
        // Size 0 stands for an unreadable file and cannot match, because an empty PNG was turned
        // away above.
        if (sizeError)
            size = 0;
        if (size != still->png.size()) {
            std::cout << "FAIL " << path.string() << " reads back " << size << " bytes, expected "
                      << still->png.size() << std::endl;
            ++failures;
            continue;
        }
        // The printed size is in points: at scale 2, a page 400 points wide prints 400 while its
        // PNG is 800 pixels across.
        std::cout << "wrote " << path.string() << " " << std::lround(still->pointWidth) << "x"
                  << std::lround(still->pointHeight) << std::endl;
    }
    return failures == 0 ? 0 : 1;
}

} // namespace VKReconnectWizard
