#pragma once
// A fake share server over real HTTPS on 127.0.0.1, for the two share host
// names "share.quillmar.test" and "app.quillmar.test". A test CA and a server
// certificate naming both hosts are made with the openssl tool in a private
// temporary folder when the host starts. While it lives, the HTTP layer's
// test trust points both names at it and trusts its CA (unless told not to),
// so clients use the real addresses "https://share.quillmar.test/f/<id>?dl=1"
// with TLS verified end to end.
//
// Answers to "/f/<id>" are scripted per id and given every time that id is
// asked for: generated PDFs of an exact size (with a Content-Length, or
// chunked without one), any status with headers and a body, a slow drip and
// a connection dropped part-way.
//
//   qmtest::FakeShareHost host;
//   host.script("AbC12x", qmtest::FakeShareHost::pdf(1000));
//   platform::http::download({.url = host.url("AbC12x"), ...});
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

class FakeShareHost {
public:
    static constexpr const char *shareHost = "share.quillmar.test";
    static constexpr const char *appHost = "app.quillmar.test";

    struct Answer {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string contentType = "application/pdf";
        // The body as given, unless pdfBytes is set.
        std::string body;
        // A generated PDF of exactly this many bytes ("%PDF-1.7" ... "%%EOF").
        std::optional<std::uint64_t> pdfBytes;
        // Sent chunked, without a Content-Length.
        bool chunked = false;
        // After this many body bytes the connection closes (the length, when
        // announced, promised more).
        std::optional<std::uint64_t> dropAfter;
        // After the first 1024 body bytes, nothing more for this long.
        std::chrono::milliseconds stall{0};
    };

    static Answer pdf(std::uint64_t bytes, bool chunked = false);
    static Answer status(int code, std::string body = {});
    // A 302 (or `code`) to `location`.
    static Answer redirect(std::string location, int code = 302);

    struct Seen {
        std::string host; // the Host header without a port
        std::string path;
        std::string query;
        std::string userAgent;
    };

    // installTrust=false: serves with a CA of its own that nothing trusts.
    explicit FakeShareHost(bool installTrust = true);
    ~FakeShareHost();
    FakeShareHost(const FakeShareHost &) = delete;
    FakeShareHost &operator=(const FakeShareHost &) = delete;

    int port() const;
    // The CA's certificate (PEM).
    std::filesystem::path caFile() const;
    // "https://<host>/f/<id>?dl=1"
    static std::string url(const std::string &id, const std::string &host = shareHost);

    void script(const std::string &id, Answer answer);
    std::vector<Seen> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qmtest
