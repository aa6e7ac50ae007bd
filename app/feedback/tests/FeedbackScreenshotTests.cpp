// Preparing a report's picture and uploading it to a loopback feedback host,
// with the retry rules on virtual time (no real waits).
#include "app/feedback/FeedbackScreenshot.h"

#include "platform/image/ImageCodec.h"
#include "platform/testing/FakeHttpService.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

using Feedback::ScreenshotUploadError;
using Feedback::ScreenshotUploadResult;
namespace img = platform::image;

namespace {

// A smooth picture: compresses well, so its size follows its dimensions.
img::Bitmap gradient(int w, int h) {
    // Four bytes per pixel in RGBA order. The cast comes first so that the whole product is worked
    // out in size_t and not in int.
    img::Bitmap b{w, h, std::vector<std::uint8_t>(size_t(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto *p = &b.rgba[(size_t(y) * w + x) * 4];
            // Red ramps with x and green with y. The division truncates, so the ramp ends just
            // short of full: for w = 300 the last column gives 299 * 255 / 300 = 254.
            p[0] = std::uint8_t(x * 255 / w), p[1] = std::uint8_t(y * 255 / h), p[2] = 128,
            p[3] = 255;
        }
    return b;
}

// Coarse random blocks: stay costly to encode at every size tried.
img::Bitmap blocks(int w, int h, int block) {
    // The fixed seed gives the same picture on every run, so the encoded sizes that the tests
    // compare with a budget do not vary by chance.
    std::mt19937 random(7);
    img::Bitmap b{w, h, std::vector<std::uint8_t>(size_t(w) * h * 4)};
    // One spare column and row hold the partial blocks at the edges. For 3000 x 2000 with blocks
    // of 12 there are 251 x 167 colours: the last row, y = 1999, falls in block 166, which 2000 /
    // 12 = 166 rows alone would not cover.
    std::vector<std::uint8_t> colours(size_t((w / block + 1) * (h / block + 1)) * 3);
    for (auto &c : colours)
        c = std::uint8_t(random());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The row stride has to be the same w / block + 1 used for the allocation, otherwise
            // blocks would read colours from the wrong row.
            const auto *c = &colours[(size_t(y / block) * (w / block + 1) + x / block) * 3];
            auto *p = &b.rgba[(size_t(y) * w + x) * 4];
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    return b;
}

// A JPEG that records an EXIF orientation.
std::string jpegWithOrientation(const img::Bitmap &bitmap, int orientation) {
    // Both helpers write the high byte first, to match the "MM" byte order mark below. u32 fills
    // its upper half with zeros, so it only suits values up to 65535.
    auto u16 = [](int v) { return std::string{char(v >> 8), char(v & 0xFF)}; };
    auto u32 = [&](int v) { return u16(0) + u16(v); };
    // A minimal TIFF block: byte order, the number 42, the offset 8 of the first directory, then
    // one entry. That entry is tag 0x0112 of type 3 (a 16-bit value), count 1, with the value
    // padded to four bytes. The closing zero says that no directory follows.
    std::string tiff = std::string("MM") + u16(42) + u32(8) + u16(1) + u16(0x0112) + u16(3) +
                       u32(1) + u16(orientation) + u16(0) + u32(0);
    // The explicit length keeps the two zero bytes, where a plain C string would end at the first
    // of them.
    std::string payload = std::string("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two bytes but not the marker. Here 6 + 26 bytes of
    // payload give 34.
    size_t length = payload.size() + 2;
    std::string jpeg = *img::encodeJPEG(bitmap, 90);
    // Offset 2 is just behind the start-of-image marker, so the EXIF segment becomes the first one
    // in the file.
    return jpeg.insert(2, std::string("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) +
                              payload);
}

// Bytes that cannot be probed give 0 x 0, so a bad picture shows up as a failed size comparison
// instead of a read through an empty optional.
std::pair<int, int> sizeOf(const std::string &bytes) {
    auto info = img::probe(bytes);
    return info ? std::pair{info->width, info->height} : std::pair{0, 0};
}

} // namespace

TEST(FeedbackScreenshotPrepare, FitsTheHostsLimits) {
    const std::string smallJpeg = *img::encodeJPEG(gradient(1200, 800), 80);
    // Guards the fixture: the byte-for-byte comparison below only makes sense for a JPEG that is
    // within the budget, and its 1200 pixel edge is within the limit too.
    ASSERT_LE(smallJpeg.size(), 300000u);
    EXPECT_EQ(Feedback::preparedScreenshot(smallJpeg), smallJpeg)
        << "a JPEG that fits goes as it is";

    // A PNG is always re-encoded, never enlarged.
    auto fromPng = Feedback::preparedScreenshot(*img::encodePNG(gradient(300, 200)));
    ASSERT_TRUE(fromPng);
    EXPECT_EQ(img::sniff(*fromPng), img::Format::Jpeg);
    EXPECT_EQ(sizeOf(*fromPng), std::pair(300, 200));

    // A JPEG too large is shrunk to the long edge first.
    auto large = Feedback::preparedScreenshot(*img::encodeJPEG(gradient(3000, 2000), 80));
    ASSERT_TRUE(large);
    // The long edge goes from 3000 to 1600 and the other follows in proportion: 2000 * 1600 / 3000
    // = 1066.7, rounded to 1067.
    EXPECT_EQ(sizeOf(*large), std::pair(1600, 1067));

    // A JPEG within the edge but over the budget is re-encoded too.
    const std::string busy = *img::encodeJPEG(blocks(1000, 600, 2), 100);
    // Blocks of two pixels at quality 100 are costly. With the 1000 pixel edge already inside
    // 1600, only the byte budget can be the reason for encoding again.
    ASSERT_GT(busy.size(), 16000u);
    auto fitted = Feedback::preparedScreenshot(busy, 1600, 16000);
    ASSERT_TRUE(fitted);
    EXPECT_NE(*fitted, busy);

    // Input that cannot be decoded, the empty string included, gives no picture at all. The
    // uploader relies on this to tell when to send the caller's bytes as they are.
    EXPECT_EQ(Feedback::preparedScreenshot("not a picture at all"), std::nullopt);
    EXPECT_EQ(Feedback::preparedScreenshot(""), std::nullopt);
}

TEST(FeedbackScreenshotPrepare, APortraitPhotoStandsUpright) {
    // Stored 2000 x 1000, recorded as turned a quarter: upright it is 1000 x 2000.
    auto prepared = Feedback::preparedScreenshot(jpegWithOrientation(gradient(2000, 1000), 6));
    ASSERT_TRUE(prepared);
    // The turn has to be applied before scaling is judged: 1000 x 2000 shrinks by 0.8 to 800 x
    // 1600. With the orientation ignored the result would be 1600 x 800.
    EXPECT_EQ(sizeOf(*prepared), std::pair(800, 1600));
}

TEST(FeedbackScreenshotPrepare, OverBudgetAfterFiveTriesGivesTheSmallestEncoding) {
    // Sizes tried: 1600, 1200, 900, 675, 506; none fits 16,000 bytes.
    const std::string photo = *img::encodeJPEG(blocks(3000, 2000, 12), 90);
    // No JPEG fits in one byte, so all five tries are used up however well the encoder does. Each
    // edge is three quarters of the one before, down to 675 * 0.75 = 506, whose height is 506 * 2
    // / 3 = 337.
    auto prepared = Feedback::preparedScreenshot(photo, 1600, 1);
    // Running out of tries is not a failure: the caller still gets a picture, though it is over
    // the budget.
    ASSERT_TRUE(prepared);
    EXPECT_GT(prepared->size(), 16000u);
    EXPECT_EQ(sizeOf(*prepared), std::pair(506, 337)) << "the fifth and smallest try";
}

TEST(FeedbackScreenshotError, SummaryAndRetry) {
    struct Case {
        ScreenshotUploadError error;
        std::string summary;
        bool retryable;
    };
    // Among the statuses listed, 408, 413, 429 and 503 are worth another post, while 400, 404 and
    // 0 are final. An answer without an id counts as retryable although the host did reply, and a
    // missing key does not, since a second post would lack it too.
    const Case cases[] = {
        {ScreenshotUploadError::http(400), "HTTP 400", false},
        {ScreenshotUploadError::http(404), "HTTP 404", false},
        {ScreenshotUploadError::http(0), "HTTP 0", false},
        {ScreenshotUploadError::http(408), "HTTP 408", true},
        {ScreenshotUploadError::http(413), "HTTP 413", true},
        {ScreenshotUploadError::http(429), "HTTP 429", true},
        {ScreenshotUploadError::http(503), "HTTP 503", true},
        {ScreenshotUploadError::transport("refused"), "network error (refused)", true},
        {ScreenshotUploadError::notConfigured(), "Feedback.appKey is not set", false},
        {ScreenshotUploadError::badResponse(), "the hub answered without a screenshot id", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(c.error.summary(), c.summary);
        EXPECT_EQ(c.error.retryable(), c.retryable);
    }
}

// Points the uploader at a loopback host and puts its waits on a manual clock. The route set here
// answers 201 with the id s-42 whenever a test has queued no other reply.
class FeedbackScreenshotUpload : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::resetTestHome();
        dispatcher = qmtest::ManualDispatcher::install();
        // An upload without a key ends as notConfigured before anything is posted, so the tests
        // need one in place.
        Feedback::appKey = std::string("quillmar");
        ASSERT_TRUE(Feedback::setHostBaseForTests(host.origin()));
        host.route("POST", "/screenshot", [](const qmtest::FakeRequest &) {
            return qmtest::FakeReply::json(201, R"({"id":"s-42"})");
        });
    }
    void TearDown() override {
        // Work that is already due runs first, while the host and the members its callbacks write
        // to still exist.
        dispatcher->runUntilIdle();
        Feedback::setHostBaseForTests("");
        Feedback::appKey = std::string();
        host.stop();
    }

    // Starts an upload and runs what is due now; `result` is set once it ends.
    void start(std::string bytes, std::string type = "image/jpeg") {
        // Cleared so that an earlier upload's outcome cannot pass for this one's when a test
        // starts several.
        result.reset();
        Feedback::uploadScreenshotResult(std::move(bytes), std::move(type),
                                         [this](ScreenshotUploadResult r) { result = r; });
        // The clock does not move here. A retry due in 0.7 s therefore stays pending and `result`
        // stays empty until the test advances the time.
        dispatcher->runUntilIdle();
    }
    // Counts from the start of the test, across all its uploads.
    size_t posts() const { return host.requestsTo("/screenshot").size(); }
    std::string address() const { return host.url("/screenshot/s-42"); }

    qmtest::FakeHttpService host;
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    // Empty while an upload is under way, afterwards either the picture's address or the error.
    std::optional<ScreenshotUploadResult> result;
};

TEST_F(FeedbackScreenshotUpload, AFittingJpegGoesUnchangedWithItsHeaders) {
    const std::string jpeg = *img::encodeJPEG(gradient(1200, 800), 80);
    // The unusual type shows that a JPEG sent unchanged keeps the caller's content type and is not
    // relabelled.
    start(jpeg, "image/x-mine");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, ScreenshotUploadResult(address()));
    auto sent = host.requestsTo("/screenshot");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, jpeg);
    EXPECT_EQ(sent[0].header("content-type"), "image/x-mine");
    EXPECT_EQ(sent[0].header("x-app"), "quillmar");
    EXPECT_EQ(sent[0].header("x-purpose"), "debug");
    EXPECT_EQ(sent[0].header("x-app-version"), Feedback::versionAndBuild());
    EXPECT_EQ(sent[0].header("authorization"), "") << "a screenshot never carries a token";
    EXPECT_EQ(sent[0].header("x-fb-key"), "");
}

TEST_F(FeedbackScreenshotUpload, WhatIsSentForOtherInput) {
    start(*img::encodePNG(gradient(400, 300)), "image/png");
    auto sent = host.requestsTo("/screenshot");
    ASSERT_EQ(sent.size(), 1u);
    // Re-encoding changes the format, so the caller's "image/png" must give way to the type of the
    // bytes really sent.
    EXPECT_EQ(sent[0].header("content-type"), "image/jpeg");
    EXPECT_EQ(img::sniff(sent[0].body), img::Format::Jpeg);

    // Bytes that are no picture go as they are, as the caller named them.
    start("plain bytes", "application/octet-stream");
    sent = host.requestsTo("/screenshot");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, "plain bytes");
    EXPECT_EQ(sent[1].header("content-type"), "application/octet-stream");
}

