#pragma once
// Internal to platform/http: what every transfer of the layer sets up alike.
#include <curl/curl.h>

namespace platform::http::detail {

// curl_global_init, once per process.
void curlGlobalInit();

// Sets the proxy exceptions (loopback never goes through a proxy) and, when
// a test trust is installed, its CA and host mappings. Returns a list the
// handle uses until it is cleaned up; free it with curl_slist_free_all then.
curl_slist *applyTrustAndProxy(CURL *curl);

} // namespace platform::http::detail
