// Read-aloud in a review window with a recording synthesizer: the generation
// protocol of "speak" and "speakstop", rates, blank text, keep-awake, and the
// choice of voice.
#include "app/review/core/tests/FakeSpeaker.h"
#include "app/review/core/tests/ReaderRoadTestUtil.h"
#include "app/review/tools/ReadAloudAndLinkVerbs.h"
#include "app/support/ConfigDocument.h"

namespace {

using Voice = SpeechSynthesizer::Voice;

class ReadAloudTest : public ReaderRoadTest {
protected:
    std::shared_ptr<FakeSpeaker> speaker = std::make_shared<FakeSpeaker>();
    std::vector<std::string> awake; // "begin <reason>" / "end <token>"
    std::shared_ptr<ReviewWC> wc;

    void SetUp() override {
        ReaderRoadTest::SetUp();
        ReviewWCHost host = reviewWCHost();
        host.makeSpeaker = [this] { return speaker; };
        host.beginActivity = [this](const std::string &reason) {
            awake.push_back("begin " + reason);
            return ActivityToken(awake.size());
        };
        host.endActivity = [this](ActivityToken t) { awake.push_back("end " + std::to_string(t)); };
        setReviewWCHost(host);
        ReadAloudAndLinkVerbs::install();
        speaker->installed = {{"gmw/en", "English (Great Britain)", "en-gb"},
                              {"gmw/de", "German", "de"},
                              {"gmw/en-US-nyc", "English (America, New York City)", "en-us-nyc"},
                              {"gmw/en-US", "English (America)", "en-us"}};
        updateConfig([](ConfigDict &c) { c.erase("tts_voice"); });
        wc = readerTab();
    }