TEST_F(FeedbackScreenshotUpload, RetryRules) {
    using qmtest::FakeReply;
    struct Case {
        std::string name;
        std::vector<FakeReply> replies; // answers to the first posts; then the route's 201
        // Posts made before the clock moves. The next field is the total after the wait, first
        // post included.
        size_t postsAtOnce;
        size_t postsAfterWait;
        ScreenshotUploadResult final;
    };
    const std::string ok = host.url("/screenshot/s-42");
    // Rows that end in an error after a retry queue two replies, one per post. Rows that end in
    // `ok` queue one, so their second post reaches the route's 201. Every queued reply is used up
    // within its row, and none is left over for the next.
    const Case cases[] = {
        {"400 is final", {FakeReply::json(400, "{}")}, 1, 1, ScreenshotUploadError::http(400)},
        {"404 is final", {FakeReply::json(404, "{}")}, 1, 1, ScreenshotUploadError::http(404)},
        {"503 once more, 0.7 s later",
         {FakeReply::json(503, "{}"), FakeReply::json(503, "{}")},
         1,
         2,
         ScreenshotUploadError::http(503)},
        {"408 then stored", {FakeReply::json(408, "{}")}, 1, 2, ok},
        {"429 then stored", {FakeReply::json(429, "{}")}, 1, 2, ok},
        {"an empty id is no answer", {FakeReply::json(200, R"({"id": ""})")}, 1, 2, ok},
        {"an id that is no text, twice",
         {FakeReply::json(200, R"({"id": 5})"), FakeReply::text(200, "stored")},
         1,
         2,
         ScreenshotUploadError::badResponse()},
    };
    const std::string jpeg = *img::encodeJPEG(gradient(640, 480), 80);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The host remembers requests from earlier rows, so each row counts from its own baseline.
        size_t before = posts();
        for (const auto &reply : c.replies)
            host.answerNextWith("/screenshot", reply);
        start(jpeg);
        EXPECT_EQ(posts() - before, c.postsAtOnce);
        if (c.postsAfterWait > c.postsAtOnce) {
            EXPECT_FALSE(result) << "the retry waits";
            // Ten milliseconds short of the 0.7 s wait there must be no second post yet, so a
            // shorter delay fails here.
            dispatcher->advance(std::chrono::milliseconds(690));
            EXPECT_EQ(posts() - before, c.postsAtOnce);
            dispatcher->advance(std::chrono::milliseconds(10));
        }
        dispatcher->advance(platform::seconds(5)); // never a third post
        EXPECT_EQ(posts() - before, c.postsAfterWait);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.final);
    }
}

