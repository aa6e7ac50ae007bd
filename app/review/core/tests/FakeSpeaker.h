#pragma once
// A synthesizer that records what the window asks of it; tests raise its
// events themselves.
#include "app/review/core/SpeechSynthesizer.h"

#include <string>
#include <vector>

struct FakeSpeaker final : SpeechSynthesizer {
    struct Spoken {
        std::string text;
        std::optional<std::string> voice;
        double rate = 0;
    };
    Events events;
    std::vector<Voice> installed;
    std::vector<Spoken> spoken;
    std::vector<std::string> calls; // "speak", "pause", "resume", "stop"

    void setEvents(Events e) override { events = std::move(e); }
    std::vector<Voice> voices() const override { return installed; }
    void speak(const std::string &text, const std::optional<std::string> &voice,
               double rate) override {
        spoken.push_back({text, voice, rate});
        calls.push_back("speak");
    }
    void pause() override { calls.push_back("pause"); }
    void resume() override { calls.push_back("resume"); }
    void stop() override { calls.push_back("stop"); }
};
