#pragma once

// True exactly when the environment variable "QMR_TEST" is set to a non-empty
// value (any value counts): a harness launch, which keeps away from the user's
// stores (the version-store sweep, the account items).
bool qmrTestLaunch();
