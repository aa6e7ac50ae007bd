// Cross-document links across the reader windows: link mode with its
// pending first end, finishing a link into links.json, and following a link
// to the reader of its other end, opening that document when no visible
// reader shows it. What one reader answers by itself (its endpoint, its
// links) is ReviewWC's (ReviewWCLinks.cpp); deleting links and their notes
// is LinkNotes.cpp's.
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/GeneratedPages.h"
#include "app/support/LinksStore.h"
#include "platform/Dispatch.h"
#include "platform/crypto/Digest.h"
#include "platform/web/TabWindow.h"
#include "platform/web/WebView.h"

#include <chrono>

namespace {

// Said in every reader when links.json refused the new link; link mode stays
// on so the person can try again or cancel.
std::string notSavedText(const std::string &why) {
    // The reason lands in mid-sentence, so it should carry no full stop of its own: "disk full"
    // gives "The link was not saved: disk full. Link mode is still on."
    return "The link was not saved: " + why + ". Link mode is still on.";
}

// Keeps only readers that have both a window and a page, so callers use wc->window() and wc->web
// without checking them again. The shared pointers hold each reader while a caller works through
// the list.
std::vector<std::shared_ptr<ReviewWC>> readerWindows(const AppDelegate &self) {
    std::vector<std::shared_ptr<ReviewWC>> out;
    for (const auto &wc : self.windows)
        if (wc && wc->isReader && wc->window() && wc->web)
            out.push_back(wc);
    return out;
}

// One reader gets its scripts in the order given before the next reader gets its first. Readers
// that are not shown are told too, unlike in showLinkEnd, so their link mode stays in step with
// the rest.
void tellReaders(const AppDelegate &self, std::initializer_list<std::string> scripts) {
    for (const auto &wc : readerWindows(self))
        for (const auto &script : scripts)
            wc->web->evaluateJavaScript(script);
}

// The platform's clock is asked, not the system's directly. The cast drops any part of a
// millisecond: 1999.6 ms gives 1999.
long long nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               platform::Dispatch::clock().wallNow().time_since_epoch())
        .count();
}

// Shows one end: in the first visible reader of its document, brought to the
// front; else the focus waits for the document, opened at the end's page.
void showLinkEnd(AppDelegate &self, const LinkFocus &end, std::optional<long long> page) {
    // The first match in the order of the window list wins. A reader of the right document that is
    // not shown is passed over, and the document then goes through openReader.
    for (const auto &wc : readerWindows(self)) {
        if (wc->linkDocument() != end.path || !AppDelegate::isShown(*wc))
            continue;
        wc->window()->makeKeyAndOrderFront();
        wc->web->evaluateJavaScript(LinkPageCalls::focusLink(end.id, end.end));
        return;
    }
    // Stored before the reader is opened, so the focus is already there when that reader's page
    // sends "links" and takeLinkFocus looks for it.
    self.pendingLinkFocus = end;
    self.services().openReader(end.path, {.page = page});
}

} // namespace

void AppDelegate::beginLink(const nlohmann::json &endpoint) {
    pendingLinkEndpoint = endpoint;
    tellReaders(*this, {LinkPageCalls::linkMode(true, LinkPageCalls::label(endpoint)),
                        LinkPageCalls::toast(LinkPageCalls::kLinkingToast)});
}

void AppDelegate::finishLink(const nlohmann::json &endpoint) {
    // Finishing with no first end counts as starting: this endpoint becomes the first one, and the
    // next finish makes the link.
    if (!pendingLinkEndpoint) {
        beginLink(endpoint);
        return;
    }
    // The step dereferences pendingLinkEndpoint, so the first end must stay set until updateLinks
    // has returned. The five pairs each begin with a string, which makes the JSON library build an
    // object here and not an array.
    auto saved = updateLinks([&](nlohmann::json &links) {
        links.push_back({{"id", platform::crypto::randomUUID()},
                         {"a", *pendingLinkEndpoint},
                         {"b", endpoint},
                         {"note", ""},
                         {"created", nowMillis()}});
        return true;
    });
    // The first end is kept on failure, so another "linkfinish" tries again with the same one.
    if (!saved.ok) {
        tellReaders(*this, {LinkPageCalls::toast(notSavedText(saved.error), true)});
        return;
    }
    pendingLinkEndpoint.reset();
    tellReaders(*this, {LinkPageCalls::linkMode(false),
                        LinkPageCalls::toast(LinkPageCalls::kCreatedToast)});
    // A second round, so that every reader has left link mode and got its toast before the first
    // one is asked to reload.
    tellReaders(*this, {LinkPageCalls::reloadLinks()});
}

