#pragma once
// The loopback HTTP bridge through which outside agents drive the open
// windows. One per process: it listens on 127.0.0.1, writes the bridge file
// (port and per-launch token) that the connector server reads, keeps that file
// while this copy owns it, and routes each token-carrying GET to a handler on
// the main queue. The handlers live in their own files by topic: windows
// (AgentBridgeWindows.cpp), annotations and signing (AgentBridgeSigning.cpp),
// page commands (AgentBridgePages.cpp).
#include "app/agent/AgentBridgeHost.h"

#include "platform/Dispatch.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::net {
class LoopbackHeadServer;
class HeadConnection;
} // namespace platform::net

class ReviewWC;

class AgentBridge {
public:
    // The one instance, made on first use and never released.
    static AgentBridge& shared();

    // --- lifecycle and the bridge file
    // Records the host and starts the listener (main thread, end of launch).
    void start(AgentBridgeHost host);
    // Stops the listener and the reclaim timer and removes the bridge file when
    // it names this process (main thread, at termination).
    void stop();

    const std::string& token() const { return token_; }
    std::uint16_t port() const { return port_.load(); }
    const std::string& startedAt() const { return startedAt_; }

    // The bridge file of this process.
    std::string bridgeFilePath() const;
    // QMR_BRIDGE_FILE when set and not empty; else, under QMR_TEST=1, the
    // per-user private temporary folder; else "agent_bridge.json" in the
    // support folder.
    static std::string resolvePath(const std::map<std::string, std::string>& env, std::int32_t pid);
    // The "pid" the bridge file names, when it is a whole number in range.
    std::optional<std::int32_t> bridgeFilePid() const;
    // Whether `pid` is a running copy of this application.
    static bool isLiveQuillmar(std::int32_t pid);
    // The ownership rule: true when this copy should write the file.
    static bool shouldReclaim(std::optional<std::int32_t> owner, std::int32_t me,
                              const std::function<bool(std::int32_t)>& alive);
    void claimIfFree(bool atStart);
    void armReclaim();
    bool writeBridgeFile(std::uint16_t port);

    // "--selftest-bridge-owner": one line per check on stdout; true when every
    // check passed. The file half runs only on QMR_BRIDGE_FILE, never on the
    // shared file.
    static bool selftestOwnership();

    // --- routes (main queue). Each calls `reply` exactly once.
    static std::vector<std::shared_ptr<ReviewWC>> liveWindows(const AgentBridgeHost& host);
    static std::string kindOf(const ReviewWC& window);
    static void handleWindows(const AgentBridgeHost& host, AgentReply reply);
    static void handleOpen(const AgentBridgeHost& host, const AgentQuery& query, AgentReply reply);
    static void handleGoto(const AgentBridgeHost& host, const AgentQuery& query, AgentReply reply);
    static void handleAnnotations(const AgentBridgeHost& host, const AgentQuery& query, AgentReply reply);
    static void handleSignAssist(const AgentBridgeHost& host, const AgentQuery& query, AgentReply reply);
    static void handleSetSignStops(const AgentBridgeHost& host, const AgentQuery& query, AgentReply reply);
    static void handleStageSignature(const AgentBridgeHost& host, const AgentQuery& query, AgentReply reply);
    static void handlePageCmd(const AgentQuery& query, AgentReply reply);
    static void handleCombineImages(const AgentQuery& query, AgentReply reply);

    // The body of "/status".
    nlohmann::json statusBody(const AgentBridgeHost& host) const;
    // Takes one request head as the transport hands it over (on its thread).
    void route(const std::string& head, std::shared_ptr<platform::net::HeadConnection> connection);

    // Connections open now (for tests and the benchmark).
    std::size_t openConnections() const;
    // The host the routes use (empty before start).
    const AgentBridgeHost& host() const { return host_; }
    // Tests: the host the routes see, without starting the listener.
    void setHostForTesting(AgentBridgeHost host) { host_ = std::move(host); }
    // Tests: a bridge of their own with a fixed token.
    explicit AgentBridge(std::string token = {});
    ~AgentBridge();

private:
    // Main queue: "/status", a route's handler, or `notFound` for any other path.
    void dispatch(const std::string& path, const AgentQuery& query, AgentReply reply,
                  const std::function<void()>& notFound);
    // The bridge file at this process's path as JSON, when it reads and parses.
    std::optional<nlohmann::json> readBridgeFile() const;

    std::string token_;
    std::string startedAt_;
    std::atomic<std::uint16_t> port_{0};
    AgentBridgeHost host_;
    platform::QueueRef netQueue_;
    std::unique_ptr<platform::net::LoopbackHeadServer> listener_;
    platform::Timer reclaim_;
    // Set on the network queue once the listener is up, cleared by stop(): the
    // reclaim tick claims only while it is set.
    std::atomic<bool> listening_{false};
    bool waitingLogged_ = false;
};
