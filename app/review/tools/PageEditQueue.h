#pragma once
// One serial queue per document file for everything that rewrites it in place
// (page edits, dropped pages, form filling): each job reads the file only
// after the one before it has replaced it, so two quick edits both land.
// Keyed by the canonical path, so two spellings of one file share a queue.
// Any thread.
#include "platform/Dispatch.h"

#include <string>

namespace PageEditQueue {

platform::QueueRef forFile(const std::string &path);

} // namespace PageEditQueue
