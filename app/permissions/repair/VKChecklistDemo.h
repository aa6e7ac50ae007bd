#pragma once
// The checklist demo ("--permission-lint --checklist-demo"), test machines
// only: drives the real wizard in the checklist style through every
// configured permission, pressing each row in turn and granting it a few
// seconds later through a grant file of its own, and writes JSON lines on
// standard output for the harness that watches it.
#include "platform/Clock.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace VKChecklistDemo {

// The in-process notice that presses a permission's row.
inline constexpr const char *act = "VKChecklistDemoAct";
// The status of the two refusals.
inline constexpr int refusedMachine = 9;
inline constexpr int refusedStyle = 2;

// tempDir() + "vk-checklist-demo-granted": the ids granted so far, one per
// line, no line feed at the end.
std::filesystem::path grantFile();
// The ids the file's text grants: whole lines only.
std::set<std::string> grantedIDs(const std::string &text);
// Whether the grant file names the id; a file that is a link or another
// user's is not read.
bool isGranted(const std::string &id);
// Rewrites the grant file whole (a private temporary file renamed over it).
bool writeGrants(const std::vector<std::string> &ids);

struct Step {
    double at = 0; // seconds after the start
    std::function<void()> run;
};
// The timed steps for permissions in order: the row of permission k is
// pressed at 2 + 7k s and granted at 6 + 7k s; the demo ends at 7n + 3 s.
std::vector<Step> buildPlan(const std::vector<std::string> &ids,
                            const std::function<void(const std::string &id)> &press,
                            const std::function<void(std::size_t grantedCount)> &grant,
                            const std::function<void()> &finish);
// The plan in force; empty until the demo builds it.
const std::vector<Step> &plan();
// When the demo started: the reference of the step lines.
platform::MonoTime start();
// Prints the step line, then runs step i of the plan.
void runStep(std::size_t i);

// The output lines (JSON, keys in a fixed order, no spaces).
std::string refusedMachineLine(const std::string &hwModel);
std::string refusedStyleLine();
std::string startLine(const std::vector<std::string> &ids, const std::string &hwModel);
std::string stepLine(double seconds);

// The checks, the grant file removed, the catalogue's probes replaced by the
// grant file, the wizard presented and the plan scheduled on the main queue.
// A refusal's status, or none when the demo is running.
std::optional<int> begin(const std::vector<std::string> &args);
// begin(), then the main loop until the last step: the process's status.
int run(const std::vector<std::string> &args);
// Whether the last step has run.
bool finished();

// Tests: where the lines go (standard output by default; empty restores),
// and a fresh demo.
void setOutputForTesting(std::function<void(const std::string &line)> output);
void resetForTesting();

} // namespace VKChecklistDemo
