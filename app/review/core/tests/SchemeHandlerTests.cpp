/*
 * Checks the three schemes a tab's page loads from: xqengine for the reader's own pages and data
 * files, xqpdf for the bytes of documents, and xqpage for pictures and sizes of their pages. Most
 * tests call the static answer, parse and render functions directly and look at the response or
 * SchemeError that comes back; the last one goes through start and stop with a queue driven by
 * hand. The two document schemes share TabDocuments, which names the files a tab may see and must
 * be told of a path before a request for it succeeds. The document cache and the picture made
 * ahead belong to the whole process, so tests that count or time them clear them first.
 */
#include "app/review/core/ByteRange.h"
#include "app/review/core/EngineDataSchemeHandler.h"
#include "app/review/core/PDFPageImageSchemeHandler.h"
#include "app/review/core/PDFSchemeHandler.h"
#include "app/review/core/TabDocuments.h"
#include "platform/FileIO.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/DeclaredImagePdf.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/PdfFixture.h"
#include "platform/url/UrlComponents.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// Names are compared as written, case included, and the first match wins. The text for a missing
// header lets a test expect absence with the same EXPECT_EQ as any value.
std::string header(const platform::SchemeResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return "(absent)";
}

// ASSERT_TRUE needs a function that returns void. When it fails it leaves only this helper: the
// failure is recorded, and the caller goes on.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(platform::FileIO::writeAtomic(path, bytes).ok);
}

// The path is encoded so that a character such as & or # cannot end the value early. `more` is
// added as it stands, which lets a case append a second `p`.
std::string pdfAddress(const std::string& scheme, const std::string& path, const std::string& more = {}) {
    return scheme + "://doc/?p=" + platform::percentEncodeQueryPart(path) + more;
}

// A reader folder with data files and a page, and a secret beside it.
struct EngineFolder {
    // Members are initialised in the order they are declared, so `root` must stay above `folder`,
    // which is built from it.
    fs::path root = qmtest::makeScratchDir("engine");
    fs::path folder = root / "pdfjs";
    EngineFolder() {
        write(folder / "reader.html", "<html>reader</html>");
        write(folder / "build" / "pdf.worker.mjs", "worker()");
        write(folder / "cmaps" / "Adobe-Japan1-0.bcmap", "CMAP");
        // The length is given because the text begins with a zero byte; without it the string
        // would end there and the file would be empty.
        write(folder / "wasm" / "openjpeg.wasm", std::string("\0asm", 4));
        write(folder / "wasm" / "notes.WASM", "upper");
        fs::create_directories(folder / "iccs" / "sub");
        write(root / "secret.txt", "secret");
        // The name lies inside the served folder while the target lies outside it, so only a check
        // of the resolved path can refuse it.
        fs::create_symlink(root / "secret.txt", folder / "cmaps" / "link.bcmap");
    }
};

} // namespace

// The first piece of the path chooses the area: cmaps and wasm are data folders, while `page`
// reaches into the reader folder as a whole. The type follows the extension, case included:
// openjpeg.wasm is sent as application/wasm, but notes.WASM as plain bytes.
TEST(EngineScheme, ServesOnlyTheReaderFolder) {
    EngineFolder engine;
    struct Case {
        std::string path;
        int status;
        std::string type;
        std::string body;
    } cases[] = {
        {"cmaps/Adobe-Japan1-0.bcmap", 200, "application/octet-stream", "CMAP"},
        {"wasm/openjpeg.wasm", 200, "application/wasm", std::string("\0asm", 4)},
        {"wasm/notes.WASM", 200, "application/octet-stream", "upper"},
        {"page/reader.html", 200, "text/html", "<html>reader</html>"},
        {"page/build/pdf.worker.mjs", 200, "text/javascript", "worker()"},
        {"reader.html", 404, "text/plain", "not found"},            // one piece
        {"cmaps/..%2Freader.html", 404, "text/plain", "not found"}, // escaped climb
        {"cmaps/..", 404, "text/plain", "not found"},               // climbs to the folder itself
        {"cmaps/%2E%2E", 404, "text/plain", "not found"},
        {"page/..%2Fsecret.txt", 404, "text/plain", "not found"},
        {"page/../secret.txt", 404, "text/plain", "not found"},
        {"page/build/..%2F..%2F..%2Fsecret.txt", 404, "text/plain", "not found"},
        {"cmaps/link.bcmap", 404, "text/plain", "not found"}, // a link leading out
        {"fonts/Adobe-Japan1-0.bcmap", 404, "text/plain", "not found"},
        {"cmaps", 404, "text/plain", "not found"},
        {"cmaps/missing.bcmap", 404, "text/plain", "not found"},
        {"iccs/sub", 404, "text/plain", "not found"}, // a folder
        {"cmaps/Adobe-Japan1-0.bcmap/extra", 404, "text/plain", "not found"},
        {"page", 404, "text/plain", "not found"},
        // A control character would cut the name short where the system reads it.
        {"page/reader.html%00.png", 404, "text/plain", "not found"},
        {"cmaps/Adobe-Japan1-0.bcmap%00", 404, "text/plain", "not found"},
        {"page/reader.html%0A", 404, "text/plain", "not found"},
        {"page/reader.html%1F.js", 404, "text/plain", "not found"},
        {"page/reader.html%7F", 404, "text/plain", "not found"},
    };
    for (const auto& c : cases) {
        auto answer = EngineDataSchemeHandler::answer("xqengine://pdfjs/" + c.path, engine.folder);
        // std::get throws if the answer held an error, so this also checks that a refusal comes as
        // a 404 response, with the same type and text whatever the reason.
        auto& response = std::get<platform::SchemeResponse>(answer);
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(header(response, "Content-Type"), c.type) << c.path;
        EXPECT_EQ(response.body, c.body) << c.path;
        // Sent with refusals as well, so the page can read the 404 instead of seeing only a
        // blocked request.
        EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "*") << c.path;
        EXPECT_EQ(header(response, "Cache-Control"), "(absent)") << c.path;
        // The length counts bytes, not characters up to a zero: it is 4 for the wasm file, whose
        // first byte is zero.
        if (c.status == 200) {
            EXPECT_EQ(header(response, "Content-Length"), std::to_string(c.body.size())) << c.path;
        }
    }
}

