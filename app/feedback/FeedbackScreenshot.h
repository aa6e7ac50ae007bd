#pragma once
// A report's picture: shrunk and re-encoded to fit the feedback host's
// limits, then posted to the host's "/screenshot" endpoint, once more when a
// second try can help. The report carries the address the upload answered,
// or the failure's summary. Plain C++: the window snapshot itself is taken in
// app/feedback/ui.
#include "app/feedback/FeedbackConfig.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace Feedback {

// Why an upload gave no address.
struct ScreenshotUploadError {
    enum class Kind { http, transport, notConfigured, badResponse };
    Kind kind = Kind::http;
    int status = 0;          // http: the status, 0 when no HTTP answer came
    std::string description; // transport: what the network layer said

    static ScreenshotUploadError http(int status) { return {Kind::http, status, {}}; }
    static ScreenshotUploadError transport(std::string what) {
        return {Kind::transport, 0, std::move(what)};
    }
    static ScreenshotUploadError notConfigured() { return {Kind::notConfigured, 0, {}}; }
    static ScreenshotUploadError badResponse() { return {Kind::badResponse, 0, {}}; }

    // The line a report's diagnostics carry: "HTTP 413", "network error (…)", …
    std::string summary() const;
    // Whether a second attempt may help: 408, 413, 429, 5xx, transport, no id.
    bool retryable() const;
    bool operator==(const ScreenshotUploadError &) const = default;
};

// The stored screenshot's address ("<endpoint>/<id>"), or why there is none.
using ScreenshotUploadResult = std::variant<std::string, ScreenshotUploadError>;
using ScreenshotUploadCompletion = std::function<void(ScreenshotUploadResult)>;

// The picture fit for upload: the bytes unchanged when they are a JPEG no
// longer than the edge and within the budget; else a JPEG of the upright
// picture, never larger than the original, re-encoded up to five times at
// shrinking sizes and qualities until it fits. After five tries it is the
// smallest encoding made, possibly still over budget. Nothing when the bytes
// are not a picture. Limits default to screenshotMaxLongEdge and
// screenshotMaxBytes; the edge is at
// least 64 and the budget at least 16,000. Synchronous, any thread.
std::optional<std::string> preparedScreenshot(std::string_view data,
                                              std::optional<int> maxLongEdge = std::nullopt,
                                              std::optional<int> maxBytes = std::nullopt);

// Prepares and posts `data` to the host's "/screenshot" endpoint and
// calls `done` once, on a background queue, with the address or the final
// error. Bytes that cannot be prepared go as they are with `contentType`;
// re-encoded ones as "image/jpeg". A 413 is answered with one smaller
// re-encoding posted at once; 408, 429, 5xx, transport failures and an
// answer without an id with one more post of the same bytes 0.7 s later;
// there is never a third post. An empty `appKey` gives notConfigured
// without any traffic. Never throws.
void uploadScreenshotResult(std::string data, std::string contentType,
                            ScreenshotUploadCompletion done);

// The same, answering only the address (nothing on any failure).
void uploadScreenshot(std::string data, std::function<void(std::optional<std::string>)> done,
                      std::string contentType = "image/png");

} // namespace Feedback
