/*
 * Picks the process's store: the installed one, else a LibsecretStore built on first need.
 */
#include "platform/secrets/SecretStore.h"

#include "platform/secrets/LibsecretStore.h"

namespace platform {

SecretStore &SecretStore::shared() {
    if (SecretStore *s = installed().load())
        return *s;
    static LibsecretStore real;
    return real;
}

} // namespace platform
