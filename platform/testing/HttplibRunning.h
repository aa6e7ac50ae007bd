#pragma once
// cpp-httplib stops only a server whose accept loop already runs; a stop that
// comes first is lost and the loop then runs for ever. The fake services wait
// for the loop after starting its thread, so stopping them always works.
#include <chrono>
#include <stdexcept>
#include <thread>

namespace qmtest {

template <class Server> void awaitServerRunning(const Server &server) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() > end)
            throw std::runtime_error("a fake service's server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace qmtest
