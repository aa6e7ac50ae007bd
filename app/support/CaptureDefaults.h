#pragma once
// The defaults a kit keeps its settings in: the standard ones, or — in a
// capture run — the throw-away suite that DROVIX_CAPTURE_DEFAULTS_SUITE names,
// so that a capture neither reads nor writes the person's own settings.
#include "platform/Defaults.h"

// Chosen once, on first use; the suite only when it opens.
platform::Defaults &captureAwareDefaults();
