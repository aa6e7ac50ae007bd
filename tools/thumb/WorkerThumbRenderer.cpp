/*
 * Draws nothing itself: it checks the size, runs the worker with the source and both numbers as
 * arguments, and hands back the PNG the worker wrote to its output. Calls only read the two
 * fields, so the tool's threads can share one object.
 */
#include "tools/thumb/WorkerThumbRenderer.h"

#include "platform/Bundle.h"
#include "platform/Process.h"
#include "platform/image/ImageCodec.h"
#include "tools/thumb/DocumentThumbRenderer.h"

#include <fmt/format.h>

WorkerThumbRenderer::WorkerThumbRenderer(std::filesystem::path worker, platform::Duration deadline)
    : worker_(std::move(worker)), deadline_(deadline) {}

std::filesystem::path WorkerThumbRenderer::besideThisProgram() {
    return platform::Bundle::executablePath().parent_path() / kWorkerName;
}

std::optional<std::string> WorkerThumbRenderer::pngThumbnail(const std::filesystem::path &source,
                                                             double points, double scale) {
    // Only the check matters here; the worker multiplies points by scale again for itself.
    if (!DocumentThumbRenderer::sideInPixels(points, scale))
        return std::nullopt;
    platform::ProcessSpec spec;
    // The worker reads its three arguments in order and takes none as an option.
    spec.argv = {worker_.string(), source.string(), fmt::format("{}", points),
                 fmt::format("{}", scale)};
    spec.timeout = deadline_;
    spec.killGrace = std::chrono::milliseconds(100);
    platform::ProcessResult done = platform::Process::run(spec);
    // A successful run is not enough: output that is not recognised as PNG gives nothing too.
    if (!done.succeeded() || platform::image::sniff(done.out) != platform::image::Format::Png)
        return std::nullopt;
    return std::move(done.out);
}
