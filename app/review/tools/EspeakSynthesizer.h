/*
 * Fits platform::speech::EspeakSpeaker to the SpeechSynthesizer interface by passing each call on
 * to the one speaker it owns; playback state is left to that speaker.
 */
#pragma once
// The review window's synthesizer on this desktop: espeak-ng.
#include "app/review/core/SpeechSynthesizer.h"
#include "platform/speech/EspeakSpeaker.h"

class EspeakSynthesizer final : public SpeechSynthesizer {
public:
    explicit EspeakSynthesizer(platform::speech::SpeakerOptions options = {})
        : speaker_(std::move(options)) {}

    void setEvents(Events events) override { speaker_.setEvents(std::move(events)); }
    // Asked of the speaker class rather than of speaker_, so the list cannot depend on the options
    // given to this object.
    std::vector<Voice> voices() const override { return platform::speech::EspeakSpeaker::voices(); }
    void speak(const std::string &text, const std::optional<std::string> &voice,
               double rate) override {
        speaker_.speak(text, voice, rate);
    }
    void pause() override { speaker_.pause(); }
    void resume() override { speaker_.resume(); }
    void stop() override { speaker_.stop(); }

private:
    platform::speech::EspeakSpeaker speaker_;
};
