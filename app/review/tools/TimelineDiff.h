#pragma once
// The draft timeline's differences: the engine's "quillmar_diff.py
// --multi-diff" over the draft paths, through the engine runner (an argument
// vector, a time limit).
#include "app/review/tools/ReviewRuns.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TimelineDiff {

// `done` runs once on the main queue: the drafts' JSON (when `meta`) and each
// pair's differences; nothing and no differences on any failure. The request
// and answer files are removed in every case.
void compute(const std::vector<std::string> &paths,
             const std::optional<std::vector<std::pair<long long, long long>>> &pairs, bool meta,
             ReviewRunsHost::TimelineDone done);

} // namespace TimelineDiff
