#pragma once
// The desktop's default applications for tests: records every address it is
// handed and answers at once, with `failWith` as the error when it is set.
#include "platform/DefaultApps.h"

#include <optional>
#include <string>
#include <vector>

namespace qmtest {

class FakeDefaultApps final : public platform::DefaultApps {
public:
    void open(const std::string &uri, Done done) override;

    std::optional<AppForFile> appForFile(const std::string &path) override {
        asked.push_back(path);
        return forFiles;
    }

    std::vector<std::string> opened;
    std::vector<std::string> asked;     // paths given to appForFile
    std::optional<AppForFile> forFiles; // what appForFile answers
    std::optional<std::string> failWith;
};

} // namespace qmtest
