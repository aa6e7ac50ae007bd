// espeak-ng for real, into a buffer: word ranges in UTF-16 units, pausing
// before a word and resuming from it, cutting a reading off.
#include "platform/speech/EspeakSpeaker.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using platform::speech::EspeakSpeaker;
using platform::speech::Output;
using platform::speech::SpeakerOptions;

namespace {

struct Recorder {
    std::vector<std::string> log; // "started", "range 0+4", ...
    std::vector<std::pair<long long, long long>> ranges;

    platform::speech::Events events() {
        platform::speech::Events e;
        e.willSpeakRange = [this](long long at, long long len) {
            ranges.emplace_back(at, len);
            log.push_back("range " + std::to_string(at) + "+" + std::to_string(len));
        };
        e.started = [this] { log.push_back("started"); };
        e.paused = [this] { log.push_back("paused"); };
        e.continued = [this] { log.push_back("continued"); };
        e.finished = [this] { log.push_back("finished"); };
        e.cancelled = [this] { log.push_back("cancelled"); };
        return e;
    }
    bool ended() const {
        return !log.empty() &&
               (log.back() == "finished" || log.back() == "cancelled" || log.back() == "paused");
    }
};

class EspeakSpeakerTest : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();

    // Runs the main queue until `done` holds; the engine works on its own
    // thread, so this waits for it (generously: the machine may be busy).
    template <class F> void pumpUntil(F done) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            if (d->runUntilIdle() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(done()) << "the engine did not report in time";
    }
};

TEST_F(EspeakSpeakerTest, WordRangesAreUtf16OffsetsInOrder) {
    Recorder rec;
    EspeakSpeaker speaker({.output = Output::Buffer});
    speaker.setEvents(rec.events());
    // "café" is 4 units, the emoji a surrogate pair at 5, "naïve" starts at 8.
    speaker.speak("café 😀 naïve", "gmw/en-US", 0.5);
    pumpUntil([&] { return rec.ended(); });
    EXPECT_EQ(rec.log.front(), "started");
    EXPECT_EQ(rec.log.back(), "finished");
    std::vector<std::pair<long long, long long>> expected{{0, 4}, {5, 2}, {8, 5}};
    EXPECT_EQ(rec.ranges, expected);
}

TEST_F(EspeakSpeakerTest, PlaybackReadsEveryWordWithOrWithoutADevice) {
    // Where no audio device opens (as on a build machine) the reading runs
    // at once; where one does, at the pace of the sound. Either way every
    // word is reported and the reading finishes.
    Recorder rec;
    EspeakSpeaker speaker({.output = Output::Playback});
    speaker.setEvents(rec.events());
    speaker.speak("Short test", std::nullopt, 1.0);
    pumpUntil([&] { return rec.ended(); });
    EXPECT_EQ(rec.log, (std::vector<std::string>{"started", "range 0+5", "range 6+4", "finished"}));
}

TEST_F(EspeakSpeakerTest, ResumeContinuesAtThePausedWord) {
    Recorder rec;
    std::promise<void> reached, go;
    auto goSignal = go.get_future().share();
    bool first = true;
    SpeakerOptions options{.output = Output::Buffer};
    // Holds the engine before the second word until the test has paused.
    options.beforeWord = [&, goSignal](size_t word) {
        if (word == 1 && first) {
            first = false;
            reached.set_value();
            goSignal.wait();
        }
    };
    EspeakSpeaker speaker(options);
    speaker.setEvents(rec.events());
    speaker.speak("one two three four", std::nullopt, 0.5);
    reached.get_future().wait();
    d->runUntilIdle(); // the main queue sees the reading as started
    speaker.pause();
    go.set_value();
    pumpUntil([&] { return rec.ended(); });
    EXPECT_EQ(rec.log, (std::vector<std::string>{"started", "range 0+3", "paused"}));

    speaker.resume();
    pumpUntil([&] { return rec.log.back() == "finished"; });
    EXPECT_EQ(rec.log,
              (std::vector<std::string>{"started", "range 0+3", "paused", "continued", "range 4+3",
                                        "range 8+5", "range 14+4", "finished"}));
}

TEST_F(EspeakSpeakerTest, StopAndANewReadingCutTheOldOneOff) {
    Recorder rec;
    std::promise<void> reached, go;
    auto goSignal = go.get_future().share();
    int readings = 0;
    SpeakerOptions options{.output = Output::Buffer};
    options.beforeWord = [&, goSignal](size_t word) {
        if (word == 0 && readings++ == 0) {
            reached.set_value();
            goSignal.wait();
        }
    };
    EspeakSpeaker speaker(options);
    speaker.setEvents(rec.events());
    speaker.speak("first reading here", std::nullopt, 0.5);
    reached.get_future().wait();
    speaker.speak("second", std::nullopt, 0.5); // the first is cut off before its first word
    go.set_value();
    pumpUntil([&] { return rec.log.size() >= 2 && rec.log.back() == "finished"; });
    EXPECT_EQ(rec.log, (std::vector<std::string>{"cancelled", "started", "range 0+6", "finished"}));

    // With the reading over, resume and stop have nothing to act on.
    rec.log.clear();
    speaker.resume();
    speaker.stop();
    d->runUntilIdle();
    EXPECT_TRUE(rec.log.empty()) << "nothing was reading";
}

TEST_F(EspeakSpeakerTest, RatesMapOntoWordsAMinute) {
    const std::pair<double, int> cases[] = {{0.0, 80},  {0.25, 128}, {0.5, 175}, {0.75, 313},
                                            {1.0, 450}, {-1.0, 80},  {2.0, 450}};
    for (auto [rate, wpm] : cases)
        EXPECT_EQ(EspeakSpeaker::wordsPerMinute(rate), wpm) << rate;
}

TEST_F(EspeakSpeakerTest, VoicesListEspeakIdentifiersWithTheirLanguage) {
    auto voices = EspeakSpeaker::voices();
    auto us = std::find_if(voices.begin(), voices.end(),
                           [](const auto &v) { return v.identifier == "gmw/en-US"; });
    ASSERT_NE(us, voices.end());
    EXPECT_EQ(us->language, "en-us");
    EXPECT_EQ(us->name, "English (America)");
}

} // namespace
