// The agent bridge under load and under attack.
//
//   taskset -c 2-7 build/bench/bench_agentbridge [SECONDS=2] [CLIENTS=16] [ATTACK_SECONDS=12]
//
// Clean run: CLIENTS threads each send one "/status" request per connection
// (connect, send the head, read to the end, close) for SECONDS, first to a bare
// Asio floor server (reads a head, writes fixed bytes, closes; no limits), then
// to the server under test answering the same bytes; three rounds, alternating,
// medians of requests per second and of the 99th percentile of the time from
// connect to the end of the answer. Goals: at least 0.5 times the floor's
// requests per second, a p99 at most 3 times the floor's.
//
// Attack run, on a fresh server under test with the bridge's limits (a head of
// at most 65,536 bytes, 10 s to send it, 64 connections), for ATTACK_SECONDS
// (more than the head deadline, so the slow clients meet it): 50 slow clients
// that send one byte a second and never finish (each connects again once
// closed), 20 heads of 70,000 bytes, 500 requests with a wrong token, and
// CLIENTS good clients as in the clean run. Goals: every good request answered
// 200, every wrong token 401, the slow and oversized ones closed unanswered,
// descriptors back to their count before the run, and good requests per second
// at least 0.8 times the clean run's.
//
// The server under test is the bridge itself: the real listener, the request
// parsed and its token checked, "/status" answered from the main queue (which
// the main thread turns, as the application's loop does). The floor sends the
// bridge's own "/status" bytes.
#include "app/agent/AgentBridge.h"
#include "bench/BenchStats.h"
#include "platform/Dispatch.h"
#include "platform/RunLoop.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kBenchToken = std::string(32, 'a') + std::string(32, '7');

std::string benchAnswer(int status, const std::string &reason, const std::string &body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The bridge's "/status" answer in this process (set once, before any load).
std::string kStatusAnswer;
const std::string kUnauthorizedAnswer =
    benchAnswer(401, "Unauthorized", "{\"error\":\"bad or missing token\",\"ok\":false}");

// What the clients need of a server: where it listens and how many
// connections it holds.
class BenchServer {
public:
    virtual ~BenchServer() = default;
    virtual std::uint16_t port() const = 0;
    virtual std::size_t openConnections() const = 0;
};

// The floor: Asio reading a head and writing the same bytes, nothing more.
class FloorServer final : public BenchServer {
public:
    FloorServer() {
        tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen(asio::socket_base::max_listen_connections);
        port_ = acceptor_.local_endpoint().port();
        acceptNext();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FloorServer() override {
        asio::post(io_, [this] {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
        });
        thread_.join();
    }
    std::uint16_t port() const override { return port_; }
    std::size_t openConnections() const override { return 0; }

private:
    struct Conn {
        explicit Conn(tcp::socket s) : socket(std::move(s)) {}
        tcp::socket socket;
        asio::streambuf buffer{65536};
    };

    void acceptNext() {
        acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
            if (error)
                return;
            auto conn = std::make_shared<Conn>(std::move(socket));
            asio::async_read_until(conn->socket, conn->buffer, "\r\n\r\n",
                                   [conn](boost::system::error_code readError, std::size_t) {
                                       if (readError)
                                           return;
                                       asio::async_write(
                                           conn->socket, asio::buffer(kStatusAnswer),
                                           [conn](boost::system::error_code, std::size_t) {
                                               boost::system::error_code ignored;
                                               conn->socket.shutdown(tcp::socket::shutdown_both,
                                                                     ignored);
                                               conn->socket.close(ignored);
                                           });
                                   });
            acceptNext();
        });
    }

    asio::io_context io_{1};
    tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// The bridge with no window open, listening with its own limits.
class BridgeUnderTest final : public BenchServer {
public:
    BridgeUnderTest() : bridge_(kBenchToken) {
        AgentBridgeHost host;
        host.appAlive = [] { return true; };
        host.windows = [] { return std::vector<std::shared_ptr<ReviewWC>>{}; };
        host.currentDocPath = [] { return std::nullopt; };
        bridge_.start(std::move(host));
        for (int i = 0; i < 500 && bridge_.port() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (bridge_.port() == 0) {
            std::fprintf(stderr, "bench_agentbridge: the bridge did not start\n");
            std::exit(1);
        }
    }
    ~BridgeUnderTest() override { bridge_.stop(); }
    std::uint16_t port() const override { return bridge_.port(); }
    std::size_t openConnections() const override { return bridge_.openConnections(); }

private:
    AgentBridge bridge_;
};

std::unique_ptr<BenchServer> makeServerUnderTest() { return std::make_unique<BridgeUnderTest>(); }

int benchConnect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval timeout{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void benchSendAll(int fd, const std::string &bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return; // the server may close before all of it is sent
        sent += static_cast<std::size_t>(n);
    }
}

// Everything the server sends until it closes; "timeout" when it does not.
std::string benchReadToEnd(int fd) {
    std::string out;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            out.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return "timeout";
        return out;
    }
}

// One request on a fresh connection; the answer's bytes.
std::string benchRequest(std::uint16_t port, const std::string &request) {
    int fd = benchConnect(port);
    if (fd < 0)
        return "connect failed";
    benchSendAll(fd, request);
    std::string answer = benchReadToEnd(fd);
    ::close(fd);
    return answer;
}

std::string statusRequest(const std::string &token) {
    return "GET /status?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::size_t benchOpenDescriptors() {
    std::size_t count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (dirent *entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
    }
    return count - 1;
}

struct LoadFigures {
    double rps = 0;
    double p99Ms = 0;
    std::size_t requests = 0;
    std::size_t wrong = 0; // answers other than the "/status" bytes
};

// CLIENTS threads sending good requests one per connection until `seconds`.
LoadFigures benchLoad(std::uint16_t port, int clients, double seconds) {
    std::mutex mutex;
    std::vector<double> latencies;
    std::size_t wrong = 0;
    const std::string request = statusRequest(kBenchToken);
    auto start = Clock::now();
    auto until =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            std::vector<double> mine;
            std::size_t mineWrong = 0;
            while (Clock::now() < until) {
                auto begun = Clock::now();
                std::string answer = benchRequest(port, request);
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
                if (answer != kStatusAnswer)
                    ++mineWrong;
            }
            std::lock_guard lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
            wrong += mineWrong;
        });
    }
    for (auto &thread : threads)
        thread.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    LoadFigures figures;
    figures.requests = latencies.size();
    figures.wrong = wrong;
    figures.rps = static_cast<double>(latencies.size()) / elapsed;
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        figures.p99Ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
    return figures;
}

