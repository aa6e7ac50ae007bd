#pragma once
// Read-aloud as a review window sees it: one synthesizer per window, which
// speaks one text at a time and reports its progress through the events the
// window set. The desktop's synthesizer is espeak-ng (EspeakSynthesizer);
// tests play the synthesizer's part by calling the events.
//
// Main thread: every call, and every event.
#include "platform/speech/SpeechEvents.h"

#include <optional>
#include <string>
#include <vector>

class SpeechSynthesizer {
public:
    // Ranges count UTF-16 units of the text given to speak().
    using Events = platform::speech::Events;
    using Voice = platform::speech::Voice;

    virtual ~SpeechSynthesizer() = default;
    // Replaces the events of every later report.
    virtual void setEvents(Events events) = 0;
    // The voices it can speak with, in the system's order.
    virtual std::vector<Voice> voices() const = 0;
    // Speaks the text with a voice (by identifier; none: the desktop's) at a
    // rate between platform::speech::kMinimumRate and kMaximumRate.
    virtual void speak(const std::string &text, const std::optional<std::string> &voice,
                       double rate) = 0;
    // Stops before the next word.
    virtual void pause() = 0;
    // Goes on from the word it stopped before; nothing unless paused.
    virtual void resume() = 0;
    // Stops at once.
    virtual void stop() = 0;
};