// Apart from the last, each address names a file that exists, so the host alone can be the reason
// for the 404. PDFJS differs only in case, which shows that the host is compared as written.
TEST(EngineScheme, OtherHostsAreRefused) {
    EngineFolder engine;
    for (std::string url : {"xqengine://other/cmaps/Adobe-Japan1-0.bcmap",
                            "xqengine:///cmaps/Adobe-Japan1-0.bcmap",
                            "xqengine:cmaps/Adobe-Japan1-0.bcmap", "xqengine://PDFJS/cmaps/Adobe-Japan1-0.bcmap",
                            "not a url"}) {
        auto answer = EngineDataSchemeHandler::answer(url, engine.folder);
        EXPECT_EQ(std::get<platform::SchemeResponse>(answer).status, 404) << url;
    }
}

// Turns a file address or a plain path into the address the page is loaded from. A query and a
// fragment are carried over unchanged, while a plain path is encoded: "grid view.html" becomes
// "grid%20view.html".
TEST(EngineScheme, PageAddressesStayInsideTheFolder) {
    fs::path folder = "/opt/q/engine/vendor/pdfjs";
    EXPECT_EQ(EngineDataSchemeHandler::pageAddress("file:///opt/q/engine/vendor/pdfjs/reader.html?pdf=%2Fa%20b.pdf#x",
                                                   folder),
              "xqengine://pdfjs/page/reader.html?pdf=%2Fa%20b.pdf#x");
    EXPECT_EQ(EngineDataSchemeHandler::pageAddress("/opt/q/engine/vendor/pdfjs/sub/grid view.html", folder),
              "xqengine://pdfjs/page/sub/grid%20view.html");
    // The ".." has to be worked out before the comparison: as text, this address does begin with
    // the folder.
    EXPECT_EQ(EngineDataSchemeHandler::pageAddress("file:///opt/q/engine/vendor/pdfjs/../x.html", folder),
              std::nullopt);
    EXPECT_EQ(EngineDataSchemeHandler::pageAddress("file:///home/u/.page.html", folder), std::nullopt);
    // "pdfjs2" begins with the same letters as "pdfjs", so the folder must be compared by whole
    // path pieces and not as a plain prefix.
    EXPECT_EQ(EngineDataSchemeHandler::pageAddress("file:///opt/q/engine/vendor/pdfjs2/r.html", folder),
              std::nullopt);
    EXPECT_EQ(EngineDataSchemeHandler::pageAddress("https://example.com/", folder), std::nullopt);
}

TEST(EngineScheme, ToolPagesComeOnlyFromTheEngineFolderItself) {
    fs::path engine = qmtest::makeScratchDir("tool-engine") / "engine";
    // The handler is given only the reader folder. The engine folder is found two levels up from
    // it, which is why the test builds this exact nesting.
    fs::path reader = engine / "vendor" / "pdfjs";
    write(reader / "reader.html", "<html>reader</html>");
    write(engine / "bates.html", "<html>bates</html>");
    write(engine / "quillmar_engine.py", "import os");
    write(engine / "sub" / "inner.html", "<html>inner</html>");
    write(engine.parent_path() / "outside.html", "<html>outside</html>");
    // Named like a page and placed directly in the engine folder, but its target lies one level
    // above it.
    fs::create_symlink(engine.parent_path() / "outside.html", engine / "link.html");
    struct Case {
        std::string path;
        int status;
    } cases[] = {
        {"tool/bates.html", 200},
        {"tool/quillmar_engine.py", 404}, // pages only
        {"tool/sub%2Finner.html", 404},   // one level only
        {"tool/..%2Foutside.html", 404},
        {"tool/link.html", 404}, // a link leading out
        {"tool/missing.html", 404},
        {"tool", 404},
    };
    for (const auto& c : cases) {
        auto answer = EngineDataSchemeHandler::answer("xqengine://pdfjs/" + c.path, reader);
        auto& response = std::get<platform::SchemeResponse>(answer);
        EXPECT_EQ(response.status, c.status) << c.path;
        if (c.status == 200) {
            EXPECT_EQ(response.body, "<html>bates</html>");
            EXPECT_EQ(header(response, "Content-Type"), "text/html");
        }
    }
    // The way back from a file to its address keeps to the same limits as serving: a page directly
    // in the engine folder gets a tool address with its query kept, while a script or a page one
    // folder down gets none.
    EXPECT_EQ(EngineDataSchemeHandler::pageAddress(
                  "file://" + (engine / "bates.html").string() + "?folder=%2Fa%20b&theme=dark", reader),
              "xqengine://pdfjs/tool/bates.html?folder=%2Fa%20b&theme=dark");
    EXPECT_EQ(EngineDataSchemeHandler::pageAddress((engine / "launch.sh").string(), reader), std::nullopt);
    EXPECT_EQ(EngineDataSchemeHandler::pageAddress((engine / "sub" / "inner.html").string(), reader),
              std::nullopt);
}

