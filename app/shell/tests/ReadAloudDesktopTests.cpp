// Read-aloud from end to end: a real review window and reader page under the
// virtual display, ▶ pressed with real input, espeak-ng speaking into a
// buffer, and the words coming back to the page in order.
#include "app/review/tools/EspeakSynthesizer.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

// espeak-ng into a buffer, with what the window asked and what it reported
// kept for the test.
class RecordingSynthesizer final : public SpeechSynthesizer {
public:
    explicit RecordingSynthesizer(platform::speech::SpeakerOptions options)
        : inner_(std::move(options)) {}
    std::vector<std::string> texts;
    std::vector<std::pair<long long, long long>> ranges;

    void setEvents(Events events) override {
        auto report = events.willSpeakRange;
        events.willSpeakRange = [this, report](long long at, long long length) {
            ranges.emplace_back(at, length);
            if (report)
                report(at, length);
        };
        inner_.setEvents(std::move(events));
    }
    std::vector<Voice> voices() const override { return inner_.voices(); }
    void speak(const std::string &text, const std::optional<std::string> &voice,
               double rate) override {
        texts.push_back(text);
        inner_.speak(text, voice, rate);
    }
    void pause() override { inner_.pause(); }
    void resume() override { inner_.resume(); }
    void stop() override { inner_.stop(); }

private:
    EspeakSynthesizer inner_;
};

// The part of UTF-8 text that a range of UTF-16 units covers.
std::string utf16Slice(const std::string &text, long long at, long long length) {
    std::string out;
    long long unit = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
        if (unit >= at && unit < at + length)
            out += text.substr(i, len);
        unit += len == 4 ? 2 : 1;
        i += len;
    }
    return out;
}

class ReadAloudOnTheDesktop : public ReaderDesktopTest {
protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        ReviewWCHost host = keptHost;
        platform::speech::SpeakerOptions options{.output = platform::speech::Output::Buffer};
        // Holds the engine before the second word of the first reading until
        // the test has looked at the page.
        options.beforeWord = [this, go = go.get_future().share()](size_t word) {
            if (word == 1 && !held.exchange(true)) {
                reached.set_value();
                go.wait();
            }
        };
        host.makeSpeaker = [this, options] {
            synth = std::make_shared<RecordingSynthesizer>(options);
            return synth;
        };
        setReviewWCHost(std::move(host));
        dir = qmtest::makeScratchDir("read-aloud-desktop");
    }
    void TearDown() override {
        if (!released)
            go.set_value(); // never leave the engine waiting
        ReaderDesktopTest::TearDown();
    }

    // Clicks the middle of the element where it stands, without scrolling.
    bool clickOn(const std::string &selector) {
        auto r =
            evaluate("(function(){var e=document.querySelector(" + nlohmann::json(selector).dump() +
                     ");if(!e)return null;var r=e.getBoundingClientRect();"
                     "return [r.left+r.width/2,r.top+r.height/2]})()");
        double x = 0, y = 0;
        return r.is_array() &&
               qmtest::gtk::rootPoint(widget(), r[0].get<double>(), r[1].get<double>(), &x, &y) &&
               qmtest::gtk::clickWith(x, y, 1);
    }
    void snapshot(const std::string &name) {
        qmtest::snapshotBothThemes(*wc->web, name, [&](const std::string &theme) {
            evaluate("__qmrScheme('" + theme + "'), true");
        }, 0.4);
    }

    std::shared_ptr<RecordingSynthesizer> synth;
    std::promise<void> reached, go;
    std::atomic<bool> held{false};
    bool released = false;
    fs::path dir;
};

TEST_F(ReadAloudOnTheDesktop, PlayReadsTheCurrentPageWordByWordInOrder) {
    qmtest::PdfFixture fixture = qmtest::PdfFixture::pages(0);
    fixture.add({.marker = "Quiet rivers carry old stones"});
    fixture.add({.marker = "Second page words"});
    const std::string path = fixture.write(dir / "words.pdf").string();
    ASSERT_TRUE(open(path));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    ASSERT_TRUE(pumpUntil(
        [&] { return evaluate("document.getElementById('speakplay').disabled") == false; }, 30));

    // The play click's "speak" command must not cross the reader's own
    // requests, and a click that was lost leaves the controls idle, so it is
    // made again.
    awaitReaderRequests();
    ASSERT_TRUE(qmtest::clickUntil(
        *wc, "#speakplay",
        "['loading','playing'].includes(document.getElementById('speakplay').parentElement.dataset.state)", true))
        << "the page never started reading";
    auto heldAtWord = reached.get_future();
    ASSERT_TRUE(pumpUntil(
        [&] { return heldAtWord.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        60));
    // The first word is marked on the page while the second waits; the
    // controls offer pause and stop.
    ASSERT_TRUE(pumpUntil(
        [&] { return evaluate("document.querySelectorAll('.qmr-speak-mark').length") == 1; }, 30));
    EXPECT_EQ(evaluate("document.getElementById('speakplay').getAttribute('aria-label')"),
              "Pause reading");
    EXPECT_EQ(evaluate("document.getElementById('speakstop').disabled"), false);
    snapshot("reader-read-aloud");
    // The speed menu offers the paces, the current one named on its button.
    ASSERT_TRUE(clickOn("#speakspeed"));
    ASSERT_TRUE(pumpUntil(
        [&] { return evaluate("document.querySelectorAll('.qmr-menu button').length") == 5; }, 10));
    EXPECT_EQ(evaluate("Array.from(document.querySelectorAll('.qmr-menu "
                       "button')).map(b=>b.textContent).join(' ')"),
              "0.75× 1× 1.25× 1.5× 2×");
    snapshot("reader-read-aloud-speed");
    ASSERT_TRUE(clickOn("#speakspeed"));
    ASSERT_TRUE(
        pumpUntil([&] { return evaluate("!!document.querySelector('.qmr-menu')") == false; }, 10));
    go.set_value();
    released = true;

    // Both short pages go in one reading.
    ASSERT_TRUE(pumpUntil(
        [&] { return evaluate("document.getElementById('speech').dataset.state") == "idle"; }, 60));
    ASSERT_EQ(synth->texts.size(), 1u);
    const std::string &text = synth->texts.front();
    EXPECT_EQ(text.find("Quiet rivers carry old stones"), 0u) << text;
    EXPECT_NE(text.find("Second page words"), std::string::npos) << text;

    // The words of the reading, in order, each where the page's text has it.
    std::vector<std::string> words;
    for (auto [at, length] : synth->ranges)
        words.push_back(utf16Slice(text, at, length));
    EXPECT_EQ(words, (std::vector<std::string>{"Quiet", "rivers", "carry", "old", "stones",
                                               "Second", "page", "words"}));
    EXPECT_EQ(evaluate("document.querySelectorAll('.qmr-speak-mark').length"), 0)
        << "the mark goes at the end";
}

} // namespace
