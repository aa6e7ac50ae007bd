#pragma once
// The per-op step of planning: whether the command can be done on this
// document and, if so, the sentences the person confirms.
#include "app/pagecommands/PageCommandRunner.h"

namespace PageCommandRunner {

struct PlanTexts {
    std::string summary;
    std::string detail;
    std::optional<std::string> payload;
};

// `command` is canonical and its pages are known to be within the document.
// Compression while planning: the smaller copy becomes the payload.
Result<PlanTexts> compressTexts(const PageCommand& command, const Snapshot& src);

Result<PlanTexts> checkPlan(const PageCommand& command, const Snapshot& src, const std::vector<Snapshot>& others);

} // namespace PageCommandRunner