// Installing registers the handler under its scheme and adds one script that tells the page the
// base address. The script must run at document start, or the page's own scripts could look for
// the address before it is set.
TEST(EngineScheme, InstallAddsTheHandlerAndTheAddressScript) {
    platform::WebViewConfig config;
    EngineDataSchemeHandler::install(config);
    EXPECT_NE(std::dynamic_pointer_cast<EngineDataSchemeHandler>(config.handlerFor("xqengine")), nullptr);
    ASSERT_EQ(config.userScripts.size(), 1u);
    EXPECT_EQ(config.userScripts[0].source, "window.__qmrEngineScheme = 'xqengine://pdfjs/';");
    EXPECT_EQ(config.userScripts[0].time, platform::UserScriptTime::documentStart);
    EXPECT_TRUE(config.userScripts[0].mainFrameOnly);
}

// Makes the parent folders itself because the fixture calls it from a member initialiser, before
// SetUp has created anything.
fs::path writePdf(const fs::path& path, int pages) {
    fs::create_directories(path.parent_path());
    return qmtest::PdfFixture::pages(pages).write(path);
}

// `good` has two pages and is registered; `other` is just as valid but is not. A refusal of
// `other` therefore comes from the registration and not from a missing or broken file.
struct TabDocsFixture : ::testing::Test {
    fs::path dir = qmtest::makeScratchDir("docs");
    fs::path good = writePdf(dir / "tab" / "good.pdf", 2);
    fs::path other = qmtest::PdfFixture::pages(1).write(dir / "other.pdf");
    TabDocuments documents;
    void SetUp() override {
        documents.allow(good.string());
        // The folder must exist, so that a path going through "sub/.." can be followed on disk.
        fs::create_directories(dir / "tab" / "sub");
    }
};

// The path in the first `p` is resolved and then looked up, so a detour through ".." to a
// registered file is served and one to any other file is not. The host plays no part. An empty
// value after "p=" is a path that is not registered, hence 404, while a `p` with no value at all
// is a malformed address and fails with an error.
TEST_F(TabDocsFixture, PdfSchemeServesOnlyRegisteredDocuments) {
    std::string bytes = *platform::FileIO::read(good);
    struct Case {
        std::string url;
        int status; // 0: failed with code 1
    } cases[] = {
        {pdfAddress("xqpdf", good.string()), 200},
        {pdfAddress("xqpdf", (dir / "tab" / "sub" / ".." / "good.pdf").string()), 200},
        {"xqpdf://elsewhere/any/path?p=" + platform::percentEncodeQueryPart(good.string()), 200},
        {pdfAddress("xqpdf", good.string(), "&p=" + platform::percentEncodeQueryPart(other.string())), 200},
        {pdfAddress("xqpdf", other.string()), 404},                                  // not this tab's
        {pdfAddress("xqpdf", (dir / "tab" / ".." / "other.pdf").string()), 404},     // ".." to another file
        {"xqpdf://doc/?p=" + platform::percentEncodeQueryPart((dir / "tab").string()) + "%2F..%2Fother.pdf", 404},
        {pdfAddress("xqpdf", other.string(), "&p=" + platform::percentEncodeQueryPart(good.string())), 404},
        {pdfAddress("xqpdf", "/etc/passwd"), 404},
        {pdfAddress("xqpdf", (dir / "tab" / "missing.pdf").string()), 404},
        {"xqpdf://doc/?p=", 404},
        {"xqpdf://doc/?p", 0},
        {"xqpdf://doc/?q=1", 0},
        {"xqpdf://doc/", 0},
    };
    for (const auto& c : cases) {
        auto answer = PDFSchemeHandler::answer(c.url, documents);
        if (c.status == 0) {
            auto* error = std::get_if<platform::SchemeError>(&answer);
            ASSERT_NE(error, nullptr) << c.url;
            EXPECT_EQ(error->domain, "xqpdf");
            EXPECT_EQ(error->code, 1);
            // An error has no status, headers or body, so the checks below do not apply to it.
            continue;
        }
        auto* response = std::get_if<platform::SchemeResponse>(&answer);
        ASSERT_NE(response, nullptr) << c.url;
        EXPECT_EQ(response->status, c.status) << c.url;
        EXPECT_EQ(header(*response, "Access-Control-Allow-Origin"), "xqengine://pdfjs") << c.url;
        if (c.status == 200) {
            EXPECT_EQ(response->body, bytes);
            EXPECT_EQ(header(*response, "Content-Type"), "application/pdf");
            EXPECT_EQ(header(*response, "Content-Length"), std::to_string(bytes.size()));
            EXPECT_EQ(header(*response, "Cache-Control"), "no-store");
        } else {
            // A refusal carries the origin header and nothing more, not even a length, so it is
            // the same for a file that exists and one that does not.
            EXPECT_EQ(response->headers.size(), 1u) << c.url;
            EXPECT_TRUE(response->body.empty());
        }
    }
}

