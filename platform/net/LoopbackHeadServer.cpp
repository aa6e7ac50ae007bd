#include "platform/net/LoopbackHeadServer.h"

#include "platform/SystemLog.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <pthread.h>

namespace platform::net {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// One read asks for at most this much, and never for more than the head
// limit allows, so a connection's buffer stays within `maxHead` + 1 bytes.
constexpr std::size_t kHeadReadChunk = 16384;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

class HeadSocket;

// Everything the server and its connections share; outlives the server while
// an answer side is still held.
struct HeadServerCore : std::enable_shared_from_this<HeadServerCore> {
    HeadServerCore(LoopbackHeadServer::OnHead onHead, HeadServerLimits limits,
                   std::string threadName)
        : onHead(std::move(onHead)), limits(limits), threadName(std::move(threadName)) {}

    // Runs `job` on the I/O thread; once that thread is gone for good, runs it
    // here instead (every socket is then touched by its own answer side only).
    void runOnIo(std::function<void()> job);
    void accept();
    void closeEverything();
    void forget(std::uint64_t id);
    // The open connection that has waited longest for its head, if any.
    std::shared_ptr<HeadSocket> oldestWaiting();

    LoopbackHeadServer::OnHead onHead;
    HeadServerLimits limits;
    std::string threadName;

    asio::io_context io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    std::thread thread;

    std::atomic<std::uint16_t> port{0};
    std::atomic<std::size_t> open{0};
    // I/O thread only.
    bool refusing = false;
    std::uint64_t nextId = 1;
    std::unordered_map<std::uint64_t, std::weak_ptr<HeadSocket>> sockets;

    std::mutex lifeMutex; // guards the three below
    bool started = false;
    bool stopping = false;
    bool joined = false;
};

// One accepted connection: its socket, its head deadline and its buffer. Lives
// while a read, a write or an answer side holds it.
class HeadSocket : public std::enable_shared_from_this<HeadSocket> {
public:
    HeadSocket(std::shared_ptr<HeadServerCore> state, tcp::socket socket, std::uint64_t id)
        : state_(std::move(state)), socket_(std::move(socket)), deadline_(state_->io), id_(id) {}

    ~HeadSocket() { closeNow(); }

    // I/O thread: arms the deadline and starts reading.
    void begin() {
        deadline_.expires_after(state_->limits.headDeadline);
        deadline_.async_wait([weak = weak_from_this()](const boost::system::error_code &error) {
            if (error)
                return;
            if (auto self = weak.lock(); self && !self->headTaken_)
                self->closeNow();
        });
        readMore();
    }

    // I/O thread (or any thread once the I/O thread is gone): closes the
    // socket unanswered, or after the answer. Safe to call twice.
    void closeNow() {
        if (closed_)
            return;
        closed_ = true;
        boost::system::error_code ignored;
        deadline_.cancel();
        if (socket_.is_open()) {
            socket_.shutdown(tcp::socket::shutdown_both, ignored);
            socket_.close(ignored);
        }
        state_->open.fetch_sub(1);
        state_->forget(id_);
    }

    void send(std::string bytes) {
        if (closed_)
            return;
        answer_ = std::move(bytes);
        asio::async_write(socket_, asio::buffer(answer_),
                          [self = shared_from_this()](const boost::system::error_code &,
                                                      std::size_t) { self->closeNow(); });
    }

    const std::shared_ptr<HeadServerCore> &state() const { return state_; }
    // Still reading its head (not handed on, not closed).
    bool waitingForHead() const { return !headTaken_ && !closed_; }

private:
    void readMore() {
        std::size_t room = state_->limits.maxHead + 1 - buffer_.size();
        std::size_t want = std::min(kHeadReadChunk, room);
        std::size_t had = buffer_.size();
        buffer_.resize(had + want);
        socket_.async_read_some(asio::buffer(buffer_.data() + had, want),
                                [self = shared_from_this(),
                                 had](const boost::system::error_code &error, std::size_t count) {
                                    self->onRead(had, error, count);
                                });
    }

    void onRead(std::size_t had, const boost::system::error_code &error, std::size_t count) {
        buffer_.resize(had + count);
        if (closed_)
            return;
        // The blank line may straddle the previous read.
        std::size_t from = had >= 3 ? had - 3 : 0;
        std::size_t at = std::string_view(buffer_).find(kHeadEnd, from);
        if (at != std::string_view::npos && at + kHeadEnd.size() <= state_->limits.maxHead) {
            headTaken_ = true;
            deadline_.cancel();
            buffer_.resize(at);
            deliver();
            return;
        }
        if (error || count == 0 || buffer_.size() > state_->limits.maxHead) {
            closeNow();
            return;
        }
        readMore();
    }

    void deliver();

    std::shared_ptr<HeadServerCore> state_;
    tcp::socket socket_;
    asio::steady_timer deadline_;
    std::uint64_t id_;
    std::string buffer_;
    std::string answer_;
    bool headTaken_ = false;
    bool closed_ = false;
};

// The answer side handed to whoever took the head.
class HeadAnswer final : public HeadConnection {
public:
    explicit HeadAnswer(std::shared_ptr<HeadSocket> socket) : socket_(std::move(socket)) {}

    ~HeadAnswer() override {
        if (!answered_.exchange(true)) {
            auto socket = std::move(socket_);
            auto state = socket->state();
            state->runOnIo([socket] { socket->closeNow(); });
        }
    }

