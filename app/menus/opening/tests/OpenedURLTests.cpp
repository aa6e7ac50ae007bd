/*
 * Pins down how text handed to the application becomes an OpenedURL: a local file, one of the two
 * own link kinds, or a refusal with its reason. Small builders make the expected value and the
 * whole object is compared, so a field filled in by mistake fails a case as well. A second test
 * sends paths through fileURLForPath and back through parse.
 */
#include "app/menus/opening/OpenedURL.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

using Kind = OpenedURL::Kind;

namespace {
OpenedURL file(std::string path) {
    OpenedURL u;
    u.kind = Kind::file;
    u.path = std::move(path);
    return u;
}
OpenedURL link(Kind kind, std::string url, std::string host) {
    OpenedURL u;
    u.kind = kind;
    u.url = std::move(url);
    u.host = std::move(host);
    return u;
}
// Sets the reason alone, so the kind a new OpenedURL starts with is the one expected of refusals.
OpenedURL refused(std::string reason) {
    OpenedURL u;
    u.reason = std::move(reason);
    return u;
}
} // namespace

// Escapes are decoded before dot segments are resolved: "/tmp/a%2F..%2F..%2Fetc/passwd" becomes
// "/tmp/a/../../etc/passwd" and then "/etc/passwd". Surplus ".." steps stop at the root, a query
// or fragment is dropped from file links, and "~" is not expanded.
TEST(OpenedURL, AcceptsLocalFilesAndTheTwoOwnSchemesOnly) {
    struct {
        std::string text;
        OpenedURL expected;
    } cases[] = {
        // Local files, plain and as links, made plain lexically.
        {"/home/me/a b.pdf", file("/home/me/a b.pdf")},
        {"/home/me/./x/../a.pdf", file("/home/me/a.pdf")},
        {"//home//me/docs/", file("/home/me/docs")},
        {"/../../etc/passwd", file("/etc/passwd")},
        {"file:///home/me/a%20b.pdf", file("/home/me/a b.pdf")},
        {"FILE://LocalHost/tmp/%E2%82%AC.pdf", file("/tmp/\xE2\x82\xAC.pdf")},
        {"file:/tmp/x.pdf", file("/tmp/x.pdf")},
        {"file:///tmp/x.pdf?download=1#p2", file("/tmp/x.pdf")},
        {"file:///tmp/a%2F..%2F..%2Fetc/passwd", file("/etc/passwd")},
        // Refused files.
        {"file://fileserver/share/a.pdf", refused("a file link to another machine")},
        {"file:///tmp/a%00.pdf", refused("a path with a NUL byte")},
        {"file:relative/a.pdf", refused("not an absolute path")},
        {"file:///tmp/%zz.pdf", refused("not an absolute path or a link")},
        {"docs/a.pdf", refused("not an absolute path or a link")},
        {"~/a.pdf", refused("not an absolute path or a link")},
        {"", refused("not an absolute path or a link")},
        // The application's own links, kept whole, host lower-cased.
        {"qeliz://Finder?action=open&path=%2Fa.pdf",
         link(Kind::qeliz, "qeliz://Finder?action=open&path=%2Fa.pdf", "finder")},
        {"QELIZ://cancel", link(Kind::qeliz, "QELIZ://cancel", "cancel")},
        {"quillmar://share/AbC12x?h=x", link(Kind::quillmar, "quillmar://share/AbC12x?h=x", "share")},
        {"quillmar:pair?code=1", link(Kind::quillmar, "quillmar:pair?code=1", "")},
        // Everything else: only the scheme is reported.
        {"https://example.com/a.pdf", refused("a link of scheme \"https\"")},
        {"http://127.0.0.1/x", refused("a link of scheme \"http\"")},
        {"javascript:alert(1)", refused("a link of scheme \"javascript\"")},
        {"data:text/html,hi", refused("a link of scheme \"data\"")},
        {"smb://server/share/a.pdf", refused("a link of scheme \"smb\"")},
        {"sftp://me@host/a.pdf", refused("a link of scheme \"sftp\"")},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenedURL::parse(c.text), c.expected) << c.text;
}

// The second path holds characters with a meaning in links. Left unescaped, "#" would cut it to
// "/tmp/a b/c", and "%h" would be a broken escape.
TEST(OpenedURL, FileLinksRoundTripEveryPath) {
    for (std::string path : {"/tmp/plain.pdf", "/tmp/a b/c#d?e&f=g%h+i.pdf",
                             "/home/me/Ostrel Review and Compare/.loading-1.html",
                             "/tmp/\xC3\xA9t\xC3\xA9.pdf", "/tmp/quote\"and'apostrophe.pdf"}) {
        std::string url = platform::fileURLForPath(path);
        // Searching from position 0 only makes this a test of the prefix.
        EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
        EXPECT_EQ(OpenedURL::parse(url), file(path)) << url;
    }
}
