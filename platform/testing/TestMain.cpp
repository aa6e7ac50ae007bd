// The main of every test executable: a private home folder first, then the tests.
#include "platform/testing/TestHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qmtest::installTestHome();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
