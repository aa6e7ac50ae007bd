// qmr-fm: puts one question to the local language model, or reports whether
// the model can be used. Arguments select the mode, the prompt comes on
// standard input, the answer or the status JSON leaves on standard output, a
// failure leaves one line on standard error, and the exit code carries the
// outcome. Nothing is kept between runs.
#include "platform/Dispatch.h"
#include "platform/Semaphore.h"
#include "tools/model/ChatServerBackend.h"
#include "tools/model/ModelRun.h"
#include "tools/model/Selftest.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// All of standard input; whatever was read before an error.
std::string readStdin() {
    std::string data;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return data;
        }
    }
}

void writeAll(std::FILE *stream, const std::string &bytes) {
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Before everything else, so the self-test needs no model and no input.
    if (!args.empty() && args.front() == "--selftest")
        return qmrfm::runSelftest(std::cout);

    const qmrfm::RunSettings settings = qmrfm::parseArguments(args);
    std::string input;
    if (settings.mode != qmrfm::RunMode::Status)
        input = readStdin();

    // The model is asked over HTTP, which never runs on the main queue: the
    // work goes to a global queue while the main thread waits for it.
    qmrfm::RunOutcome outcome;
    platform::Semaphore done;
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([&] {
        qmrfm::ChatServerBackend model = qmrfm::ChatServerBackend::fromEnvironment();
        outcome = settings.mode == qmrfm::RunMode::Status ? qmrfm::statusCheck(model)
                                                          : qmrfm::answer(settings, input, model);
        done.signal();
    });
    done.wait();

    writeAll(stdout, outcome.out);
    writeAll(stderr, outcome.err);
    // The dispatcher's worker threads are still parked; end without unwinding them.
    std::_Exit(outcome.exitCode);
}
