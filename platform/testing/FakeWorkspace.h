#pragma once
// The desktop's file manager for tests: records what it was asked to show,
// and answers a properties request with `propertiesShown`.
#include "platform/Workspace.h"

#include <string>
#include <vector>

namespace qmtest {

class FakeWorkspace final : public platform::Workspace {
public:
    void reveal(const std::vector<std::string> &paths) override { revealed.push_back(paths); }

    void showProperties(const std::string &path, std::function<void(bool)> done) override {
        properties.push_back(path);
        if (done) done(propertiesShown);
    }

    std::vector<std::vector<std::string>> revealed;
    std::vector<std::string> properties; // every path asked for
    bool propertiesShown = true;         // what the file manager answers
};

} // namespace qmtest
