// The main of every test executable: a private home folder first, then the tests.
#include "platform/Dispatch.h"
#include "platform/testing/TestHome.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qmtest::installTestHome();
    ::testing::InitGoogleMock(&argc, argv);
    int status = RUN_ALL_TESTS();
    // Background jobs of the last test (a page scan, a thumbnail) must not
    // still be inside a library while exit handlers remove the private home
    // and static destructors take that library down.
    platform::Dispatch::stopBackgroundWork(std::chrono::seconds(10));
    // The verdict is in. End as the application does, without static
    // destructors: web views, windows and servers held by singletons would be
    // torn down in an order nobody chose while the toolkit's and the web
    // engine's own threads still run, which now and then aborted a process
    // whose tests had all passed.
    qmtest::removeTestFolders();
    std::fflush(nullptr);
    std::_Exit(status);
}