// There are three outcomes: one part to send, a range that lies wholly past the end, or the whole
// document. A header that is malformed or asks for several ranges is passed over, as if it had not
// been sent, and is not treated as a failure.
TEST(ByteRangeHeader, OneRangeOfBytesIsServedAndAnythingElseGetsTheWholeDocument) {
    using K = ByteRange::Kind;
    struct Case {
        const char* header;
        std::uint64_t size;
        K kind;
        std::uint64_t first, last;
    } cases[] = {
        {"bytes=0-65535", 1000000, K::part, 0, 65535},
        {"bytes=100-199", 1000, K::part, 100, 199},
        {"bytes=900-5000", 1000, K::part, 900, 999}, // clipped at the end
        {"bytes=999-999", 1000, K::part, 999, 999},
        {"bytes=500-", 1000, K::part, 500, 999},
        {"bytes=-100", 1000, K::part, 900, 999},   // the last 100
        {"bytes=-5000", 1000, K::part, 0, 999},    // more than there is
        {"Bytes= 1-2 ", 1000, K::part, 1, 2},      // case and spaces
        {"bytes=1000-", 1000, K::unsatisfiable, 0, 0},
        {"bytes=1000-2000", 1000, K::unsatisfiable, 0, 0},
        {"bytes=99999999999999999999999-", 1000, K::unsatisfiable, 0, 0}, // saturates past the end
        {"bytes=-0", 1000, K::unsatisfiable, 0, 0},
        {"bytes=0-", 0, K::unsatisfiable, 0, 0}, // an empty file has no byte 0
        {"", 1000, K::whole, 0, 0},
        {"bytes=200-100", 1000, K::whole, 0, 0}, // end before start
        {"bytes=0-1,5-6", 1000, K::whole, 0, 0}, // several ranges
        {"bytes=a-b", 1000, K::whole, 0, 0},
        {"bytes=1-2-3", 1000, K::whole, 0, 0},
        {"bytes=-", 1000, K::whole, 0, 0},
        {"bytes=+1-2", 1000, K::whole, 0, 0},
        {"items=0-1", 1000, K::whole, 0, 0},
        {"bytes 0-1", 1000, K::whole, 0, 0},
    };
    for (const auto& c : cases) {
        ByteRange r = ByteRange::of(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        // `first` and `last` are checked only for a part; the zeros in the other rows merely fill
        // the table.
        if (c.kind != K::part) continue;
        EXPECT_EQ(r.first, c.first) << c.header;
        EXPECT_EQ(r.last, c.last) << c.header;
        // Both ends belong to the range, hence the added one: 900-5000 of 1000 bytes is clipped to
        // 900-999, which is 100 bytes.
        EXPECT_EQ(r.length(), c.last - c.first + 1) << c.header;
    }
}

TEST_F(TabDocsFixture, PdfSchemeAnswersARangeWithThosePartsOfTheDocumentOnly) {
    const std::string bytes = *platform::FileIO::read(good);
    const std::string size = std::to_string(bytes.size());
    auto ask = [&](const fs::path& path, const std::string& range) {
        platform::SchemeRequest request;
        request.url = pdfAddress("xqpdf", path.string());
        request.method = "GET";
        // The name is in lower case here, and the handler must find it so; header names in HTTP do
        // not depend on case.
        if (!range.empty()) request.headers = {{"range", range}};
        return PDFSchemeHandler::answer(request, documents);
    };

    // Both ends count, so 10-19 is ten bytes, the same as substr(10, 10).
    auto part = std::get<platform::SchemeResponse>(ask(good, "bytes=10-19"));
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, bytes.substr(10, 10));
    EXPECT_EQ(header(part, "Content-Range"), "bytes 10-19/" + size);
    EXPECT_EQ(header(part, "Content-Length"), "10");
    EXPECT_EQ(header(part, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header(part, "Access-Control-Allow-Origin"), "xqengine://pdfjs");
    // A page of another origin can read Content-Range only if the response names it here. Without
    // it the reader's script could not tell which part it got.
    EXPECT_NE(header(part, "Access-Control-Expose-Headers").find("Content-Range"), std::string::npos);

    auto tail = std::get<platform::SchemeResponse>(ask(good, "bytes=-7"));
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, bytes.substr(bytes.size() - 7));

    auto past = std::get<platform::SchemeResponse>(ask(good, "bytes=" + size + "-"));
    EXPECT_EQ(past.status, 416);
    EXPECT_TRUE(past.body.empty());
    EXPECT_EQ(header(past, "Content-Range"), "bytes */" + size);

    // Two ranges in one header give the whole document with status 200, so a caller must look at
    // the status before taking the body for a part.
    auto whole = std::get<platform::SchemeResponse>(ask(good, "bytes=0-1,4-5"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, bytes);
    EXPECT_EQ(header(whole, "Accept-Ranges"), "bytes");

    // A range never opens a document the tab was not given.
    auto refused = std::get<platform::SchemeResponse>(ask(other, "bytes=0-9"));
    EXPECT_EQ(refused.status, 404);
    EXPECT_TRUE(refused.body.empty());

    // The engine's check before sending the header lets only the reader's
    // origin send "Range", and carries no bytes.
    platform::SchemeRequest check;
    check.url = pdfAddress("xqpdf", good.string());
    check.method = "OPTIONS";
    auto allowed = std::get<platform::SchemeResponse>(PDFSchemeHandler::answer(check, documents));
    EXPECT_EQ(allowed.status, 204);
    EXPECT_TRUE(allowed.body.empty());
    EXPECT_EQ(header(allowed, "Access-Control-Allow-Headers"), "Range");
    EXPECT_EQ(header(allowed, "Access-Control-Allow-Origin"), "xqengine://pdfjs");
    // The check in advance follows the same registration as the request itself, so it is refused
    // for a document the tab was not given.
    check.url = pdfAddress("xqpdf", other.string());
    EXPECT_EQ(std::get<platform::SchemeResponse>(PDFSchemeHandler::answer(check, documents)).status, 404);
}

TEST_F(TabDocsFixture, ALinkToAnUnregisteredFileIsRefusedAndADocumentMayArriveLater) {
    // The link sits beside the registered file, but what counts is where it leads, and `other` is
    // not registered.
    fs::create_symlink(other, dir / "tab" / "alias.pdf");
    TabDocuments linked;
    linked.allow(good.string());
    auto answer = PDFSchemeHandler::answer(pdfAddress("xqpdf", (dir / "tab" / "alias.pdf").string()), linked);
    EXPECT_EQ(std::get<platform::SchemeResponse>(answer).status, 404);

    fs::path later = dir / "tab" / "converted.pdf";
    // A path may be registered before its file exists. It is kept and looked up again at each
    // request, so the conversion can finish later without a second call.
    linked.allow(later.string());
    EXPECT_EQ(linked.resolve(later.string()), std::nullopt);
    qmtest::PdfFixture::pages(1).write(later);
    // The answer is the canonical path, with links and ".." worked out, so it is compared with the
    // canonical form and not with the path that was registered.
    EXPECT_EQ(linked.resolve(later.string()), fs::canonical(later).string());
    linked.clear();
    EXPECT_EQ(linked.resolve(later.string()), std::nullopt);
}

// A missing or unreadable number falls back to page 0 and width 1200, and the width is kept within
// 64 to 6000: 10 becomes 64, and 99999 becomes 6000. The index is not limited here, so -1 passes
// and is left for render to refuse. An index too large for the type counts as unreadable and gives
// 0. Of repeated names the first wins.
TEST(PageImageScheme, ReadsItsRequest) {
    struct Case {
        std::string query;
        long long index;
        int width;
    } cases[] = {
        {"p=%2Fa.pdf", 0, 1200},
        {"p=%2Fa.pdf&i=3&w=800", 3, 800},
        {"p=%2Fa.pdf&i=-1&w=10", -1, 64},
        {"p=%2Fa.pdf&i=%2B2&w=99999", 2, 6000},
        {"p=%2Fa.pdf&i=x&w=abc", 0, 1200},
        {"p=%2Fa.pdf&i=&w=", 0, 1200},
        {"p=%2Fa.pdf&i=1&i=5&w=100&w=200", 1, 100},
        {"p=%2Fa.pdf&i=99999999999999999999", 0, 1200},
    };
    for (const auto& c : cases) {
        auto parsed = PDFPageImageSchemeHandler::parse("xqpage://x/?" + c.query);
        auto* request = std::get_if<PDFPageImageSchemeHandler::Request>(&parsed);
        ASSERT_NE(request, nullptr) << c.query;
        EXPECT_EQ(request->path, "/a.pdf");
        EXPECT_EQ(request->index, c.index) << c.query;
        EXPECT_EQ(request->width, c.width) << c.query;
    }
    // The host says what is asked: the picture, page 1's first picture, or the size.
    for (auto [host, size, first] :
         {std::tuple{"document", false, false}, std::tuple{"first", false, true},
          std::tuple{"size", true, false}}) {
        auto parsed =
            PDFPageImageSchemeHandler::parse(std::string("xqpage://") + host + "/?p=%2Fa.pdf");
        auto *request = std::get_if<PDFPageImageSchemeHandler::Request>(&parsed);
        ASSERT_NE(request, nullptr) << host;
        EXPECT_EQ(request->size, size) << host;
        EXPECT_EQ(request->first, first) << host;
    }
    // Without a path there is nothing to ask for, so parsing itself fails, with code 1. Codes 2
    // and 3 come from render.
    for (std::string bad : {"xqpage://x/", "xqpage://x/?i=1", "xqpage://x/?p", "no url"}) {
        auto parsed = PDFPageImageSchemeHandler::parse(bad);
        auto* error = std::get_if<platform::SchemeError>(&parsed);
        ASSERT_NE(error, nullptr) << bad;
        EXPECT_EQ(error->domain, "xqpage");
        EXPECT_EQ(error->code, 1);
    }
}

TEST_F(TabDocsFixture, PageImagesRenderRegisteredPages) {
    PDFPageImageSchemeHandler::clearCache();
    auto render = [&](const std::string& path, long long index, int width) {
        // The braces fill path, index and width in that order; the fields left out, such as `size`
        // and `first`, keep their defaults.
        return PDFPageImageSchemeHandler::render({path, index, width}, documents);
    };
    // The index counts from zero, so 1 is the second and last page of the document.
    auto answer = render(good.string(), 1, 300);
    auto* response = std::get_if<platform::SchemeResponse>(&answer);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(header(*response, "Content-Type"), "image/png");
    EXPECT_EQ(header(*response, "Cache-Control"), "no-store");
    EXPECT_EQ(header(*response, "Access-Control-Allow-Origin"), "xqengine://pdfjs");
    EXPECT_EQ(header(*response, "Content-Length"), std::to_string(response->body.size()));
    auto picture = platform::image::decode(response->body);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 300);
    EXPECT_EQ(picture->height, 388); // 792 * 300 / 612, rounded

    // An index below zero, one past the last page, a document that is not registered and a file
    // that does not exist all give code 2, so the page cannot tell these cases apart.
    struct Case {
        std::string path;
        long long index;
        int code;
    } failures[] = {
        {good.string(), -1, 2}, {good.string(), 2, 2}, {other.string(), 0, 2},
        {(dir / "missing.pdf").string(), 0, 2},
    };
    for (const auto& c : failures) {
        auto failed = render(c.path, c.index, 300);
        auto* error = std::get_if<platform::SchemeError>(&failed);
        ASSERT_NE(error, nullptr) << c.path << " " << c.index;
        EXPECT_EQ(error->domain, "xqpage");
        EXPECT_EQ(error->code, c.code);
    }
}

