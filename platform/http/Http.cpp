/*
 * Performs HTTP requests with the answer held in memory: perform sets up a curl handle, blocks
 * until the transfer ends and returns a Response, while send runs perform on a background queue
 * and passes the answer to another queue. The curl callbacks fill the Response through a Transfer
 * on perform's stack and stop once the body would pass the size limit. The URL helpers decide
 * which schemes are accepted and whether an address names this machine. Transfer failures come
 * back as text in the Response.
 */
#include "platform/http/Http.h"

#include "platform/http/CurlOptions.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace platform::http {
namespace {

void globalInitOnce() {
    // curl_global_init has to finish before a handle is made, and transfers may start on several
    // threads at once; call_once makes the others wait for the first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

struct Transfer {
    Response* response;
    size_t limit;
    bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->response->body.size() + n > t->limit) {
        t->tooLarge = true;
        return 0; // aborts the transfer
    }
    t->response->body.append(data, n);
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        t->response->headers.clear(); // a new response after a redirect or 100-continue
        return n;
    }
    auto colon = line.find(':');
    // The blank line that ends the headers has no colon and is passed over. A repeated name keeps
    // its last value.
    if (colon != std::string::npos)
        t->response->headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    return n;
}

} // namespace

std::optional<std::string> Response::header(const std::string& name) const {
    auto it = headers.find(lower(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

std::string schemeOf(const std::string& url) {
    auto at = url.find("://");
    return at == std::string::npos ? std::string() : lower(url.substr(0, at));
}

bool isLoopbackUrl(const std::string& url) {
    std::string scheme = schemeOf(url);
    if (scheme != "http" && scheme != "https") return false;
    std::string rest = url.substr(scheme.size() + 3);
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string::npos) return false; // no credentials tricks
    std::string host;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return false;
        host = authority.substr(1, close - 1);
        return host == "::1";
    }
    host = lower(authority.substr(0, authority.find(':')));
    if (host == "localhost") return true;
    // 127.0.0.0/8 written as a dotted quad.
    int parts = 0;
    size_t pos = 0;
    // The <= lets a trailing dot count: "127.0.0.1." comes back with pos at the end, finds an
    // empty piece and is refused. "127.1" passes each piece test but ends with two parts and fails
    // the final count.
    while (pos <= host.size()) {
        size_t dot = host.find('.', pos);
        std::string piece = host.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        // At most three digits reach stoi, so it can neither throw nor overflow.
        if (piece.empty() || piece.size() > 3 || !std::all_of(piece.begin(), piece.end(), ::isdigit)) return false;
        int value = std::stoi(piece);
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return parts == 4;
}

Response perform(const Request& request) {
    Response response;
    std::string scheme = schemeOf(request.url);
    if (scheme != "http" && scheme != "https") {
        response.error = "only http and https addresses are allowed";
        return response;
    }
    globalInitOnce();
    CURL* curl = curl_easy_init();
    if (!curl) {
        response.error = "the HTTP client could not start";
        return response;
    }
    Transfer transfer{&response, request.maxResponseBytes};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // curl adds "Expect: 100-continue" to larger bodies; servers here do not need it.
    headers = curl_slist_append(headers, "Expect:");

    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that began on https may not be redirected down to http; one that began on http may
    // go to either.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    // When redirects are followed, a sixth makes the transfer fail instead of returning its 3xx
    // answer.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count()));
    if (request.idleTimeout) {
        // Less than a byte a second for the whole span counts as nothing
        // arriving; curl reports it as a time-out.
        const auto idle = std::chrono::duration_cast<std::chrono::seconds>(*request.idleTimeout).count();
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Spans under a second are cut to 0, which would switch the check off, so 1 is the least:
        // 500 ms becomes 1 s.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(1, idle)));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    // Loopback never goes through a proxy; a test trust applies here too.
    curl_slist* connectTo = detail::applyTrustAndProxy(curl);

    std::string method = request.method;
    std::transform(method.begin(), method.end(), method.begin(), ::toupper);
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        // NOBODY makes curl expect headers alone; naming HEAD as a custom method would leave it
        // waiting for a body.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (method == "POST" || !request.body.empty()) {
            // curl keeps this pointer without copying, so request.body must stay unchanged until
            // the transfer ends. The size is set as well because curl would otherwise measure the
            // body up to its first zero byte. POST comes here even when empty, so that a length of
            // 0 is sent.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }

    CURLcode code = curl_easy_perform(curl);
    // ok means that an answer arrived, whatever its status, so a 404 is ok too.
    if (code == CURLE_OK) {
        response.ok = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    } else {
        response.timedOut = code == CURLE_OPERATION_TIMEDOUT;
        response.error = transfer.tooLarge ? "the answer was larger than allowed"
                         : errorText[0]    ? std::string(errorText)
                                           : std::string(curl_easy_strerror(code));
        // Part of a body is not handed out; headers received so far stay.
        response.body.clear();
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);
    return response;
}

void send(Request request, QueueRef answerQueue, std::function<void(Response)> done) {
    Dispatch::global(QoS::Utility)->async([request = std::move(request), answerQueue = std::move(answerQueue),
                                           done = std::move(done)]() mutable {
        auto response = std::make_shared<Response>(perform(request));
        // done runs on answerQueue, not on the worker. The inner lambda is not mutable, so its
        // captures are const; the shared pointer still gives a Response that can be moved into
        // done.
        answerQueue->async([response, done = std::move(done)] { done(std::move(*response)); });
    });
}

} // namespace platform::http