    void respond(std::string bytes) override {
        if (answered_.exchange(true))
            return;
        auto socket = socket_;
        socket->state()->runOnIo(
            [socket, bytes = std::move(bytes)]() mutable { socket->send(std::move(bytes)); });
    }

private:
    std::shared_ptr<HeadSocket> socket_;
    std::atomic<bool> answered_{false};
};

void HeadSocket::deliver() {
    auto answer = std::make_shared<HeadAnswer>(shared_from_this());
    std::string head = std::move(buffer_);
    buffer_ = {};
    state_->onHead(std::move(head), std::move(answer));
}

void HeadServerCore::runOnIo(std::function<void()> job) {
    {
        std::lock_guard lock(lifeMutex);
        if (!joined) {
            asio::post(io, std::move(job));
            return;
        }
    }
    job();
}

void HeadServerCore::forget(std::uint64_t id) {
    sockets.erase(id);
}

void HeadServerCore::accept() {
    acceptor.async_accept(
        [self = shared_from_this()](const boost::system::error_code &error, tcp::socket socket) {
            if (error == asio::error::operation_aborted || !self->acceptor.is_open())
                return;
            if (error) {
                // Out of descriptors or a like failure: try again shortly rather
                // than spin.
                self->acceptRetry.expires_after(std::chrono::milliseconds(100));
                self->acceptRetry.async_wait([self](const boost::system::error_code &waitError) {
                    if (!waitError && self->acceptor.is_open())
                        self->accept();
                });
                return;
            }
            // At the cap a newcomer takes the place of the connection that has
            // waited longest for its head, so clients that never finish theirs
            // cannot keep the others out; when every open connection has handed
            // its head on, the newcomer is closed.
            if (self->open.load() >= self->limits.maxConnections)
                if (auto oldest = self->oldestWaiting())
                    oldest->closeNow();
            if (self->open.load() >= self->limits.maxConnections) {
                boost::system::error_code ignored;
                socket.close(ignored);
                if (!self->refusing) {
                    self->refusing = true;
                    platform::SystemLog::write(
                        "LoopbackHeadServer: " + std::to_string(self->limits.maxConnections) +
                        " connections open, each with its head handed on; closing new ones "
                        "until one ends");
                }
            } else {
                self->refusing = false;
                self->open.fetch_add(1);
                std::uint64_t id = self->nextId++;
                auto conn = std::make_shared<HeadSocket>(self, std::move(socket), id);
                self->sockets.emplace(id, conn);
                conn->begin();
            }
            self->accept();
        });
}

std::shared_ptr<HeadSocket> HeadServerCore::oldestWaiting() {
    std::shared_ptr<HeadSocket> oldest;
    std::uint64_t oldestId = 0;
    for (auto &[id, weak] : sockets)
        if (auto conn = weak.lock(); conn && conn->waitingForHead() && (!oldest || id < oldestId)) {
            oldest = std::move(conn);
            oldestId = id;
        }
    return oldest;
}

void HeadServerCore::closeEverything() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    std::vector<std::shared_ptr<HeadSocket>> live;
    for (auto &[id, weak] : sockets)
        if (auto conn = weak.lock())
            live.push_back(std::move(conn));
    for (auto &conn : live)
        conn->closeNow();
    sockets.clear();
}

} // namespace

struct LoopbackHeadServer::State : HeadServerCore {
    using HeadServerCore::HeadServerCore;
};

LoopbackHeadServer::LoopbackHeadServer(OnHead onHead, HeadServerLimits limits,
                                       std::string threadName)
    : state_(std::make_shared<State>(std::move(onHead), limits, std::move(threadName))) {}

LoopbackHeadServer::~LoopbackHeadServer() {
    stop();
}

bool LoopbackHeadServer::start() {
    State &s = *state_;
    {
        std::lock_guard lock(s.lifeMutex);
        if (s.started || s.stopping)
            return false;
        s.started = true;
    }
    boost::system::error_code error;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    s.acceptor.open(endpoint.protocol(), error);
    if (!error)
        s.acceptor.bind(endpoint, error);
    if (!error)
        s.acceptor.listen(asio::socket_base::max_listen_connections, error);
    tcp::endpoint bound;
    if (!error)
        bound = s.acceptor.local_endpoint(error);
    if (error) {
        boost::system::error_code ignored;
        s.acceptor.close(ignored);
        std::lock_guard lock(s.lifeMutex);
        s.started = false;
        return false;
    }
    s.port = bound.port();
    s.work.emplace(s.io.get_executor());
    s.accept();
    s.thread = std::thread([state = state_] { state->io.run(); });
    // Named from here, so the name is in place when start returns.
    pthread_setname_np(s.thread.native_handle(), s.threadName.substr(0, 15).c_str());
    return true;
}

std::uint16_t LoopbackHeadServer::port() const {
    return state_->port.load();
}

void LoopbackHeadServer::stop() {
    State &s = *state_;
    {
        std::lock_guard lock(s.lifeMutex);
        if (s.stopping)
            return;
        s.stopping = true;
        if (!s.started) {
            s.joined = true;
            return;
        }
    }
    asio::post(s.io, [state = state_] { state->closeEverything(); });
    s.work.reset();
    if (s.thread.joinable())
        s.thread.join();
    // Anything posted between the thread's end and now runs here; later jobs
    // run where they are posted.
    std::lock_guard lock(s.lifeMutex);
    s.joined = true;
    s.io.restart();
    s.io.poll();
}

std::size_t LoopbackHeadServer::openConnections() const {
    return state_->open.load();
}

} // namespace platform::net