TEST_F(TabDocsFixture, APageIsSizedAndDrawnAsShown) {
    PDFPageImageSchemeHandler::clearCache();
    // Pages as a viewer shows them: turned a quarter, and cropped by a box
    // that reaches past the media box.
    qmtest::FixturePage turned;
    // A quarter turn swaps the sides: 612 x 792 is shown as 792 x 612.
    turned.rotate = 90;
    qmtest::FixturePage cropped;
    // Only the overlap with the 612 x 792 media box counts. Across, -50 to 400 is cut to 0 to 400,
    // so 400 wide; upwards, 100 to 900 is cut to 100 to 792, so 692 high.
    cropped.cropBox = qmtest::FixturePage::Box{-50, 100, 400, 900};
    fs::path path =
        qmtest::PdfFixture::pages(1).add(turned).add(cropped).write(dir / "tab" / "shown.pdf");
    fs::path locked =
        qmtest::PdfFixture::pages(1).userPassword("sesame").write(dir / "tab" / "locked.pdf");
    documents.allow(path.string());
    documents.allow(locked.string());

    struct Case {
        long long index;
        double width, height;
    } cases[] = {{0, 612, 792}, {1, 792, 612}, {2, 400, 692}};
    for (const auto &c : cases) {
        // The last value asks for the size instead of the picture. The answer is the page's size
        // as shown, and the width of 300 in the request has no effect on it.
        auto answer =
            PDFPageImageSchemeHandler::render({path.string(), c.index, 300, true}, documents);
        auto *response = std::get_if<platform::SchemeResponse>(&answer);
        ASSERT_NE(response, nullptr) << c.index;
        EXPECT_EQ(header(*response, "Content-Type"), "application/json");
        EXPECT_EQ(header(*response, "Access-Control-Allow-Origin"), "xqengine://pdfjs");
        EXPECT_EQ(nlohmann::json::parse(response->body),
                  (nlohmann::json{{"width", c.width}, {"height", c.height}}))
            << c.index;
        if (c.index == 2)
            continue; // drawn from its crop box as poppler cuts it
        // The picture is as wide as asked, the page as shown.
        auto drawn = PDFPageImageSchemeHandler::render({path.string(), c.index, 300}, documents);
        auto picture = platform::image::decode(std::get<platform::SchemeResponse>(drawn).body);
        ASSERT_TRUE(picture) << c.index;
        EXPECT_EQ(picture->width, 300) << c.index;
        // For the turned page the height is 300 * 612 / 792 = 231.8; the margin of one pixel
        // leaves room for rounding.
        EXPECT_NEAR(picture->height, 300 * c.height / c.width, 1) << c.index;
    }
    // A locked document has no size here: its password stays in the page.
    auto answer = PDFPageImageSchemeHandler::render({locked.string(), 0, 300, true}, documents);
    auto *error = std::get_if<platform::SchemeError>(&answer);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, 2);
}

