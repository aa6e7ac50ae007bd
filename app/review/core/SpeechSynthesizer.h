#pragma once
// Read-aloud as a review window sees it: one synthesizer per window, which
// speaks one text at a time and reports its progress through the events the
// window set. The desktop implementation comes with read-aloud itself; tests
// play the synthesizer's part by calling the events.
//
// Main thread: every call, and every event.
#include <functional>
#include <optional>
#include <string>

class SpeechSynthesizer {
public:
    struct Events {
        // The range of the text (its offset and length) about to be spoken.
        std::function<void(long long location, long long length)> willSpeakRange;
        std::function<void()> started;
        std::function<void()> paused;
        std::function<void()> continued;
        std::function<void()> finished; // the whole text was spoken
        std::function<void()> cancelled;
    };

    virtual ~SpeechSynthesizer() = default;
    // Replaces the events of every later report.
    virtual void setEvents(Events events) = 0;
    // Speaks the text with a voice (by identifier; none: the desktop's).
    virtual void speak(const std::string& text, const std::optional<std::string>& voice) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
};
