#pragma once
// Read-aloud over espeak-ng. The engine is one per process and runs on its
// own thread; a speaker hands it one text at a time and turns what it reports
// into Events on the main queue, word positions as UTF-16 offsets into the
// text given to speak(). The sound goes to espeak-ng's own audio layer
// (pcaudiolib: PulseAudio, else ALSA), which plays it at its pace; each
// word is reported as its sound is handed over.
//
// Pausing stops before the next word; resuming speaks again from that word.
// A new speak(), stop() or the speaker's end cuts the reading off, which is
// reported as cancelled. Calls are made on the main thread.
#include "platform/speech/SpeechEvents.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::speech {

enum class Output {
    Playback, // played on the desktop's audio device; as Buffer when none opens
    Buffer,   // the sound is made and dropped, as fast as it can be made
};

struct SpeakerOptions {
    Output output = Output::Playback;
    // Called on the engine's thread before each word is reported, with the
    // word's number in this stretch of reading (from 0; a resumed reading
    // counts afresh). Tests use it to act between words; the engine waits
    // while it runs.
    std::function<void(size_t word)> beforeWord;
};

class EspeakSpeaker {
public:
    explicit EspeakSpeaker(SpeakerOptions options = {});
    ~EspeakSpeaker();
    EspeakSpeaker(const EspeakSpeaker &) = delete;
    EspeakSpeaker &operator=(const EspeakSpeaker &) = delete;

    // The installed voices in espeak-ng's order; empty when the engine could
    // not start. Waits for the engine thread.
    static std::vector<Voice> voices();
    // 0…1 onto espeak-ng's 80…450 words a minute, 0.5 giving its normal 175;
    // values outside are clamped.
    static int wordsPerMinute(double rate);

    void setEvents(Events events);
    // A voice identifier of voices(); none, or one that does not load, reads
    // with American English.
    void speak(const std::string &text, const std::optional<std::string> &voice, double rate);
    void pause();
    void resume(); // only when paused
    void stop();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace platform::speech
