#pragma once
// The welcome screenshot's page watcher: when the welcome page has loaded it
// puts the page into a still state (the chosen theme, no animation, the tools
// tab when asked), waits 0.9 s, takes a snapshot, refuses a blank frame and
// writes the PNG. Every path ends in `finish` exactly once, with the exit
// status and the lines for standard output and standard error.
//
// Main thread only; the wait runs on the main queue.
#include "platform/image/Bitmap.h"
#include "platform/web/WebView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class ShotDelegate : public std::enable_shared_from_this<ShotDelegate> {
public:
    struct Outcome {
        int status = 1;
        std::string standardOutput; // "OK …" when written
        std::string standardError;  // the reason otherwise
    };
    using Finish = std::function<void(const Outcome&)>;

    // The frame counts as blank below this luminance span.
    static constexpr double kBlankSpan = 0.35;

    ShotDelegate(std::string out, bool wantTools, bool dark, Finish finish);
    ShotDelegate(const ShotDelegate&) = delete;
    ShotDelegate& operator=(const ShotDelegate&) = delete;

    const std::string out;
    const bool wantTools;
    const bool dark;

    // Watches `view`'s loads. The view must outlive the delegate's work.
    void attach(platform::WebView& view);
    void didFinish(platform::WebView& view);
    void didFail(const std::string& error);
    void didSnapshot(const std::optional<std::string>& png, const std::string& error);
    // Ends with status 1 and `message` unless something ended it already.
    void fail(const std::string& message);
    bool finished() const { return finished_; }

    // The script that readies the page: theme, animations off, tools tab.
    static std::string preparationScript(bool dark, bool wantTools);
    // Largest minus smallest luminance over the central area (x from 20% to
    // 80%, y from 15% to 95%), one pixel in 7 each way; -1 when the area
    // holds no pixel (a picture 1 pixel wide or high).
    static double contentSpan(const platform::image::Bitmap& picture);

private:
    void end(Outcome outcome);

    Finish finish_;
    bool finished_ = false;
    bool loaded_ = false;
};