    void send(const std::string &url) { wc->decidePolicyFor(command(url)); }
    // Answers the oldest text request of the page.
    void answerText(const nlohmann::json &value) {
        auto &evals = page(*wc).evaluations;
        for (size_t i = 0; i < evals.size(); ++i)
            if (evals[i].script == "window.__qmrSpeakText || ''" && evals[i].done) {
                page(*wc).answerEvaluation(i, platform::ScriptResult::success(value));
                return;
            }
        FAIL() << "the page was not asked for its text";
    }
    int reportsContaining(const std::string &fragment) {
        return countContaining(page(*wc).evaluatedScripts(), fragment);
    }
};

TEST_F(ReadAloudTest, RateAndGenerationComeFromTheCommandOrTheirDefaults) {
    struct Case {
        std::string query;
        double rate;
        long long gen;
    };
    const Case cases[] = {
        {"rate=2.0&gen=5", 1.0, 5},    // above the fastest: the fastest
        {"rate=-1&gen=9", 0.0, 9},     // below the slowest: the slowest
        {"rate=0.65", 0.65, 10},       // no generation: the next one
        {"rate=fast&gen=x2", 0.5, 11}, // unreadable: the default rate, the next generation
    };
    for (const Case &c : cases) {
        send("qeliz://speak?" + c.query);
        EXPECT_EQ(wc->speakGen, c.gen) << c.query;
        answerText("Some words.");
        ASSERT_FALSE(speaker->spoken.empty());
        EXPECT_DOUBLE_EQ(speaker->spoken.back().rate, c.rate) << c.query;
        EXPECT_EQ(speaker->spoken.back().text, "Some words.");
    }
    // Each "speak" stopped what was being said before asking for the text.
    EXPECT_EQ(speaker->calls.front(), "stop");
    EXPECT_EQ(countContaining(speaker->calls, "stop"), 4);
    // One keep-awake for the whole session of readings.
    EXPECT_EQ(awake, (std::vector<std::string>{"begin Quillmar read-aloud"}));
}

TEST_F(ReadAloudTest, AStaleTextIsDroppedAndReportsCarryTheCurrentGeneration) {
    send("qeliz://speak?gen=3");
    send("qeliz://speakstop");
    answerText("Too late.");
    EXPECT_TRUE(speaker->spoken.empty());
    EXPECT_EQ(reportsContaining("qmrSpeakDone"), 0) << "no done for a reading that never started";
    EXPECT_TRUE(awake.empty());

    // A new reading over one in progress: the old one is cut off, and what
    // the synthesizer reports from then on names the new generation.
    send("qeliz://speak?gen=7");
    answerText("First text.");
    send("qeliz://speak?gen=8");
    speaker->events.cancelled();
    answerText("Second text.");
    ASSERT_EQ(speaker->spoken.size(), 2u);
    EXPECT_EQ(speaker->spoken.back().text, "Second text.");
    speaker->events.willSpeakRange(0, 6);
    EXPECT_EQ(reportsContaining("qmrSpeakState('stopped',8)"), 1);
    EXPECT_EQ(reportsContaining("qmrSpeakRange(0,6,8)"), 1);

    // The end of the reading lets the display sleep again; a stop after it
    // has nothing left to end.
    speaker->events.finished();
    EXPECT_EQ(reportsContaining("qmrSpeakDone(8)"), 1);
    EXPECT_EQ(awake, (std::vector<std::string>{"begin Quillmar read-aloud", "end 1"}));
    send("qeliz://speakstop");
    EXPECT_EQ(awake.size(), 2u);
    EXPECT_EQ(wc->speakGen, 9);
}

TEST_F(ReadAloudTest, NothingToReadIsDoneAtOnce) {
    const nlohmann::json answers[] = {" \n\t\n ", nullptr, 42};
    long long gen = 20;
    for (const auto &answer : answers) {
        send("qeliz://speak?gen=" + std::to_string(gen));
        answerText(answer);
        EXPECT_EQ(reportsContaining("qmrSpeakDone(" + std::to_string(gen) + ")"), 1)
            << answer.dump();
        ++gen;
    }
    // A page whose script fails reads as empty too.
    send("qeliz://speak?gen=30");
    auto &evals = page(*wc).evaluations;
    page(*wc).answerEvaluation(evals.size() - 1, platform::ScriptResult::failure("ReferenceError"));
    EXPECT_EQ(reportsContaining("qmrSpeakDone(30)"), 1);
    EXPECT_TRUE(speaker->spoken.empty());
    EXPECT_TRUE(awake.empty()) << "no keep-awake without speech";
}

TEST_F(ReadAloudTest, TheVoiceIsTheConfiguredOneOrAmericanEnglishFirst) {
    // Automatic: American English before the other English voices, whatever
    // the list's order.
    EXPECT_EQ(wc->bestVoice(), "gmw/en-US");
    // The automatic choice is kept until the settings clear it.
    speaker->installed.erase(speaker->installed.end() - 1);
    EXPECT_EQ(wc->bestVoice(), "gmw/en-US");
    wc->speakVoice.reset();
    EXPECT_EQ(wc->bestVoice(), "gmw/en") << "then the system's order among English voices";

    struct Case {
        nlohmann::json setting;
        std::optional<std::string> voice;
    };
    const Case cases[] = {
        {"gmw/de", "gmw/de"},   // an installed voice, English or not
        {"gmw/gone", "gmw/en"}, // no longer installed: automatic
        {"auto", "gmw/en"},     {"", "gmw/en"}, {17, "gmw/en"}, // not text
    };
    for (const Case &c : cases) {
        updateConfig([&](ConfigDict &config) { config["tts_voice"] = c.setting; });
        wc->speakVoice.reset();
        EXPECT_EQ(wc->bestVoice(), c.voice) << c.setting.dump();
    }

    // No English voice at all: nothing chosen, the synthesizer's own default.
    updateConfig([](ConfigDict &c) { c.erase("tts_voice"); });
    speaker->installed = {{"gmw/de", "German", "de"}};
    wc->speakVoice.reset();
    EXPECT_EQ(wc->bestVoice(), std::nullopt);

    // The reading uses the choice.
    speaker->installed = {{"gmw/en-US", "English (America)", "en-us"}};
    wc->speakVoice.reset();
    send("qeliz://speak");
    answerText("Hello.");
    ASSERT_EQ(speaker->spoken.size(), 1u);
    EXPECT_EQ(speaker->spoken[0].voice, "gmw/en-US");
}

} // namespace