TEST_F(TabDocsFixture, PageOneMadeAheadAnswersItsFirstPictureAndSize) {
    // The queue and the clock move only when the test says so, which makes the ten seconds further
    // down pass at once.
    auto dispatcher = qmtest::ManualDispatcher::install();
    PDFPageImageSchemeHandler::clearCache();
    // Picture and size made ahead outlive a test, as does the request last asked for. The first
    // step below depends on there being none.
    PDFPageImageSchemeHandler::forgetPreparedForTests();
    // std::get throws if the answer is an error, so a failed render cannot pass for a width; -1
    // means that the picture could not be decoded.
    auto widthOf = [](const SchemeReplies::Answer &answer) {
        auto picture = platform::image::decode(std::get<platform::SchemeResponse>(answer).body);
        return picture ? picture->width : -1;
    };
    auto first = [&](int width) {
        PDFPageImageSchemeHandler::Request request{good.string(), 0, width};
        request.first = true;
        return PDFPageImageSchemeHandler::render(request, documents);
    };
    auto prepare = [&] {
        // The call only queues the work. It is done when the dispatcher runs, so a test that left
        // out the next line would find nothing made ahead.
        PDFPageImageSchemeHandler::prepareFirstPicture(good.string());
        dispatcher->runUntilIdle();
    };

    // Before any first picture was asked for, the size is made ahead and the
    // picture drawn from the document read ahead, at the width asked for.
    prepare();
    // The width is 0 here because a request for the size does not use it.
    auto size = PDFPageImageSchemeHandler::render({good.string(), 0, 0, true}, documents);
    EXPECT_EQ(nlohmann::json::parse(std::get<platform::SchemeResponse>(size).body)["width"], 612);
    EXPECT_EQ(widthOf(first(300)), 300);
    // Nothing of it stays: the page-image cache was never filled.
    EXPECT_EQ(PDFPageImageSchemeHandler::cachedDocumentCount(), 0u);

    // Then made for the request last asked for; any other request, even two
    // pixels off, is drawn anew (the page would scale what it got).
    prepare();
    EXPECT_EQ(widthOf(first(300)), 300);
    prepare();
    EXPECT_EQ(widthOf(first(302)), 302);
    prepare();
    EXPECT_EQ(widthOf(first(305)), 305);
    // The count is how the test tells the two ways apart: a picture drawn through the cache would
    // leave its document there, as the 1 further down shows.
    EXPECT_EQ(PDFPageImageSchemeHandler::cachedDocumentCount(), 0u);
    // Thumbnails of page 1 are never served the first picture (made 305 wide).
    prepare();
    // The same page and nearly the same width, but `first` is not set, so the picture is drawn at
    // 306 and not taken from the one made ahead.
    EXPECT_EQ(widthOf(PDFPageImageSchemeHandler::render({good.string(), 0, 306}, documents)), 306);
    // Unasked for 10 s, or forgotten with its file, it is let go: the first
    // picture goes through the cache as any page.
    dispatcher->advance(platform::seconds(10));
    // Empties the cache, so that the count of 1 below comes from this first picture and not from
    // the thumbnail drawn above.
    PDFPageImageSchemeHandler::clearCache();
    EXPECT_EQ(widthOf(first(305)), 305);
    EXPECT_EQ(PDFPageImageSchemeHandler::cachedDocumentCount(), 1u);
    prepare();
    // Forgetting a file lets go of what was made ahead for it, without waiting for the ten
    // seconds.
    PDFPageImageSchemeHandler::forget(good.string());
    EXPECT_EQ(widthOf(first(305)), 305);
    EXPECT_EQ(PDFPageImageSchemeHandler::cachedDocumentCount(), 1u);

    // A document rewritten after its page was made is answered as it is now.
    prepare();
    qmtest::FixturePage wide;
    wide.width = 1000;
    qmtest::PdfFixture::pages(0).add(wide).write(good);
    // Moves the time clearly forward. The rewrite may fall so close to the first write that both
    // carry the same time, and the change would then go unseen.
    fs::last_write_time(good, fs::last_write_time(good) + std::chrono::seconds(5));
    auto fresh = PDFPageImageSchemeHandler::render({good.string(), 0, 0, true}, documents);
    EXPECT_EQ(nlohmann::json::parse(std::get<platform::SchemeResponse>(fresh).body)["width"], 1000);
    auto picture = platform::image::decode(std::get<platform::SchemeResponse>(first(305)).body);
    ASSERT_TRUE(picture);
    // 305 * 792 / 1000 is 241.56, so 242. The old page, 612 wide, would have given 395.
    EXPECT_EQ(picture->height, std::lround(305 * 792 / 1000.0)); // the new page's shape
    // Leaves nothing made ahead for the tests that follow, since that state is not part of the
    // fixture.
    PDFPageImageSchemeHandler::forgetPreparedForTests();
}

