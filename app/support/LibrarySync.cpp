/*
 * Looks the switch up in a freshly loaded configuration, defaulting to on.
 */
#include "app/support/LibrarySync.h"

#include "app/support/ConfigDocument.h"

bool qmrLibrarySyncOn() {
    ConfigDict cfg = loadConfig();
    auto it = cfg.find("library_sync");
    return !(it != cfg.end() && it->is_boolean() && !it->get<bool>());
}
