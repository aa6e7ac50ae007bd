#pragma once
// The application's layer over the notice engine: ordinary notices from a
// title, a body and a tone; cards with buttons whose presses come back to the
// code that asked; the brand's card colours; the channel other processes post
// on and the one card such a post may produce; and the notice self-test and
// screenshots behind "--selftest-notice" and "--notice-shot".
#include "app/notices/VKNotice.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QuillmarNotice {
public:
    static constexpr const char* channel = "com.lumevaro.quillmar.notice";

    // A card with the title, the body bounded to 200 characters (the title
    // is not cut), the tone and the id. Any thread.
    static void show(const std::string& title, const std::string& body, VKNoticeTone tone,
                     std::optional<std::string> id = std::nullopt);
    // The same card with buttons. `onAction` gets the pressed action's id,
    // at most once, on the main thread; it replaces a handler stored under
    // the same id. It is registered before the card is posted. Any thread.
    static void show(const std::string& title, const std::string& body, VKNoticeTone tone,
                     const std::string& id, std::vector<VKNoticeAction> actions,
                     std::function<void(const std::string&)> onAction);
    // Wires the engine (on the main queue when called elsewhere), then posts.
    static void post(VKNoticeContent content);
    // Gives the engine the brand theme and this layer's action handler; the
    // first call only. Main thread.
    static void wireOnce();
    static bool wired();

    // negative for failure words, positive for "up to date", "archived",
    // "unlocked", caution for "first", "read-only", "takes pdfs", else
    // neutral; tested on the lower-cased title in that order.
    static VKNoticeTone tone(const std::string& title);
    // Trimmed of white space and line breaks; longer than `limit` characters
    // (user-perceived) it is cut to limit - 1 and "…" is added.
    static std::string bounded(const std::string& text, size_t limit = 200);
    static VKNoticeTheme theme(bool dark);

    // A post from another process becomes a card only for the kind
    // "open-failed", and then only the engine message is taken from it.
    static std::optional<VKNoticeContent> compose(const VKNotice::WireMap& post);
    // Starts the engine's listener on the channel with compose().
    static void listen();

    // The notice self-test: prints its verdict, answers the exit status.
    static int selftest();
    // Every catalogue card in the light and dark theme into `folder`; prints
    // the report, answers the exit status.
    static int writeShots(const std::filesystem::path& folder);

    // Pending button handlers by card id (main thread).
    static std::map<std::string, std::function<void(const std::string&)>>& handlers();
    static void resetForTesting();

private:
    static void handleAction(const VKNoticeContent& content, const std::string& actionId);
};
