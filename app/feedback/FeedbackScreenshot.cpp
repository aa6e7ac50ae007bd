/*
 * Shrinks a screenshot to a size limit and uploads it, with at most one retry. uploadScreenshot()
 * wraps uploadScreenshotResult(), which prepares the picture with preparedScreenshot() and sends
 * it through postScreenshot(). If the first post fails in a way that retryable() accepts, a second
 * one follows, either with a smaller picture or with the same bytes after a pause, and its result
 * is final. The original bytes are kept until then, so the smaller picture is made from them and
 * not from an already compressed copy.
 */
#include "app/feedback/FeedbackScreenshot.h"

#include "app/support/FeedbackSettings.h"
#include "platform/Dispatch.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/Resample.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Feedback {

namespace {

// Counts encodings of one picture, not posts.
constexpr int kScreenshotAttempts = 5;
constexpr auto kScreenshotRetryDelay = std::chrono::milliseconds(700);
constexpr auto kScreenshotTimeout = std::chrono::seconds(45);
// The host answers a short JSON object; anything longer is not its answer.
constexpr size_t kScreenshotAnswerCap = 64 * 1024;

// The picture at `size` pixels on its longest side, never enlarged.
platform::image::Bitmap screenshotThumbnail(const platform::image::Bitmap &upright, int size) {
    int longest = std::max(upright.width, upright.height);
    if (size >= longest)
        return upright;
    // For 1170x2532 at size 1600 the scale is about 0.632, which gives 739x1600. The lower bound
    // of 1 matters for thin strips: 4000x1 would round to a height of 0.
    double scale = double(size) / longest;
    int w = std::max(1, int(std::lround(upright.width * scale)));
    int h = std::max(1, int(std::lround(upright.height * scale)));
    return platform::image::resampled(upright, w, h);
}

} // namespace

std::string ScreenshotUploadError::summary() const {
    switch (kind) {
    case Kind::http:
        return "HTTP " + std::to_string(status);
    case Kind::transport:
        return "network error (" + description + ")";
    case Kind::notConfigured:
        return "Feedback.appKey is not set";
    case Kind::badResponse:
        return "the hub answered without a screenshot id";
    }
    return {};
}

bool ScreenshotUploadError::retryable() const {
    switch (kind) {
    case Kind::http:
        // 413 is on the list because the retry can send a smaller picture. Other 4xx answers, such
        // as 404, would come back the same and are final.
        return status == 408 || status == 413 || status == 429 || status >= 500;
    case Kind::transport:
    case Kind::badResponse:
        return true;
    case Kind::notConfigured:
        return false;
    }
    return false;
}

// Answers the picture as a JPEG within the limits where it can: a fitting JPEG unchanged,
// otherwise the first encoding that meets the byte budget. Nothing comes back for data that is not
// a known image or cannot be decoded.
std::optional<std::string> preparedScreenshot(std::string_view data, std::optional<int> maxLongEdge,
                                              std::optional<int> maxBytes) {
    namespace img = platform::image;
    const int edge = std::max(maxLongEdge.value_or(screenshotMaxLongEdge.load()), 64);
    // Raised to the minimum before the cast, since a negative limit would turn into a huge size_t.
    const size_t budget = size_t(std::max(maxBytes.value_or(screenshotMaxBytes.load()), 16000));

    img::Format format = img::sniff(data);
    if (format == img::Format::Unknown)
        return std::nullopt;
    int longest = 0;
    if (auto info = img::probe(data))
        longest = std::max(info->width, info->height);
    // Returned byte for byte, without a second lossy encoding. When the probe fails, longest is 0
    // and the picture goes through decoding instead.
    if (format == img::Format::Jpeg && longest > 0 && longest <= edge && data.size() <= budget)
        return std::string(data);

    // Decoded once, upright: a phone's portrait photo stands as it was taken.
    auto upright = img::decodeUpright(data);
    if (!upright || upright->empty())
        return std::nullopt;
    // JPEG has no transparency, so see-through areas need a colour before encoding.
    img::flattenOnWhite(*upright);
    // Measured again on the decoded picture, because the probe may have found no size.
    longest = std::max(upright->width, upright->height);

    int size = longest < edge ? longest : edge;
    int quality = 80;
    std::optional<std::string> best;
    for (int attempt = 0; attempt < kScreenshotAttempts; ++attempt) {
        auto encoded = img::encodeJPEG(screenshotThumbnail(*upright, size), quality);
        if (!encoded)
            return best;
        // Keeps the smallest encoding so far, so a later, larger one cannot replace it.
        if (!best || encoded->size() < best->size())
            best = std::move(*encoded);
        if (best->size() <= budget)
            return best;
        // Three quarters of the size, but not below 320, and ten points less quality down to 50.
        // From 1600 at 80 the tries are 1200 at 70, 900 at 60, 675 at 50 and 506 at 50.
        size = std::max(3 * size, 1280) / 4;
        quality = std::max(quality - 10, 50);
    }
    // The budget is a goal, not a promise: after the last try the smallest encoding is returned
    // even if it is still too large.
    return best;
}

