#pragma once
// The desktop's file manager for tests: records what it was asked to show.
#include "platform/Workspace.h"

#include <string>
#include <vector>

namespace qmtest {

class FakeWorkspace final : public platform::Workspace {
public:
    void reveal(const std::vector<std::string> &paths) override { revealed.push_back(paths); }

    std::vector<std::vector<std::string>> revealed;
};

} // namespace qmtest