// A first picture that names its height and scale is drawn at that scale and
// is exactly as large as the page pdf.js lays out, so nothing scales it; a
// height or scale that does not fit the width is not taken.
TEST_F(TabDocsFixture, AFirstPictureTakesPdfjsScaleAndExactSize) {
    PDFPageImageSchemeHandler::clearCache();
    PDFPageImageSchemeHandler::forgetPreparedForTests();
    // With no height given, the picture follows the page's shape: 792 * 550 / 612 = 711.8, so 712.
    // A height of 711 is within a pixel of that and is taken as it is; 600 or 0 is not, and 712 is
    // used instead.
    struct Case {
        const char *query;
        int width, height; // of the picture answered
        double perPoint;   // as read
    } cases[] = {
        // pdf.js's page 550.18 x 712.00 CSS pixels, sides rounded down.
        {"w=550&h=711&s=0.8990", 550, 711, 0.899},
        {"w=550&h=711", 550, 711, 0},
        {"w=550", 550, 712, 0},
        {"w=550&h=600&s=0.8990", 550, 712, 0.899}, // a height that does not fit
        {"w=550&h=0&s=nan", 550, 712, 0},
        {"w=550&h=711&s=-1", 550, 711, 0},
        {"w=550&h=711&s=2", 550, 711, 2}, // read, but it does not fit the width
    };
    for (const auto &c : cases) {
        const std::string url =
            "xqpage://first/?p=" + platform::percentEncodeQueryPart(good.string()) + "&" + c.query;
        auto parsed = PDFPageImageSchemeHandler::parse(url);
        auto *request = std::get_if<PDFPageImageSchemeHandler::Request>(&parsed);
        ASSERT_NE(request, nullptr) << c.query;
        // A scale that is missing, negative or not a number is read as 0, meaning none. A scale of
        // 2 is read as given, but 612 * 2 = 1224 does not fit a width of 550, so the picture keeps
        // the size asked for.
        EXPECT_DOUBLE_EQ(request->perPoint, c.perPoint) << c.query;
        auto answer = PDFPageImageSchemeHandler::render(*request, documents);
        auto picture = platform::image::decode(std::get<platform::SchemeResponse>(answer).body);
        ASSERT_TRUE(picture) << c.query;
        EXPECT_EQ(picture->width, c.width) << c.query;
        EXPECT_EQ(picture->height, c.height) << c.query;
    }
    // Thumbnails take no height: a page's picture keeps the page's shape.
    auto parsed = PDFPageImageSchemeHandler::parse("xqpage://document/?p=x&w=550&h=711&s=0.899");
    // The same height and scale sent to the "document" host are not taken: the height stays 0.
    EXPECT_EQ(std::get<PDFPageImageSchemeHandler::Request>(parsed).height, 0);
}

