#pragma once
// The checklist self-test's cases without printing, so that tests can run
// them with another step-aside gap. VKPermissionWizard::checklistSelftest()
// runs them with the wizard's own gap and prints the line.
#include <string>

namespace VKChecklistSelftest {

struct Result {
    bool passed = false;
    // "checklist selftest OK (…)" or "checklist selftest FAILED: …", without
    // a line end.
    std::string line;
};

// Every case, the placement ones with `gap` points between the wizard and
// the Settings window. Reads the current text measure and
// VKChecklistFit::growRows; changes nothing.
Result run(double gap);

} // namespace VKChecklistSelftest
