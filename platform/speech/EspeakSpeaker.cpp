#include "platform/speech/EspeakSpeaker.h"

#include "platform/Dispatch.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <pcaudiolib/audio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace platform::speech {

namespace {

// One reading's flags, raised on the main thread and read between words.
struct Ticket {
    std::uint64_t id = 0;
    std::atomic<bool> cancel{false};
    std::atomic<bool> pause{false};
};

enum class Ending { Finished, Paused, Cancelled };

// The text of a reading by character: where each character starts in the
// UTF-8 bytes and in UTF-16 units (one entry more than there are characters).
struct CharIndex {
    std::vector<size_t> byteAt, unitAt;
    std::vector<bool> blank;

    explicit CharIndex(const std::string &text) {
        size_t units = 0;
        for (size_t at = 0; at < text.size();) {
            unsigned char lead = static_cast<unsigned char>(text[at]);
            size_t len = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 1;
            len = std::min(len, text.size() - at);
            byteAt.push_back(at);
            unitAt.push_back(units);
            blank.push_back(len == 1 && std::strchr(" \t\r\n\f\v", lead) && lead != 0);
            units += len == 4 ? 2 : 1;
            at += len;
        }
        byteAt.push_back(text.size());
        unitAt.push_back(units);
    }
    size_t chars() const { return byteAt.size() - 1; }
};

// The engine's side of one reading; only the engine thread touches it.
struct Run {
    std::shared_ptr<Ticket> ticket;
    const CharIndex *index = nullptr;
    size_t from = 0; // the first character spoken
    size_t words = 0;
    std::optional<size_t> pausedAt;
    bool cancelled = false;
    std::function<void(size_t)> beforeWord;
    std::function<void(long long, long long)> report; // posts a range to the main queue
    audio_object *audio = nullptr;                    // the device; none: the sound is dropped
};

Run *current = nullptr; // the reading in progress, engine thread only

int onSynth(short *samples, int count, espeak_EVENT *events) {
    Run *run = current;
    if (!run)
        return 0;
    for (espeak_EVENT *e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
        if (run->ticket->cancel) {
            run->cancelled = true;
            return 1;
        }
        if (e->type != espeakEVENT_WORD || e->text_position < 1)
            continue;
        size_t at = run->from + static_cast<size_t>(e->text_position - 1);
        size_t end =
            std::min(at + static_cast<size_t>(std::max(e->length, 0)), run->index->chars());
        if (at >= end)
            continue;
        // A "word" of blanks alone has nothing to show.
        bool blank = std::all_of(run->index->blank.begin() + static_cast<long>(at),
                                 run->index->blank.begin() + static_cast<long>(end),
                                 [](bool b) { return b; });
        if (blank)
            continue;
        if (run->beforeWord)
            run->beforeWord(run->words);
        ++run->words;
        if (run->ticket->cancel) {
            run->cancelled = true;
            return 1;
        }
        if (run->ticket->pause) {
            run->pausedAt = at;
            return 1;
        }
        long long unit = static_cast<long long>(run->index->unitAt[at]);
        run->report(unit, static_cast<long long>(run->index->unitAt[end]) - unit);
    }
    // The device takes the sound at the pace it plays it, which paces the
    // reading; a device that fails drops the rest of the sound, not the words.
    if (run->audio && samples && count > 0 &&
        audio_object_write(run->audio, samples, static_cast<size_t>(count) * sizeof(short)) != 0)
        run->audio = nullptr;
    return 0;
}

// espeak-ng keeps its state in the process, so one thread owns it for good.
class Engine {
public:
    static Engine &shared() {
        static Engine *engine = new Engine; // lives as long as the process; never joined
        return *engine;
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    // Engine thread: espeak-ng and its voices loaded, making sound into the
    // callback; false when it cannot start.
    bool loaded() {
        if (!loaded_) {
            espeak_ng_InitializePath(nullptr);
            if (espeak_ng_Initialize(nullptr) != ENS_OK)
                return false;
            if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 100, nullptr) != ENS_OK)
                return false;
            espeak_SetSynthCallback(onSynth);
            loaded_ = true;
        }
        return true;
    }

