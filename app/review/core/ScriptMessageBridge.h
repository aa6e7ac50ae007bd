#pragma once
// The script-message bridge of review windows: what ReviewWC's
// userContentController does with each kind of message a page posts to
// "quillmar" (load timing, identity reports, account, sharing, counters, the
// sign-stop assistant, the score card, the clipboard, the contact card and
// on-device assists). Messages are taken only from the main frame of a page
// of ours (isOwnPage); every field is validated before use.
//
// Main thread only.
#include "app/review/core/ReviewScriptMessage.h"

#include <filesystem>
#include <string>

namespace ScriptMessageBridge {

// The rule-gap log: rule-gaps.jsonl in the support folder, or in the
// statistics' automated-runs folder in a test launch.
std::filesystem::path ruleGapsPath();

enum class RuleGapWrite { written, overCap, failed };
// Appends one record (build, detector, fp, gaps, label null, ts; sorted keys,
// "/" written "\/") and a line feed, unless the file already holds 2,000,000
// bytes or more.
RuleGapWrite appendRuleGaps(const ReviewScriptMessage::RuleGapReport& report);

} // namespace ScriptMessageBridge
