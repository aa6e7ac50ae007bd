#include "platform/testing/FakeDefaultApps.h"

namespace qmtest {

void FakeDefaultApps::open(const std::string &uri, Done done) {
    opened.push_back(uri);
    if (done)
        done(failWith);
}

} // namespace qmtest
