#include "platform/http/TestTrust.h"

#include "platform/http/CurlOptions.h"

#include <mutex>

namespace platform::http {
namespace {

std::mutex &trustMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<TestTrust> &trustSlot() {
    static std::optional<TestTrust> slot;
    return slot;
}

} // namespace

void setTestTrust(std::optional<TestTrust> trust) {
    std::lock_guard lock(trustMutex());
    trustSlot() = std::move(trust);
}

std::optional<TestTrust> testTrust() {
    std::lock_guard lock(trustMutex());
    return trustSlot();
}

namespace detail {

void curlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

curl_slist *applyTrustAndProxy(CURL *curl) {
    std::string noProxy = "localhost,127.0.0.0/8,::1";
    curl_slist *connectTo = nullptr;
    if (auto trust = testTrust()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, trust->caBundle.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        for (const auto &[host, port] : trust->loopback) {
            // Any port of `host` goes to the fake; TLS still checks `host`.
            std::string rule = host + "::127.0.0.1:" + std::to_string(port);
            connectTo = curl_slist_append(connectTo, rule.c_str());
            noProxy += "," + host;
        }
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
    }
    // Loopback never goes through a proxy, whatever http_proxy says, and
    // neither does a redirect to it: the whole of 127.0.0.0/8, ::1 and localhost.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    return connectTo;
}

} // namespace detail
} // namespace platform::http
