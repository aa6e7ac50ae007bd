/*
 * Reads the environment on each call; unset and empty both give false.
 */
#include "app/support/QmrTestLaunch.h"

#include <cstdlib>

bool qmrTestLaunch() {
    const char *value = std::getenv("QMR_TEST");
    return value && *value;
}
