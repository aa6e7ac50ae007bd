#pragma once

// The configuration switch "library_sync": on unless the configuration
// document holds the Boolean false there (any other value counts as on). Read
// afresh on every call; safe from any thread.
bool qmrLibrarySyncOn();