    // Engine thread: espeak-ng's own audio device, opened for one reading;
    // none when there is no device (the reading then runs at once).
    audio_object *openDevice() {
        if (noDevice_)
            return nullptr;
        if (!device_)
            device_ = create_audio_device_object(nullptr, "Quillmar", "Read aloud");
        if (!device_ ||
            audio_object_open(device_, AUDIO_OBJECT_FORMAT_S16LE,
                              static_cast<uint32_t>(espeak_ng_GetSampleRate()), 1) != 0) {
            noDevice_ = true;
            return nullptr;
        }
        return device_;
    }

private:
    Engine() {
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool loaded_ = false;
    bool noDevice_ = false;
    audio_object *device_ = nullptr;
};

std::string firstLanguage(const char *languages) {
    // A priority byte, then the language; further pairs follow.
    if (!languages || !languages[0])
        return {};
    return languages + 1;
}

} // namespace

struct EspeakSpeaker::Core : std::enable_shared_from_this<Core> {
    enum class State { Idle, Speaking, Paused };

    SpeakerOptions options;
    Events events;
    State state = State::Idle;
    std::shared_ptr<Ticket> ticket;
    std::uint64_t lastId = 0;
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const CharIndex> index;
    std::optional<std::string> voice;
    double rate = kDefaultRate;
    size_t pausedAt = 0;

    template <class... A> void emit(std::function<void(A...)> Events::*which, A... args) {
        auto handler = events.*which; // a handler may replace the events
        if (handler)
            handler(args...);
    }

    void start(size_t from, bool resumed) {
        ticket = std::make_shared<Ticket>();
        ticket->id = ++lastId;
        state = State::Speaking;
        Engine::shared().post([weak = weak_from_this(), ticket = ticket, text = text, index = index,
                               voice = voice, wpm = wordsPerMinute(rate), from, resumed,
                               output = options.output, beforeWord = options.beforeWord] {
            auto toMain = [weak, id = ticket->id](auto step) {
                Dispatch::main()->async([weak, id, step] {
                    if (auto core = weak.lock())
                        step(*core, id);
                });
            };
            if (ticket->cancel || !Engine::shared().loaded()) {
                toMain([](Core &c, std::uint64_t id) { c.ended(id, Ending::Cancelled, 0); });
                return;
            }
            if (!voice || espeak_SetVoiceByName(voice->c_str()) != EE_OK)
                espeak_SetVoiceByName("en-us");
            espeak_SetParameter(espeakRATE, wpm, 0);
            toMain([resumed](Core &c, std::uint64_t id) { c.began(id, resumed); });

            Run run;
            run.ticket = ticket;
            run.index = index.get();
            run.from = from;
            run.beforeWord = beforeWord;
            run.report = [&toMain](long long location, long long length) {
                toMain([location, length](Core &c, std::uint64_t id) {
                    c.range(id, location, length);
                });
            };
            audio_object *device =
                output == Output::Playback ? Engine::shared().openDevice() : nullptr;
            run.audio = device;
            current = &run;
            const char *tail = text->c_str() + index->byteAt[from];
            espeak_Synth(tail, std::strlen(tail) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                         nullptr, nullptr);
            espeak_Synchronize();
            current = nullptr;
            if (device) {
                // A reading cut off goes quiet at once; one that ended plays out.
                if (run.cancelled || run.pausedAt || ticket->cancel)
                    audio_object_flush(device);
                else
                    audio_object_drain(device);
                audio_object_close(device);
            }

            Ending ending = run.cancelled || ticket->cancel ? Ending::Cancelled
                            : run.pausedAt                  ? Ending::Paused
                                                            : Ending::Finished;
            size_t at = run.pausedAt.value_or(0);
            toMain([ending, at](Core &c, std::uint64_t id) { c.ended(id, ending, at); });
        });
    }

