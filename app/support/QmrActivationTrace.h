#pragma once
// The activation trace: an opt-in diagnostic that writes to the reader log
// every call that brings the application or a window to the front, with the
// calling stack. It is on only when QMR_TRACE_ACTIVATION is exactly "1" at
// launch. It watches the window layer's activation hook point
// (platform/window/ActivationHooks.h), through which every such call passes.
#include "platform/window/ActivationHooks.h"

#include <optional>
#include <string>
#include <vector>

namespace QmrActivationTrace {

// Installs the trace when the environment asks for it; on the main thread,
// once at launch. A second call does nothing.
void installIfAsked();
bool installed();

// Writes one trace line: "activation trace: " + what + " (active: …); stack: …".
// Callable from any thread; off the main thread the activity reads "off main thread".
void note(const std::string& what);

// The message a hooked call notes, or nothing when it notes nothing (a window
// made key while the application is already active). `appActive` is asked
// only for that case.
std::optional<std::string> messageFor(const platform::activation::Event& event, bool appActive);

// The stack text of a call stack given innermost first, one line per frame in
// the form "frame-number image address symbol + offset": the first two lines
// (note and the hooked call) are dropped, at most 16 are kept, each reduced to
// "symbol + offset", joined with " <- ".
std::string stackText(const std::vector<std::string>& frameLines);

// The calling thread's stack in that line form, innermost first, starting
// with the caller of this function.
std::vector<std::string> callStackLines();

} // namespace QmrActivationTrace
