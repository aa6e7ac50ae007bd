#pragma once
// A TCP server on 127.0.0.1 that reads one request head per connection and
// hands it on; whoever took the head writes the whole answer once, after
// which the connection closes. It speaks no more HTTP than finding the blank
// line that ends a head: parsing and answering are the caller's.
//
// One I/O thread serves every connection. A connection is closed unanswered
// when its buffered bytes pass `maxHead` before the blank line, when the
// client finishes or fails before it, or when no complete head has arrived by
// `headDeadline`. At most `maxConnections` are open at once: a newcomer past
// the cap takes the place of the connection that has waited longest for its
// head, and is closed at once only when every open connection has handed its
// head on (logged once per burst). Bytes after the blank line are never read.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::net {

struct HeadServerLimits {
    std::size_t maxHead = 65536;
    std::chrono::milliseconds headDeadline{10000};
    std::size_t maxConnections = 64;
};

// The answer side of one connection. `respond` may be called from any thread,
// at most once; later calls do nothing. The bytes are written in full, then
// the connection is closed. Dropping the last reference without responding
// closes the connection unanswered.
class HeadConnection {
public:
    virtual ~HeadConnection() = default;
    virtual void respond(std::string bytes) = 0;
};

class LoopbackHeadServer {
public:
    // Called on the I/O thread with the bytes before the first CR LF CR LF,
    // undecoded.
    using OnHead = std::function<void(std::string head, std::shared_ptr<HeadConnection> connection)>;

    // `threadName` names the I/O thread (cut to the system's 15 characters).
    LoopbackHeadServer(OnHead onHead, HeadServerLimits limits = {}, std::string threadName = "qmr.net");
    ~LoopbackHeadServer(); // stops
    LoopbackHeadServer(const LoopbackHeadServer&) = delete;
    LoopbackHeadServer& operator=(const LoopbackHeadServer&) = delete;

    // Binds 127.0.0.1 on a port the system picks and starts the I/O thread.
    // False (and nothing running) when the socket cannot be made or bound.
    bool start();
    // The bound port; 0 before a successful start.
    std::uint16_t port() const;
    // Closes the listener and every open connection and joins the I/O thread.
    // Safe to call twice and from the destructor; never from `onHead`.
    void stop();
    // Connections open now (for tests and the benchmark).
    std::size_t openConnections() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::net
