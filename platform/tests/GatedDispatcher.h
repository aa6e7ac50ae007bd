#pragma once
// A threaded dispatcher that can keep a caller inside Dispatch::main() until
// the test lets it go, and tells on which thread it ends: the thread that
// ends the process's dispatcher must be one that may wait for its workers.
#include "platform/Semaphore.h"
#include "platform/ThreadDispatcher.h"

#include <atomic>
#include <functional>
#include <thread>

namespace qmtest {

class GatedDispatcher final : public platform::Dispatcher {
public:
    explicit GatedDispatcher(std::function<void(std::thread::id)> ended)
        : ended_(std::move(ended)), inner_(std::make_shared<platform::ThreadDispatcher>()) {}
    ~GatedDispatcher() override { ended_(std::this_thread::get_id()); }

    platform::QueueRef main() override {
        if (holdNextMainCall.exchange(false)) {
            inside.signal();
            release.wait();
        }
        return inner_->main();
    }
    platform::QueueRef makeSerial(const std::string& label) override {
        return inner_->makeSerial(label);
    }
    platform::QueueRef global(platform::QoS qos) override { return inner_->global(qos); }
    platform::Clock& clock() override { return inner_->clock(); }
    void schedule(platform::QueueRef queue, platform::MonoTime deadline, platform::Job job,
                  std::shared_ptr<platform::TimerState> state) override {
        inner_->schedule(std::move(queue), deadline, std::move(job), std::move(state));
    }
    void stopBackgroundWork(platform::Duration grace) override {
        inner_->stopBackgroundWork(grace);
    }

    // The next call of main() signals `inside`, then waits for `release`.
    std::atomic<bool> holdNextMainCall{false};
    platform::Semaphore inside{0};
    platform::Semaphore release{0};

private:
    std::function<void(std::thread::id)> ended_;
    std::shared_ptr<platform::ThreadDispatcher> inner_;
};

} // namespace qmtest
