#pragma once
// The Settings page's voice list: the speech engine's English voices, those
// for "en-US" first, each keeping the engine's order within its rank. The
// engine here has one quality, so every label says "Standard". Pure; any
// thread.
#include "platform/speech/SpeechEvents.h"

#include <string>
#include <vector>

namespace PanelVoices {

// [{"id": identifier, "label": "<name> (Standard, <language>)"}, ...] as
// compact JSON; "[]" when it cannot be written. Languages are compared
// without regard to case and shown as "en-US".
std::string optionsJSON(const std::vector<platform::speech::Voice> &voices);

} // namespace PanelVoices
