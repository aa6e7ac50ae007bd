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

    std::vector<std::string> opened;
    std::optional<std::string> failWith;
};

} // namespace qmtest
