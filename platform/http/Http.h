#pragma once
// HTTPS requests over libcurl. TLS certificates and host names are always
// verified; only http and https URLs are accepted, and a redirect never goes
// from https to plain http. Responses are capped in size so a misbehaving
// server cannot exhaust memory. Loopback requests (127.0.0.0/8, ::1,
// localhost) never go through a proxy.
#include "platform/Clock.h"
#include "platform/Dispatch.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The whole exchange, connection included.
    Duration timeout = std::chrono::seconds(30);
    // Ends the exchange as timed out when nothing arrives for this long
    // (whole seconds, at least one); none: only `timeout` applies.
    std::optional<Duration> idleTimeout;
    bool followRedirects = true;
    // A larger body ends the transfer with an error.
    size_t maxResponseBytes = 64u * 1024 * 1024;
};

struct Response {
    bool ok = false;           // the exchange completed (any status)
    std::string error;         // why it did not, when !ok
    bool timedOut = false;
    long status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    bool isSuccess() const { return ok && status >= 200 && status < 300; }
    std::optional<std::string> header(const std::string& name) const;
};

// Runs the request on the calling thread and waits for it. Never call it on
// the main queue. Never throws.
Response perform(const Request& request);

// Runs the request on a global queue and hands the response to `done` on
// `answerQueue`.
void send(Request request, QueueRef answerQueue, std::function<void(Response)> done);

// True for http(s) URLs whose host is 127.0.0.0/8, localhost or [::1].
bool isLoopbackUrl(const std::string& url);
// The URL's scheme in lower case ("https"), or empty when it has none.
std::string schemeOf(const std::string& url);

// A JSON body helper: the header pair for "Content-Type: application/json".
inline std::pair<std::string, std::string> jsonContentType() {
    return {"Content-Type", "application/json"};
}

} // namespace platform::http