    bool isCurrent(std::uint64_t id) const { return ticket && ticket->id == id; }

    void began(std::uint64_t id, bool resumed) {
        if (!isCurrent(id) || state != State::Speaking)
            return;
        emit(resumed ? &Events::continued : &Events::started);
    }

    void range(std::uint64_t id, long long location, long long length) {
        if (isCurrent(id) && state == State::Speaking)
            emit(&Events::willSpeakRange, location, length);
    }

    // A reading that was cut off, or that ended after it was, counts as
    // cancelled whatever the engine saw.
    void ended(std::uint64_t id, Ending ending, size_t at) {
        if (!isCurrent(id) || state != State::Speaking)
            ending = Ending::Cancelled;
        if (isCurrent(id) && state == State::Speaking)
            state = ending == Ending::Paused ? State::Paused : State::Idle;
        if (ending == Ending::Paused) {
            pausedAt = at;
            emit(&Events::paused);
        } else {
            emit(ending == Ending::Finished ? &Events::finished : &Events::cancelled);
        }
    }

    void cutOff() {
        if (state == State::Speaking) {
            ticket->cancel = true; // the engine reports the cancel
        } else if (state == State::Paused) {
            Dispatch::main()->async([weak = weak_from_this()] {
                if (auto core = weak.lock())
                    core->emit(&Events::cancelled);
            });
        }
        state = State::Idle;
    }
};

EspeakSpeaker::EspeakSpeaker(SpeakerOptions options) : core_(std::make_shared<Core>()) {
    core_->options = std::move(options);
}

EspeakSpeaker::~EspeakSpeaker() {
    if (core_->ticket)
        core_->ticket->cancel = true;
}

std::vector<Voice> EspeakSpeaker::voices() {
    // Listed once: the installed voices do not change while the program runs,
    // and a later call must not wait behind a reading on the engine thread.
    static const std::vector<Voice> listed = [] {
        std::promise<std::vector<Voice>> answer;
        auto future = answer.get_future();
        Engine::shared().post([&answer] {
            std::vector<Voice> out;
            if (Engine::shared().loaded())
                if (const espeak_VOICE **list = espeak_ListVoices(nullptr))
                    for (; *list; ++list)
                        out.push_back({(*list)->identifier ? (*list)->identifier : "",
                                       (*list)->name ? (*list)->name : "",
                                       firstLanguage((*list)->languages)});
            answer.set_value(std::move(out));
        });
        return future.get();
    }();
    return listed;
}

int EspeakSpeaker::wordsPerMinute(double rate) {
    rate = std::clamp(rate, kMinimumRate, kMaximumRate);
    double wpm =
        rate <= kDefaultRate
            ? espeakRATE_MINIMUM + (espeakRATE_NORMAL - espeakRATE_MINIMUM) * rate / kDefaultRate
            : espeakRATE_NORMAL + (espeakRATE_MAXIMUM - espeakRATE_NORMAL) * (rate - kDefaultRate) /
                                      (kMaximumRate - kDefaultRate);
    return static_cast<int>(wpm + 0.5);
}

void EspeakSpeaker::setEvents(Events events) {
    core_->events = std::move(events);
}

void EspeakSpeaker::speak(const std::string &text, const std::optional<std::string> &voice,
                          double rate) {
    core_->cutOff();
    core_->text = std::make_shared<const std::string>(text);
    core_->index = std::make_shared<const CharIndex>(text);
    core_->voice = voice;
    core_->rate = rate;
    core_->start(0, false);
}

void EspeakSpeaker::pause() {
    if (core_->state == Core::State::Speaking)
        core_->ticket->pause = true;
}

void EspeakSpeaker::resume() {
    if (core_->state == Core::State::Paused)
        core_->start(core_->pausedAt, true);
}

void EspeakSpeaker::stop() {
    core_->cutOff();
}

} // namespace platform::speech