TEST_F(FeedbackScreenshotUpload, A413IsAnsweredWithASmallerPictureAtOnce) {
    const std::string png = *img::encodePNG(blocks(3000, 2000, 40));
    host.answerNextWith("/screenshot", qmtest::FakeReply::json(413, "{}"));
    start(png, "image/png");
    auto sent = host.requestsTo("/screenshot");
    ASSERT_EQ(sent.size(), 2u) << "no wait before the second post";
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, ScreenshotUploadResult(address()));
    // The first post already carries the picture fitted to the 1600 edge. After the 413 the edge
    // is halved to 800, and 2000 * 800 / 3000 gives the height 533.
    EXPECT_EQ(sizeOf(sent[0].body), std::pair(1600, 1067));
    EXPECT_EQ(sent[1].header("content-type"), "image/jpeg");
    EXPECT_EQ(sizeOf(sent[1].body), std::pair(800, 533));
    EXPECT_LE(sent[1].body.size(), 500000u);

    // When the picture cannot be made smaller, the same bytes go again after the wait.
    host.answerNextWith("/screenshot", qmtest::FakeReply::json(413, "{}"));
    // Two refusals are queued, one for the first post and one for the retry, so that 413 is also
    // the final result.
    host.answerNextWith("/screenshot", qmtest::FakeReply::json(413, "{}"));
    start("plain bytes", "application/octet-stream");
    // Two posts came from the picture above and one from these bytes. The fourth is still waiting
    // for the clock.
    EXPECT_EQ(posts(), 3u);
    dispatcher->advance(std::chrono::milliseconds(700));
    sent = host.requestsTo("/screenshot");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].body, "plain bytes");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, ScreenshotUploadResult(ScreenshotUploadError::http(413)));
}