TEST_F(TabDocsFixture, APageWithoutWidthFailsWithCodeThree) {
    qmtest::FixturePage flat;
    // Left and right edge are both 100, so the page has no width, and a scale worked out from the
    // width would divide by zero.
    flat.cropBox = qmtest::FixturePage::Box{100, 100, 100, 500};
    fs::path path = qmtest::PdfFixture::pages(0).add(flat).write(dir / "tab" / "flat.pdf");
    documents.allow(path.string());
    auto answer = PDFPageImageSchemeHandler::render({path.string(), 0, 1200}, documents);
    auto* error = std::get_if<platform::SchemeError>(&answer);
    ASSERT_NE(error, nullptr);
    // Code 3 differs from 2 in that the page was found but cannot be drawn.
    EXPECT_EQ(error->code, 3);
}

TEST_F(TabDocsFixture, APageDeclaringAHugeImageFailsWithCodeThreeBeforeItIsDrawn) {
    // Under a kilobyte declaring 100000 x 100000 pixels: drawn, it would hold
    // a rendering thread for minutes.
    fs::path path = dir / "tab" / "huge.pdf";
    ASSERT_TRUE(platform::FileIO::writeAtomic(path, qmtest::declaredImagePdf(100000, 100000)).ok);
    documents.allow(path.string());
    // render works on the calling thread, so if the check came only after the drawing, the test
    // itself would be stuck here.
    auto answer = PDFPageImageSchemeHandler::render({path.string(), 0, 1200}, documents);
    auto* error = std::get_if<platform::SchemeError>(&answer);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, "xqpage");
    EXPECT_EQ(error->code, 3);
}

TEST_F(TabDocsFixture, TheDocumentCacheHoldsSevenAndReopensChangedFiles) {
    PDFPageImageSchemeHandler::clearCache();
    std::vector<fs::path> paths;
    for (int i = 0; i < 8; ++i)
        paths.push_back(qmtest::PdfFixture::pages(1).write(dir / ("d" + std::to_string(i) + ".pdf")));
    auto first = PDFPageImageSchemeHandler::doc(paths[0].string());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(PDFPageImageSchemeHandler::doc(paths[0].string()), first); // shared while unchanged
    for (int i = 1; i < 8; ++i) ASSERT_NE(PDFPageImageSchemeHandler::doc(paths[i].string()), nullptr);
    // The eighth document does not push out just the oldest one. The cache is emptied as a whole,
    // and only d7.pdf is left in it.
    EXPECT_EQ(PDFPageImageSchemeHandler::cachedDocumentCount(), 1u);

    auto eighth = PDFPageImageSchemeHandler::doc(paths[7].string());
    // The bytes stay the same and only the time moves, so it is the time of change that makes the
    // cache open the file again.
    fs::last_write_time(paths[7], fs::last_write_time(paths[7]) + std::chrono::seconds(5));
    auto reopened = PDFPageImageSchemeHandler::doc(paths[7].string());
    ASSERT_NE(reopened, nullptr);
    EXPECT_NE(reopened, eighth);
    // A file that cannot be opened gives null, so a caller has to check before using the document.
    EXPECT_EQ(PDFPageImageSchemeHandler::doc((dir / "none.pdf").string()), nullptr);
}

TEST_F(TabDocsFixture, PageTasksAnswerFromTheQueueUnlessStopped) {
    auto dispatcher = qmtest::ManualDispatcher::install();
    // The handler gets a list of its own and not the fixture's `documents`, so `good` must be
    // allowed once more.
    auto handler = std::make_shared<PDFPageImageSchemeHandler>(std::make_shared<TabDocuments>());
    handler->documents()->allow(good.string());

    auto task = [](const std::string& url) {
        return std::make_shared<platform::RecordingSchemeTask>(platform::SchemeRequest{url, "GET", {}, {}});
    };
    auto served = task(pdfAddress("xqpage", good.string(), "&w=100"));
    auto stopped = task(pdfAddress("xqpage", good.string(), "&w=100"));
    // It has no `p`, so it fails while the address is read and does not get as far as the queue.
    auto malformed = task("xqpage://doc/?i=1");
    handler->start(served);
    handler->start(stopped);
    handler->start(malformed);
    EXPECT_TRUE(malformed->failed()); // read at once, on the calling thread
    EXPECT_FALSE(served->answered()); // the render waits for the queue
    // A stop needs both steps here: the task is marked, as the web view would do, and the handler
    // is told. The render is already queued by then, so it has to find out that nobody waits for
    // its answer.
    stopped->markStopped();
    handler->stop(stopped);
    dispatcher->runUntilIdle();
    EXPECT_TRUE(served->answered());
    EXPECT_EQ(served->response().status, 200);
    EXPECT_FALSE(stopped->answered());

    // A handler gone before its render runs sends nothing.
    auto orphan = task(pdfAddress("xqpage", good.string()));
    handler->start(orphan);
    // Gives up the test's hold on the handler while a render is still queued. The queued work must
    // cope with the handler being gone, and the task is left without an answer.
    handler.reset();
    dispatcher->runUntilIdle();
    EXPECT_FALSE(orphan->answered());
}
