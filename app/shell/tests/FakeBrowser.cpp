// The person's web browser for the account launch test, registered as the
// test home's handler of web addresses: visits the address it is handed
// without following redirects and opens where the page sends it with the
// program named first, as a browser hands a "quillmar:" link to the
// application that declares the scheme. Each visit and how the hand-over
// ended go to "fake-browser.log" in the home folder.
// Usage: qm_fake_browser PROGRAM URL
#include "platform/Process.h"
#include "platform/http/Http.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
    const char *home = std::getenv("HOME");
    if (argc != 3 || !home)
        return 2;
    std::ofstream log(std::filesystem::path(home) / "fake-browser.log", std::ios::app);
    log << "visited " << argv[2] << "\n" << std::flush;

    platform::http::Request visit;
    visit.url = argv[2];
    visit.followRedirects = false;
    const auto page = platform::http::perform(visit);
    const std::string next = page.header("location").value_or("");
    if (page.status != 302 || next.empty()) {
        log << "no redirect: status " << page.status << " " << page.error << "\n";
        return 1;
    }
    platform::ProcessSpec launch;
    launch.argv = {argv[1], next};
    launch.timeout = std::chrono::seconds(30);
    const auto handed = platform::Process::run(launch);
    log << "handed over: " << (handed.started && !handed.timedOut ? handed.exitCode : -1) << "\n";
    return handed.exitCode;
}
