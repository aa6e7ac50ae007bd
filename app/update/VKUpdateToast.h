#pragma once
// The updated toast's life, apart from its window: one toast at a time, gone
// 4 s after it shows, held while the pointer rests on it, and gone a fresh
// 4 s after the pointer leaves. The timer runs on the main queue of the
// process's dispatcher (virtual time in tests). Main thread only.
#include "platform/Dispatch.h"

#include <functional>
#include <optional>
#include <string>

class VKUpdateToast {
public:
    static constexpr double kLifetime = 4.0;
    static constexpr const char *kSeeWhatsNew = "See what's new";
    static constexpr const char *kCloseLabel = "Close";

    // "<app> updated to <version>".
    static std::string text(const std::string &appName, const std::string &version);

    // The one toast of the process.
    static VKUpdateToast &shared();

    // Starts a toast whose window `takeDown` removes, and its 4 s timer.
    // False, and nothing changes, while a toast shows: the new one is dropped.
    bool begin(std::function<void()> takeDown);
    // The pointer entered (true: the timer stops) or left (false: a fresh
    // 4 s starts). Nothing while no toast shows.
    void hover(bool inside);
    // The close button or the timer: stops the timer and takes the window
    // down. Nothing while no toast shows.
    void dismiss();

    bool showing() const { return showing_; }
    bool timerRunning() const { return timer_.isActive(); }

    // Forgets the toast without taking anything down (tests).
    void resetForTesting();

private:
    void scheduleDismiss();

    bool showing_ = false;
    std::function<void()> takeDown_;
    platform::Timer timer_;
};
