#pragma once
// The reference set of the application's notices, a notice built to break
// the copy rules, and the application's own copy rule: what the notice
// self-test checks the engine and the words against, and what the notice
// screenshots show. Sample names ("Lease.pdf", "0.87.8") stand in for real ones.
#include "app/notices/VKNotice.h"

#include <string>
#include <vector>

namespace QuillmarNoticeCopy {

inline constexpr const char* openFailedTitle = "Quillmar could not open this";

// (kind, card) in catalogue order; built once.
const std::vector<VKNotice::Case>& cases();
// Its body is 163 characters, over the lint's 160.
const VKNoticeContent& decoy();
const std::vector<VKNotice::Rule>& rules();

} // namespace QuillmarNoticeCopy
