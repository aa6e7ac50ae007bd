#pragma once
// The Finder request link: how the file-manager hand-off passes a selection to
// the application. The link is "qeliz://finder" with the query items "action"
// ("open" or "share"), "count" (the whole selection, also beyond 200) and one
// "path" item per item, at most 200, in selection order.
//
// The application's open-link entry also receives share links, reader links
// and file links, so parse() recognises this shape exactly and refuses every
// other; makeLink() is the writer the hand-off uses. Both are pure.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct QmrFinderRequest {
    static constexpr std::string_view kOpen = "open";
    static constexpr std::string_view kShare = "share";
    // The most path items one link carries.
    static constexpr size_t maxPaths = 200;

    std::string action;                   // "open" or "share"
    std::vector<std::string> paths;       // in link order, none empty, at least one
    std::optional<int64_t> declaredCount; // the whole selection as the sender counted it
    // Any page or program can open a "qeliz:" link, so a share that arrives this
    // way is never acted on silently: the application asks the person first.
    bool needsConfirmation = false;

    bool operator==(const QmrFinderRequest &) const = default;

    // The request a link carries, or nothing when the link is not a Finder
    // request: another scheme or host (letter case aside), no query, or no
    // non-empty "path" item. An action other than "share" (letter case aside)
    // reads as "open"; a "count" that is not a decimal integer gives no
    // declared count. A path holding a NUL byte cannot name a file and is
    // dropped like an empty one. Never throws, never touches the file system.
    static std::optional<QmrFinderRequest> parse(std::string_view link);

    // The link for `action` and a selection: count = paths.size(), then the
    // first `maxPaths` paths. Nothing for an empty selection.
    static std::optional<std::string> makeLink(std::string_view action,
                                               const std::vector<std::string> &paths);

    // Five decoy links must be refused and four control links parsed. Writes
    // "SELFTEST FAIL: <reason>" lines to `err` and a summary line to `out`;
    // returns whether every case passed ("--finder-url-selftest").
    static bool selftest(std::ostream &out, std::ostream &err);
    static bool selftest();
};