const char *verdict(bool ok) {
    return ok ? "ok" : "FAIL";
}

} // namespace

int benchMain(int argc, char **argv) {
    {
        // The bridge's own answer is what both servers send.
        auto bridge = makeServerUnderTest();
        const std::string first = benchRequest(bridge->port(), statusRequest(kBenchToken));
        if (first.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) {
            std::fprintf(stderr, "bench_agentbridge: /status answered %s\n", first.c_str());
            return 1;
        }
        kStatusAnswer = first;
    }
    double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 2.0;
    int clients = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
    double attackSeconds = argc > 3 ? std::max(1.0, std::atof(argv[3])) : 12.0;
    constexpr int kRounds = 3;

    std::vector<double> floorRps, floorP99, oursRps, oursP99;
    std::size_t cleanWrong = 0;
    for (int round = 0; round <= kRounds; ++round) { // round 0 warms up
        LoadFigures floor, ours;
        {
            FloorServer server;
            floor = benchLoad(server.port(), clients, seconds);
        }
        {
            auto server = makeServerUnderTest();
            ours = benchLoad(server->port(), clients, seconds);
        }
        if (round == 0)
            continue;
        cleanWrong += floor.wrong + ours.wrong;
        floorRps.push_back(floor.rps);
        floorP99.push_back(floor.p99Ms);
        oursRps.push_back(ours.rps);
        oursP99.push_back(ours.p99Ms);
    }
    double fRps = benchMedian(floorRps), fP99 = benchMedian(floorP99);
    double oRps = benchMedian(oursRps), oP99 = benchMedian(oursP99);
    bool cleanOk = cleanWrong == 0 && oRps >= 0.5 * fRps && oP99 <= 3 * fP99;
    std::printf("/status, one request per connection, %d clients, %.1f s a run, median of %d "
                "rounds\n",
                clients, seconds, kRounds);
    std::printf("bare Asio floor           %9.0f req/s  p99 %7.3f ms\n", fRps, fP99);
    std::printf("server under test         %9.0f req/s  p99 %7.3f ms\n", oRps, oP99);
    std::printf("ratio req/s               %9.2f  (goal >= 0.5)\n", oRps / fRps);
    std::printf("ratio p99                 %9.2f  (goal <= 3)\n", oP99 / fP99);
    std::printf("answers not as expected   %9zu  (goal 0)\n", cleanWrong);

    // The attack run.
    auto server = makeServerUnderTest();
    std::uint16_t port = server->port();
    std::size_t descriptorsBefore = benchOpenDescriptors();
    std::atomic<bool> attacking{true};
    auto attackStart = Clock::now();
    auto attackUntil = attackStart + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(attackSeconds));

    constexpr int kSlowClients = 50;
    std::atomic<int> slowClosed{0}, slowAnswered{0};
    std::vector<std::thread> slow;
    for (int i = 0; i < kSlowClients; ++i) {
        slow.emplace_back([&] {
            while (attacking) {
                int fd = benchConnect(port);
                if (fd < 0)
                    return;
                bool closedByServer = false;
                while (attacking && !closedByServer) {
                    benchSendAll(fd, "G");
                    pollfd waiting{fd, POLLIN, 0};
                    if (::poll(&waiting, 1, 1000) > 0) {
                        char byte;
                        ssize_t n = ::recv(fd, &byte, 1, 0);
                        if (n > 0)
                            ++slowAnswered;
                        closedByServer = true;
                    }
                }
                ::close(fd);
                if (closedByServer)
                    ++slowClosed;
            }
        });
    }
    while (server->openConnections() < kSlowClients && Clock::now() < attackUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    constexpr int kOversized = 20;
    std::atomic<int> oversizedClosed{0};
    std::thread oversized([&] {
        std::string head = "GET /status?token=" + kBenchToken + " HTTP/1.1\r\nX: ";
        head += std::string(70000 - head.size() - 4, 'x') + "\r\n\r\n";
        for (int i = 0; i < kOversized; ++i)
            if (benchRequest(port, head).empty())
                ++oversizedClosed;
    });

    constexpr int kWrongTokens = 500;
    std::atomic<int> wrongTokens401{0};
    std::vector<std::thread> wrong;
    for (int t = 0; t < 4; ++t) {
        wrong.emplace_back([&] {
            std::string request = statusRequest(std::string(64, 'f'));
            for (int i = 0; i < kWrongTokens / 4; ++i)
                if (benchRequest(port, request) == kUnauthorizedAnswer)
                    ++wrongTokens401;
        });
    }

    double goodSeconds = std::chrono::duration<double>(attackUntil - Clock::now()).count();
    LoadFigures good = benchLoad(port, clients, std::max(0.5, goodSeconds));
    oversized.join();
    for (auto &thread : wrong)
        thread.join();
    attacking = false;
    for (auto &thread : slow)
        thread.join();
    bool drained = false;
    for (int i = 0; i < 500 && !drained; ++i) {
        drained = server->openConnections() == 0 && benchOpenDescriptors() == descriptorsBefore;
        if (!drained)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::size_t descriptorsAfter = benchOpenDescriptors();

    bool goodOk = good.wrong == 0;
    bool wrongOk = wrongTokens401 == kWrongTokens;
    bool oversizedOk = oversizedClosed == kOversized;
    bool slowOk = slowAnswered == 0 && slowClosed >= kSlowClients;
    bool descriptorsOk = descriptorsAfter == descriptorsBefore;
    bool rateOk = good.rps >= 0.8 * oRps;
    std::printf("attack, %.1f s with the bridge's limits (head deadline 10 s)\n", attackSeconds);
    std::printf("good requests             %9zu  not 200: %zu  %s\n", good.requests, good.wrong,
                verdict(goodOk));
    std::printf("wrong tokens              %9d  401: %d  %s\n", kWrongTokens, wrongTokens401.load(),
                verdict(wrongOk));
    std::printf("heads of 70,000 bytes     %9d  closed unanswered: %d  %s\n", kOversized,
                oversizedClosed.load(), verdict(oversizedOk));
    std::printf("slow clients              %9d  closed unanswered: %d  answered: %d  %s\n",
                kSlowClients, slowClosed.load(), slowAnswered.load(), verdict(slowOk));
    std::printf("descriptors               %9zu  after: %zu  %s\n", descriptorsBefore,
                descriptorsAfter, verdict(descriptorsOk));
    std::printf("good req/s under attack   %9.0f  p99 %7.3f ms\n", good.rps, good.p99Ms);
    std::printf("ratio to the clean run    %9.2f  (goal >= 0.8)\n", good.rps / oRps);
    bool allOk = cleanOk && goodOk && wrongOk && oversizedOk && slowOk && descriptorsOk && rateOk;
    std::printf("verdict                   %s\n", allOk ? "every goal met" : "FAIL");
    return allOk ? 0 : 1;
}

int main(int argc, char **argv) {
    // The bridge writes its file here, never into the data folder.
    char folder[] = "/tmp/qm-bench-bridge-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    ::setenv("QMR_BRIDGE_FILE", (std::string(folder) + "/agent_bridge.json").c_str(), 1);
    platform::Dispatch::main(); // this thread is the main thread
    int status = 1;
    std::thread bench([&] {
        status = benchMain(argc, argv);
        platform::RunLoop::stop();
    });
    platform::RunLoop::run();
    bench.join();
    ::rmdir(folder);
    return status;
}
