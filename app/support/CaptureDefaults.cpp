/*
 * Picks one settings store on first use and returns that same reference afterwards; the suite's
 * pointer is static too, so the reference stays valid.
 */
#include "app/support/CaptureDefaults.h"

#include <cstdlib>
#include <memory>

platform::Defaults &captureAwareDefaults() {
    static platform::Defaults &store = []() -> platform::Defaults & {
        const char *suite = std::getenv("DROVIX_CAPTURE_DEFAULTS_SUITE");
        if (suite && *suite) {
            static std::shared_ptr<platform::Defaults> named = platform::Defaults::suite(suite);
            if (named)
                return *named;
        }
        return platform::Defaults::standard();
    }();
    return store;
}
