// The page commands of the history, library and welcome pages: open, forget,
// favorite, pin, covers, a set of past documents as one review, the library
// root and the reader; the appearance and keep-windows switches, rebuilding a
// view with a fresh cache, and sharing the reader's file.
#include "app/library/history/HistoryCovers.h"
#include "app/library/history/HistoryStore.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/GeneratedPages.h"
#include "app/support/Stats.h"
#include "platform/DecimalText.h"
#include "platform/web/TabWindow.h"
#include "platform/web/WebView.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr size_t kCoversPerCommand = 48;

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& piece : pieces) out += (out.empty() ? "" : ",") + piece;
    return out;
}

// The "p" item split at line feeds: the pieces that name something existing.
std::vector<std::string> existingLines(const ReviewCommand& command) {
    std::vector<std::string> paths;
    auto value = urlQuery(command.url, "p");
    if (!value) return paths;
    size_t start = 0;
    while (start <= value->size()) {
        size_t end = value->find('\n', start);
        if (end == std::string::npos) end = value->size();
        std::string piece = value->substr(start, end - start);
        std::error_code ec;
        if (!piece.empty() && fs::exists(piece, ec)) paths.push_back(std::move(piece));
        start = end + 1;
    }
    return paths;
}

// The path argument when it has a value.
std::optional<std::string> pathOf(const ReviewCommand& command) {
    auto path = qpath(command.url);
    if (!path || path->empty()) return std::nullopt;
    return path;
}

void answer(const ReviewCommand& command, const std::string& script) {
    if (command.page) command.page->evaluateJavaScript(script);
}

// "histfav" and "histpin": toggles the mark and tells the page its new state.
void toggleMark(const std::string& verb, bool (*toggle)(const std::string&), const char* on, const char* off,
                const char* callback) {
    ReviewVerbs::install(verb, [=](const ReviewCommand& command) {
        auto path = pathOf(command);
        if (!path) return;
        const bool now = toggle(*path);
        Stats::record(now ? on : off);
        answer(command, std::string("window.") + callback + " && " + callback + "(" + BridgeValues::quote(*path) +
                            "," + (now ? "true" : "false") + ")");
    });
}

} // namespace

