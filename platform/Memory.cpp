/*
 * Hands unused heap pages back under glibc; does nothing elsewhere.
 */
#include "platform/Memory.h"

#include <malloc.h>

namespace platform::Memory {

void returnFreed() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace platform::Memory