// Works without a pending end as well: the reset then does nothing and the readers are simply told
// that link mode is off.
void AppDelegate::cancelLink() {
    pendingLinkEndpoint.reset();
    tellReaders(*this, {LinkPageCalls::linkMode(false)});
}

// The page's answer comes through a callback, so only a weak reference is held and the delegate
// may be gone by then. An answer that does not parse as a jump is dropped.
void AppDelegate::handleLinkJump(platform::WebView &web) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    web.evaluateJavaScript(LinkPageCalls::kReadJump, [weak](const platform::ScriptResult &result) {
        auto self = weak.lock();
        auto jump = LinkPageCalls::jumpAnswer(result);
        if (self && jump)
            showLinkEnd(*self, {jump->path, jump->id, jump->end}, jump->page);
    });
}

// Shows both ends of the link with this id, "a" first and then "b". An id that no link has does
// nothing.
void AppDelegate::handleLinkOpenPair(const std::string &url) {
    auto id = urlQuery(url, "id");
    if (!id)
        return;
    for (const auto &link : loadLinks()) {
        // The type is tested before the value is read, because get<std::string>() throws on
        // anything but a string. One malformed entry is skipped and the search goes on.
        auto linkId = link.find("id");
        if (linkId == link.end() || !linkId->is_string() || linkId->get<std::string>() != *id)
            continue;
        for (const char *side : {"a", "b"}) {
            auto end = link.find(side);
            // A side that is missing or yields no path is skipped, and the other side is still
            // shown.
            auto path = end == link.end() ? std::nullopt : linkEndPath(*end);
            if (!path)
                continue;
            // Only a whole number counts as a page: 4 is passed on, while "4", 4.5 or no entry
            // leaves the page unset.
            auto page = end->find("page");
            showLinkEnd(*this, {*path, *id, side},
                        page != end->end() && page->is_number_integer()
                            ? std::optional<long long>(page->get<long long>())
                            : std::nullopt);
        }
        // Ids count as unique, so the search ends at the first match.
        return;
    }
}

// Hands the waiting focus over once, and only to the document it was meant for. The paths are
// compared as plain text, so the two must be spelled alike.
std::optional<LinkFocus> AppDelegate::takeLinkFocus(const std::string &path) {
    if (!pendingLinkFocus || pendingLinkFocus->path != path)
        return std::nullopt;
    // Moving out of an optional leaves it engaged, so without the reset the next request for links
    // would find a hollow focus still waiting.
    auto focus = std::move(pendingLinkFocus);
    pendingLinkFocus.reset();
    return focus;
}

void AppDelegate::attachLinkVerbs() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto withSelf = [weak](auto step) {
        return [weak, step](const ReviewCommand &command) {
            if (auto self = weak.lock())
                step(*self, command);
        };
    };
    // The endpoint is read from the page that sent the command.
    auto withEndpoint = [weak](void (AppDelegate::*use)(const nlohmann::json &)) {
        // Nothing happens if the page gives no endpoint, so link mode stays as it was. The
        // delegate is locked only once the answer is in, because it may go away while the page is
        // being read.
        return [weak, use](const ReviewCommand &command) {
            if (!command.page)
                return;
            ReviewWC::readLinkEndpoint(*command.page, [weak, use](std::optional<nlohmann::json> end) {
                auto self = weak.lock();
                if (self && end)
                    ((*self).*use)(*end);
            });
        };
    };
    ReviewVerbs::install("linkstart", withEndpoint(&AppDelegate::beginLink));
    ReviewVerbs::install("linkfinish", withEndpoint(&AppDelegate::finishLink));
    ReviewVerbs::install("linkcancel",
                         withSelf([](AppDelegate &self, const ReviewCommand &) { self.cancelLink(); }));
    // The window and page are checked before takeLinkFocus runs; otherwise a command with no page
    // to answer would use up the waiting focus.
    ReviewVerbs::install("links", withSelf([](AppDelegate &self, const ReviewCommand &command) {
                             if (command.window && command.page)
                                 command.window->sendLinks(
                                     *command.page,
                                     self.takeLinkFocus(command.window->linkDocument()));
                         }));
    ReviewVerbs::install("linkjump", withSelf([](AppDelegate &self, const ReviewCommand &command) {
                             if (command.page)
                                 self.handleLinkJump(*command.page);
                         }));
    ReviewVerbs::install("linkopenpair",
                         withSelf([](AppDelegate &self, const ReviewCommand &command) {
                             self.handleLinkOpenPair(command.url);
                         }));
}
