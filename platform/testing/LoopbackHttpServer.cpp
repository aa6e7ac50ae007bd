/*
 * Serves HTTP on a loopback socket with one accepting thread and one thread for each connection.
 * The constructor binds the socket and starts acceptLoop, which hands each accepted descriptor to
 * serve; that reads one request, records it, gets a reply from answerFor, sends it and closes.
 * mutex_ guards what these threads share with the test: the script, the handler, the recorded
 * requests, the connection list and the stop flag. stop ends the accept loop before it joins the
 * connections, so no new one can appear while it waits.
 */
#include "platform/testing/LoopbackHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qmtest {
namespace {

std::string lower(std::string s) {
    // Taken as unsigned char because std::tolower is undefined for negative values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// send may take only part of the data, so this loops until the rest is gone. MSG_NOSIGNAL turns a
// client that has hung up into a false result instead of a SIGPIPE that would end the test
// process.
bool sendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// Lowers the name because serve stores names that way. A missing header and an empty one both give
// an empty string.
std::string RecordedRequest::header(const std::string& name) const {
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

LoopbackHttpServer::LoopbackHttpServer(const std::string& address) : address_(address) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
        address_ = "127.0.0.1"; // never anything but loopback
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    // Port 0 lets the system pick a free port, which getsockname reads back below, so servers
    // running side by side do not collide.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
        ::close(listenFd_);
        // The constructor does not throw: port() stays 0 and no thread is started.
        listenFd_ = -1;
        return;
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the members it reads are set. Clients that connect before it runs wait in
    // the listen queue.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

void LoopbackHttpServer::enqueue(ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(response));
}

void LoopbackHttpServer::setHandler(std::function<ScriptedResponse(const RecordedRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    // Returns a copy made under the lock, as connection threads may append at the same moment.
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t LoopbackHttpServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool LoopbackHttpServer::waitForRequests(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Counts requests since construction, not since this call: if two have already arrived,
    // waiting for 2 returns at once.
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void LoopbackHttpServer::stop() {
    {
        std::lock_guard lock(mutex_);
        // Lets the destructor run after an explicit stop without repeating the work.
        if (stopping_) return;
        stopping_ = true;
    }
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    // Closed only after the join; otherwise the number could be reused for another file while the
    // loop still polls it.
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    std::vector<std::thread> open;
    {
        std::lock_guard lock(mutex_);
        // Taken out so that the joins run without the mutex. serve needs it to record a request,
        // so joining while holding it would deadlock.
        open.swap(connections_);
    }
    for (auto& t : open)
        if (t.joinable()) t.join();
}

void LoopbackHttpServer::acceptLoop() {
    for (;;) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 100 ms limit bounds how long a stop can go unnoticed.
        int ready = ::poll(&p, 1, 100);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (ready <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // From here serve owns the descriptor and closes it. Finished threads stay in the list
        // until stop joins them.
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

ScriptedResponse LoopbackHttpServer::answerFor(const RecordedRequest& request) {
    std::function<ScriptedResponse(const RecordedRequest&)> handler;
    {
        std::lock_guard lock(mutex_);
        // scriptNext_ moves on while the used entries stay, so a response enqueued after the
        // script ran out is again preferred to the handler.
        if (scriptNext_ < script_.size()) return script_[scriptNext_++];
        handler = handler_;
    }
    // Called on a copy and without the lock, so a handler may itself call requests() or enqueue().
    // Handlers for parallel connections can run at the same time.
    if (handler) return handler(request);
    return ScriptedResponse{404, {}, "not found"};
}

void LoopbackHttpServer::serve(int fd) {
    std::string data;
    char buf[16384];
    size_t headerEnd = std::string::npos;
    auto readMore = [&]() {
        pollfd p{fd, POLLIN, 0};
        // Each read waits at most 5 seconds, so a silent client cannot hold up stop for ever.
        if (::poll(&p, 1, 5000) <= 0) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
        return true;
    };
    // Bytes that arrive past the blank line stay in `data` as the start of the body. A head that
    // ends early, or passes 1 MiB before it is complete, closes the connection with nothing
    // recorded.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!readMore() || data.size() > 1 << 20) {
            ::close(fd);
            return;
        }

    RecordedRequest request;
    std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, which gives the target "/a?x=1", then
    // the path "/a" and the query "x=1". Percent escapes are left as sent.
    auto sp1 = requestLine.find(' ');
    auto sp2 = requestLine.find(' ', sp1 + 1);
    request.method = requestLine.substr(0, sp1);
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    auto q = request.target.find('?');
    request.path = request.target.substr(0, q);
    request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        pos = end + 2;
    }
    size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end())
        length = static_cast<size_t>(std::stoull(it->second));
    // The 4 is the blank line: a head of 50 bytes and a length of 10 need 64 bytes in all.
    while (data.size() < headerEnd + 4 + length)
        if (!readMore()) break;
    // If the client stopped early, the request is still recorded with the part of the body that
    // came.
    request.body = data.substr(headerEnd + 4, length);

    {
        std::lock_guard lock(mutex_);
        // Recorded before answering, so a client that has its reply can rely on the request being
        // listed, and dropped or delayed ones are listed too.
        requests_.push_back(request);
    }
    arrived_.notify_all();

    ScriptedResponse answer = answerFor(request);
    // Sleeps on this connection's thread alone; other requests are still served, but stop waits
    // for it.
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    if (!answer.dropConnection) {
        std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
        out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n";
        // Added after the two fixed headers, without replacing them.
        for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
        out += "\r\n" + answer.body;
        sendAll(fd, out);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

} // namespace qmtest