TEST_F(FeedbackScreenshotUpload, NetworkFailuresAndNoKey) {
    // A host that is gone: one retry after the wait, then the network error.
    qmtest::FakeHttpService gone;
    // The origin is taken while the server is up, and the server is stopped only then, so the
    // upload goes to an address where it no longer answers.
    ASSERT_TRUE(Feedback::setHostBaseForTests(gone.origin()));
    gone.stop();
    start(*img::encodeJPEG(gradient(64, 64), 80));
    EXPECT_FALSE(result);
    dispatcher->advance(std::chrono::milliseconds(700));
    ASSERT_TRUE(result);
    auto *error = std::get_if<ScreenshotUploadError>(&*result);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ScreenshotUploadError::Kind::transport);
    // rfind with position 0 tests for a prefix. The detail in the brackets depends on the system,
    // so it is left out of the comparison.
    EXPECT_EQ(error->summary().rfind("network error (", 0), 0u) << error->summary();

    // Back to the fixture's host, the one posts() counts, so that zero posts at the end really
    // shows that nothing was sent without a key.
    ASSERT_TRUE(Feedback::setHostBaseForTests(host.origin()));
    Feedback::appKey = std::string();
    start(*img::encodeJPEG(gradient(64, 64), 80));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, ScreenshotUploadResult(ScreenshotUploadError::notConfigured()));
    dispatcher->advance(platform::seconds(5));
    EXPECT_EQ(posts(), 0u);
}
