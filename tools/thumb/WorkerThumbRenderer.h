#pragma once
// qelthumb's renderer: each thumbnail is drawn by the worker program
// (qelthumb-render, a DocumentThumbRenderer) in a process of its own, which is
// killed once it passes its deadline. A document that would hold the renderer
// for minutes, or a source that never ends, answers FAIL instead of keeping
// the tool from finishing.
#include "platform/Clock.h"
#include "tools/thumb/ThumbRenderer.h"

class WorkerThumbRenderer final : public ThumbRenderer {
public:
    static constexpr auto kDeadline = std::chrono::seconds(20);
    static constexpr const char *kWorkerName = "qelthumb-render";

    explicit WorkerThumbRenderer(std::filesystem::path worker,
                                 platform::Duration deadline = kDeadline);

    // The worker installed beside the running program.
    static std::filesystem::path besideThisProgram();

    // Nothing when the size is refused (without starting the worker), when the
    // worker cannot be started, fails, or is still at work at the deadline.
    std::optional<std::string> pngThumbnail(const std::filesystem::path &source, double points,
                                            double scale) override;

private:
    std::filesystem::path worker_;
    platform::Duration deadline_;
};
