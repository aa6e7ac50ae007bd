/*
 * Runs a live bridge for each test and lets the test thread play both the application and its
 * client. SetUp wires the bridge to the fixture's own windows, and get sends a request from a
 * second thread while the calling thread keeps the toolkit loop turning. That split is essential:
 * a blocking request on the test thread would stop the very loop that has to answer it. The raw
 * reply passes from exchange to get, which strips the headers and parses the rest, and getUntilOk
 * repeats get while a document is still loading.
 */
#pragma once
// The agent bridge as an outside agent meets it: the real listener on a
// loopback port, requests over a socket, and the routes working on real
// review windows and reader pages under the virtual display. The bridge's
// host is the test's own windows and opening routes, as the application
// delegate gives them in the application.
#include "app/agent/AgentBridge.h"
#include "app/shell/ShellOpenDestinations.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

class AgentBridgeWebTest : public ReaderDesktopTest {
protected:
    // Given to the bridge at construction and sent by every get, so both sides agree.
    static constexpr const char *kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped()) return;
        dir = qmtest::makeScratchDir("agent-bridge");
        bridgeFile = dir / "agent_bridge.json";
        ::setenv("QMR_BRIDGE_FILE", bridgeFile.c_str(), 1);
        // Must exist before the bridge starts, because the openReader and handle callbacks
        // dereference it.
        shell = std::make_unique<ShellOpenDestinations>(*routes, [](const std::vector<std::string> &) {});
        bridge = std::make_unique<AgentBridge>(kToken);
        bridge->start(host());
        // The port reads 0 until the listener is up, and get needs the real one.
        ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return bridge->port() != 0; }, 10));
    }
    void TearDown() override {
        // Stopped before the windows go, since the host callbacks capture this fixture. The
        // pointer is null when SetUp skipped.
        if (bridge) bridge->stop();
        bridge.reset();
        ::unsetenv("QMR_BRIDGE_FILE");
        ReaderDesktopTest::TearDown();
        shell.reset();
    }

    AgentBridgeHost host() {
        AgentBridgeHost h;
        h.windows = [this] { return windows; };
        h.keyReviewWC = [this]() -> std::shared_ptr<ReviewWC> {
            for (const auto &w : windows)
                if (w->window() && w->window()->isKey()) return w;
            return nullptr;
        };
        // Unlike keyReviewWC, this ignores focus and answers the newest window.
        h.keyReview = [this]() -> std::shared_ptr<ReviewWC> { return windows.empty() ? nullptr : windows.back(); };
        h.currentDocPath = [] { return std::nullopt; };
        h.activate = [] {};
        h.appAlive = [] { return true; };
        h.openReader = [this](const std::string &path, std::optional<int> page) {
            OpeningRoutes(*routes, *shell).openReader(path, page ? std::optional<int64_t>(*page) : std::nullopt);
        };
        h.handle = [this](const std::string &path) { OpeningRoutes(*routes, *shell).handle(path); };
        h.setAgentIsOpening = [](bool) {};
        return h;
    }

    // One GET as the connector server sends it, the token in the
    // Authorization header; the answer's JSON body (null when none came).
    // The toolkit's loop turns meanwhile: the routes run on it.
    nlohmann::json get(const std::string &target, double seconds = 90) {
        // Body and flag are shared with the client thread; the body is read only after the join.
        auto body = std::make_shared<std::string>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        const int port = bridge->port();
        std::thread client([=, this] {
            *body = exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                       kToken + "\r\n\r\n");
            done->store(true);
        });
        qmtest::gtk::pumpUntil([&] { return done->load(); }, seconds);
        // On timeout this wakes a blocked recv so that the join can finish; exchange still closes
        // the descriptor itself.
        if (!done->load()) ::shutdown(lastSocket.load(), SHUT_RDWR);
        client.join();
        const auto at = body->find("\r\n\r\n");
        if (at == std::string::npos) return nullptr;
        // Malformed JSON gives a discarded value instead of throwing, so callers can test
        // is_object.
        return nlohmann::json::parse(body->substr(at + 4), nullptr, false);
    }
    // GETs until the answer says "ok" (a document still opening says not yet).
    nlohmann::json getUntilOk(const std::string &target, double seconds = 60) {
        nlohmann::json answer;
        qmtest::gtk::pumpUntil([&] {
            answer = get(target);
            if (answer.is_object() && answer.value("ok", false)) return true;
            // A pause of 0.3 seconds between tries that keeps the loop turning, so the document
            // can go on loading.
            qmtest::gtk::pumpUntil([] { return false; }, 0.3);
            return false;
        }, seconds);
        // After a timeout this is the last refusal, so callers still check "ok".
        return answer;
    }

    static std::string encoded(const std::string &text) {
        static const char *hex = "0123456789ABCDEF";
        std::string out;
        // Unsigned, so that bytes above 127 index the hex table correctly: 0xC3 becomes %C3, and a
        // space becomes %20.
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/' || c == '~') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }

    std::filesystem::path dir;
    std::filesystem::path bridgeFile;
    std::unique_ptr<ShellOpenDestinations> shell;
    std::unique_ptr<AgentBridge> bridge;
    std::atomic<int> lastSocket{-1};

private:
    std::string exchange(int port, const std::string &request) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return {};
        // Published before connecting, so get can interrupt any later blocking step.
        lastSocket = fd;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[16384];
            // Reads until the peer closes the connection or an error occurs; Content-Length is not
            // consulted.
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
        }
        ::close(fd);
        return answer;
    }
};