void AppDelegate::attachHistoryVerbs() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto withSelf = [weak](auto step) {
        return [weak, step](const ReviewCommand& command) {
            if (auto self = weak.lock()) step(*self, command);
        };
    };

    ReviewVerbs::install("openrecent", withSelf([](AppDelegate& self, const ReviewCommand& command) {
        if (auto path = pathOf(command)) self.openRecentItem(*path);
    }));
    // The same chooser as File > Open.
    ReviewVerbs::install("openanother", withSelf([](AppDelegate& self, const ReviewCommand&) { self.openConsolidated(); }));
    // The welcome page's offer: "on=1" brings the tabs open at Quit back at
    // the next start, anything else stops it; the page hears the new state.
    ReviewVerbs::install("keepwindows", [](const ReviewCommand& command) {
        const bool on = urlQuery(command.url, "on").value_or("") == "1";
        AppDelegate::setKeepWindows(on);
        answer(command, std::string("window.qmrKeepWindows && qmrKeepWindows(") +
                            (on ? "true" : "false") + ")");
    });
    ReviewVerbs::install("histforget", [](const ReviewCommand& command) {
        if (auto path = pathOf(command)) HistoryStore::forget(*path);
    });
    toggleMark("histfav", &HistoryStore::toggleFavorite, "history.fav", "history.unfav", "__qmrFavDone");
    toggleMark("histpin", &HistoryStore::togglePinned, "history.pin", "history.unpin", "__qmrPinDone");
    ReviewVerbs::install("histpinclear", [](const ReviewCommand& command) {
        auto left = HistoryStore::clearPins();
        Stats::record("history.unpin");
        answer(command, "window.__qmrPinsDone && __qmrPinsDone([" + joined(BridgeValues::quoteList(left)) + "])");
    });
    ReviewVerbs::install("histclose", [](const ReviewCommand& command) {
        if (command.window && command.window->window()) command.window->window()->performClose();
    });
    ReviewVerbs::install("histbrowse", withSelf([](AppDelegate& self, const ReviewCommand&) {
        self.pick(std::nullopt);
    }));
    ReviewVerbs::install("histcovers", [](const ReviewCommand& command) {
        auto paths = existingLines(command);
        if (paths.empty() || !command.page) return;
        Stats::record("history.covers");
        if (paths.size() > kCoversPerCommand) paths.resize(kCoversPerCommand);
        std::weak_ptr<platform::WebView> page;
        if (command.window && command.window->web.get() == command.page) page = command.window->web;
        HistoryCovers::render(paths, [page](std::map<std::string, std::string> covers) {
            auto web = page.lock();
            if (!web || covers.empty()) return;
            web->evaluateJavaScript("window.__qmrCovers && __qmrCovers({" + joined(BridgeValues::quoteMap(covers)) +
                                    "})");
        });
    });
    ReviewVerbs::install("histlib", [](const ReviewCommand& command) {
        auto paths = existingLines(command);
        if (paths.empty() || !command.window) return;
        Stats::record("history.as_library");
        command.window->loadReview(paths, std::nullopt);
    });
    ReviewVerbs::install("openroot", withSelf([](AppDelegate& self, const ReviewCommand& command) {
        if (auto path = pathOf(command)) self.openPinnedItem(*path);
    }));
    ReviewVerbs::install("pin", withSelf([](AppDelegate& self, const ReviewCommand& command) {
        if (auto path = pathOf(command)) self.pinFolder(*path);
    }));
    ReviewVerbs::install("unpin", withSelf([](AppDelegate& self, const ReviewCommand& command) {
        if (auto path = pathOf(command)) self.unpinFolder(*path);
    }));
    // Without "snap": the page's menu of earlier copies. With one: that copy
    // restored, for the window's own document only.
    ReviewVerbs::install("restoreversion", withSelf([](AppDelegate& self, const ReviewCommand& command) {
        if (!command.window || !command.window->isReader || command.window->sourcePaths.empty()) return;
        auto snap = urlQuery(command.url, "snap");
        if (!snap) self.restorePreviousVersion(*command.window);
        else self.restoreVersionPick(command.window->sourcePaths.front(), *snap);
    }));
    // The draft timeline: the chooser, a set of drafts from a page, and the
    // timeline page's own requests.
    ReviewVerbs::install("drafttimeline", withSelf([](AppDelegate& self, const ReviewCommand&) {
        self.openDraftTimelinePicker();
    }));
    ReviewVerbs::install("timelinego", withSelf([](AppDelegate& self, const ReviewCommand& command) {
        self.openDraftTimeline(qpaths(command.url));
    }));
    ReviewVerbs::install("timelineready", [](const ReviewCommand& command) {
        if (command.window) command.window->pushTimeline();
    });
    ReviewVerbs::install("timelinereorder", [](const ReviewCommand& command) {
        if (command.window) command.window->handleTimelineReorder(command.url);
    });
    // Counted as an open even when no delegate is there to open it.
    ReviewVerbs::install("reader", [weak](const ReviewCommand& command) {
        auto path = pathOf(command);
        if (!path) return;
        Stats::record("doc.open");
        auto self = weak.lock();
        if (!self) return;
        std::optional<std::int64_t> page;
        if (auto text = urlQuery(command.url, "page")) page = platform::decimalValue<std::int64_t>(*text);
        self->services().openReader(*path, {.page = page});
    });
    ReviewVerbs::install("appearance", withSelf([](AppDelegate& self, const ReviewCommand&) {
        self.toggleTheme();
    }));
    ReviewVerbs::install("recache", [](const ReviewCommand& command) {
        if (command.window) command.window->reloadRecache(true);
    });
    // An empty path is a path with nothing at it: it beeps.
    ReviewVerbs::install("share", withSelf([](AppDelegate& self, const ReviewCommand& command) {
        auto path = qpath(command.url);
        if (path && command.page) self.shareFile(*path, *command.page, command.window);
    }));
}
