// Notices posted by other processes: the listener, its rate limit and
// marker file, and the generic reading of a post.
#include "app/notices/VKNotice.h"

#include "app/notices/VKNoticeState.h"
#include "platform/DecimalText.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"
#include "platform/text/Graphemes.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

using VKNoticeInternal::state;

namespace {

// The first `n` user-perceived characters; never trims, never adds an ellipsis.
std::string prefix(const std::string& text, size_t n) {
    // The boundaries include both ends, so there is one more of them than characters. For three
    // characters and n = 2 the cut falls at bounds[2], the byte where the third begins, and no
    // character is split.
    auto bounds = platform::text::graphemeBoundaries(text);
    if (bounds.size() - 1 <= n) return text;
    return text.substr(0, bounds[n]);
}

std::optional<std::string> field(const VKNotice::WireMap& post, const char* key) {
    auto it = post.find(key);
    if (it == post.end()) return std::nullopt;
    return it->second;
}

} // namespace

// Ends the old subscription before its bus is let go. The new bus is not subscribed here, so
// listen has to be called afterwards.
void VKNotice::setWireBus(std::shared_ptr<NoticeWireBus> bus) {
    auto& s = state();
    if (s.wireBus && s.listening) s.wireBus->unsubscribe();
    s.listening = false;
    s.wireBus = std::move(bus);
}

std::vector<platform::MonoTime>& VKNotice::recent() { return state().recent; }

std::filesystem::path VKNotice::listenerMarker(const std::string& channel) {
    std::filesystem::path caches = platform::Paths::cacheHome();
    if (caches.empty()) caches = std::filesystem::temp_directory_path();
    return caches / (channel + ".listener");
}

// Needs a bus from setWireBus. A second call replaces the first subscription, and the marker is
// written only once subscribing has succeeded. The callback holds its own copy of compose, so the
// caller's may go away.
void VKNotice::listen(const std::string& channel, Compose compose) {
    auto& s = state();
    if (s.wireBus && s.listening) s.wireBus->unsubscribe();
    s.listening = false;
    if (!s.wireBus) {
        platform::SystemLog::write("VKNotice: no session bus; notices from other processes are off");
        return;
    }
    const uid_t me = getuid();
    s.listening = s.wireBus->subscribe(channel, [compose, me](const NoticeWirePost& post) {
        // Only the user's own processes may put a card on the screen.
        if (!post.senderUid || *post.senderUid != me) {
            platform::SystemLog::write(
                "VKNotice: dropped a notice post from " +
                (post.senderUid ? "uid " + std::to_string(*post.senderUid) : std::string("an unknown sender")) +
                " (not this user)");
            // Dropped before receive, so posts from other users take nothing from the rate limit.
            return;
        }
        receive(post.fields, compose);
    });
    if (!s.listening) {
        platform::SystemLog::write("VKNotice: cannot reach the session bus; notices from other processes are off");
        return;
    }
    std::filesystem::path marker = listenerMarker(channel);
    std::error_code ec;
    std::filesystem::create_directories(marker.parent_path(), ec);
    // A failed write is ignored: the listener works without its marker.
    (void)platform::FileIO::writeAtomic(marker, std::to_string(getpid()) + "\n", 0600);
}

// Returns true only if a card was handed to show. The limit is checked before compose runs, so a
// post over the limit costs no composing.
bool VKNotice::receive(const WireMap& post, const Compose& compose) {
    auto& s = state();
    const platform::MonoTime now = platform::Dispatch::clock().now();
    const auto window = platform::seconds(rateLimit.per);
    // A post exactly one window old no longer counts.
    std::erase_if(s.recent, [&](platform::MonoTime t) { return now - t >= window; });
    if (s.recent.size() >= rateLimit.count) return false;
    std::optional<VKNoticeContent> content = compose ? compose(post) : std::nullopt;
    if (!content || content->title.empty()) return false;
    // Recorded only here, so posts that compose declines, or that have no title, do not use up the
    // limit.
    s.recent.push_back(now);
    show(*content);
    return true;
}

// A missing field keeps its default and a long one is cut, so reading does not fail. A missing
// title stays empty, which receive refuses.
VKNoticeContent VKNotice::fromQuery(const WireMap& post) {
    VKNoticeContent c;
    if (auto t = field(post, "title")) c.title = prefix(*t, 80);
    if (auto b = field(post, "body")) c.body = prefix(*b, 240);
    if (auto k = field(post, "keys")) {
        size_t start = 0;
        // For "a||b|c|d" the empty piece is skipped and the loop ends after a, b and c, the limit
        // of three keycaps.
        while (start <= k->size() && c.keys.size() < 3) {
            size_t bar = k->find('|', start);
            std::string piece = k->substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            if (!piece.empty()) c.keys.push_back(prefix(piece, 24));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
    }
    if (auto n = field(post, "note")) c.keysNote = prefix(*n, 60);
    if (auto t = field(post, "tone")) c.tone = VKNoticeTones::fromRaw(*t).value_or(VKNoticeTone::neutral);
    // "99" becomes 30 and "0.5" becomes 2; text that is not a number leaves dwell unset. NaN is
    // kept out because clamp would return it unchanged.
    if (auto d = field(post, "dwell"))
        if (auto v = platform::decimalValue<double>(*d); v && !std::isnan(*v))
            c.dwell = std::clamp(*v, 2.0, 30.0);
    // Ids that agree in their first 64 characters become the same id.
    if (auto id = field(post, "id")) c.id = prefix(*id, 64);
    return c;
}