namespace {

using PostDone = std::function<void(ScreenshotUploadResult)>;

// Makes one post and reports once: the picture's address, built from the url and the answer's id,
// or the error. The bytes are copied into the request, so the caller's string need not outlive the
// call.
void postScreenshot(const std::string &bytes, const std::string &type, const std::string &url,
                    PostDone done) {
    platform::http::Request request;
    request.method = "POST";
    request.url = url;
    request.body = bytes;
    request.timeout = kScreenshotTimeout;
    request.maxResponseBytes = kScreenshotAnswerCap;
    request.headers = {{"Content-Type", type},
                       {"X-App", appKey.get()},
                       {"X-Purpose", "debug"},
                       {"X-App-Version", versionAndBuild()}};
    send(std::move(request), [url, done = std::move(done)](platform::http::Response r) {
        if (!r.ok)
            return done(ScreenshotUploadError::transport(r.timedOut ? "timed out" : r.error));
        if (r.status < 200 || r.status > 299)
            return done(ScreenshotUploadError::http(int(r.status)));
        auto answer = nlohmann::json::parse(r.body, nullptr, false);
        if (!answer.is_object() || !answer.contains("id") || !answer["id"].is_string() ||
            answer["id"].get<std::string>().empty())
            return done(ScreenshotUploadError::badResponse());
        done(url + "/" + answer["id"].get<std::string>());
    });
}

} // namespace

void uploadScreenshotResult(std::string data, std::string contentType,
                            ScreenshotUploadCompletion done) {
    if (appKey.get().empty())
        return done(ScreenshotUploadError::notConfigured());
    const std::string url = endpoint(kScreenshotPath);
    // Shared, because the retry callbacks run after this function has returned and copying the
    // lambda then copies pointers, not pictures.
    auto original = std::make_shared<const std::string>(std::move(data));
    auto prepared = preparedScreenshot(*original);
    // A picture that cannot be prepared is sent as it came, under the caller's content type.
    auto bytes = std::make_shared<const std::string>(prepared ? std::move(*prepared) : *original);
    std::string type = *bytes == *original ? contentType : "image/jpeg";

    postScreenshot(*bytes, type, url, [=](ScreenshotUploadResult first) {
        const auto *error = std::get_if<ScreenshotUploadError>(&first);
        if (!error || !error->retryable())
            return done(std::move(first));
        // Too large for the host: prepared again at half the edge and a third of the bytes, so
        // limits of 1600 and 900000 become 800 and 300000. It goes out without a pause, since
        // waiting would not change the answer. If nothing can be prepared, the same bytes are sent
        // again below.
        if (error->kind == ScreenshotUploadError::Kind::http && error->status == 413) {
            auto smaller = preparedScreenshot(*original, screenshotMaxLongEdge.load() / 2,
                                              screenshotMaxBytes.load() / 3);
            if (smaller)
                return postScreenshot(*smaller, "image/jpeg", url, done);
        }
        // This result goes straight to done, whatever it is, so there is no third post.
        platform::Dispatch::asyncAfter(platform::Dispatch::global(platform::QoS::Utility),
                                       kScreenshotRetryDelay,
                                       [=] { postScreenshot(*bytes, type, url, done); });
    });
}

void uploadScreenshot(std::string data, std::function<void(std::optional<std::string>)> done,
                      std::string contentType) {
    uploadScreenshotResult(std::move(data), std::move(contentType),
                           [done = std::move(done)](ScreenshotUploadResult result) {
                               if (auto *address = std::get_if<std::string>(&result))
                                   return done(std::move(*address));
                               done(std::nullopt);
                           });
}

} // namespace Feedback
