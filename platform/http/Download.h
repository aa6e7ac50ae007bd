#pragma once
// Downloads a body straight into a file, never into memory: a fresh transfer
// (no cookies, no cache, no content encoding, so the bytes counted are the
// bytes saved), TLS always verified, redirects followed only where the caller
// allows them, and a size cap enforced while the bytes arrive.
#include "platform/Clock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::http {

struct DownloadRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // The body is written to a new hidden file in this folder, created
    // exclusively with mode 0600: stagedPrefix + a random UUID + ".part".
    std::filesystem::path folder;
    std::string stagedPrefix = ".download-";
    // Each redirect's target, resolved against the address it came from, is
    // followed only when it is http(s) and this answers true; without it none
    // is followed. A refused redirect is the result: ok, its own 3xx status.
    std::function<bool(const std::string &url)> allowRedirect;
    // After this many followed hops the next 3xx is the result (a loop stops).
    int maxRedirects = 10;
    // An announced length or received bytes above this end the transfer.
    std::uint64_t maxBytes = 64u * 1024 * 1024;
    // No data for this long (checked about once a second), or the whole
    // transfer, redirects included, longer than totalTimeout: timedOut.
    Duration idleTimeout = std::chrono::seconds(60);
    Duration totalTimeout = std::chrono::seconds(300);
};

struct DownloadResult {
    bool ok = false;       // an HTTP answer arrived and was read to its end
    std::string error;     // why not, when !ok (a sentence fragment)
    bool timedOut = false; // idle or total time-out
    bool tooLarge = false; // announced or received above maxBytes
    long status = 0;       // the last answer's status (a refused redirect's own 3xx)
    std::map<std::string, std::string> headers; // the last answer's, names in lower case
    std::string finalUrl;                       // the address the last answer came from
    int redirects = 0;                          // redirects followed
    // The body's file, on success with a 2xx status only; the caller owns it
    // from then on. On any other outcome no staged file is left behind.
    std::optional<std::filesystem::path> staged;
    std::uint64_t bytes = 0;                // body bytes written
    std::optional<std::uint64_t> announced; // Content-Length of the last answer

    std::optional<std::string> header(const std::string &name) const;
};

// Runs on the calling thread (never the main queue). Never throws and never
// logs the address. A test trust (TestTrust.h) applies here as in `perform`.
DownloadResult download(const DownloadRequest &request);

} // namespace platform::http
