/*
 * Serves scripted share answers from a TLS server that listens on its own thread. Construction
 * makes a temporary folder with a throwaway CA and server certificate, binds a free loopback port
 * and, if asked, points the HTTP layer's test trust at it. Each GET is recorded, matched by id
 * against the scripted answers and sent either as a plain body or through a ShareStream that
 * produces it piece by piece. One mutex guards the answers, the recorded requests and the stop
 * flag; the condition variable beside it lets the destructor cut a stalled body short before it
 * joins the thread.
 */
#include "platform/testing/FakeShareHost.h"

#include "platform/http/TestTrust.h"
#include "platform/testing/HttplibRunning.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

namespace qmtest {

namespace {

constexpr std::uint64_t kShareStallAfter = 1024;
constexpr size_t kShareChunk = 64 * 1024;
const std::string kSharePdfHead = "%PDF-1.7\n";
const std::string kSharePdfTail = "\n%%EOF\n";

// A comment line of filler repeated; any offset copies from it directly.
const std::string &shareFiller() {
    // Built once, on first use. The block must outlast a full chunk started at any column of its
    // 80-byte lines: the worst case needs 79 + 65536 = 65615 bytes, and the loop stops at 821
    // lines, 65680 bytes.
    static const std::string filler = [] {
        std::string line(79, 'x');
        line.front() = '%';
        line += '\n';
        std::string block;
        while (block.size() < kShareChunk + line.size())
            block += line;
        return block;
    }();
    return filler;
}

void writeShareFile(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("FakeShareHost: cannot write " + path.string());
}

void runShareOpenssl(const std::string &arguments, const fs::path &dir) {
    // The cd lets the arguments name their files relative to the folder, and the quotes keep a
    // path with spaces as one word. Output is discarded, so a failure is reported by its arguments
    // alone.
    std::string command = "cd '" + dir.string() + "' && openssl " + arguments + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("FakeShareHost: openssl failed: " + arguments);
}

// Makes ca.pem (and its key) and server.pem/server.key naming both hosts.
void makeShareCertificates(const fs::path &dir) {
    writeShareFile(dir / "ca.cnf", "[req]\n"
                                   "distinguished_name = dn\n"
                                   "x509_extensions = v3ca\n"
                                   "prompt = no\n"
                                   "[dn]\n"
                                   "CN = Quillmar Test CA\n"
                                   "[v3ca]\n"
                                   "basicConstraints = critical,CA:TRUE\n"
                                   "keyUsage = critical,keyCertSign,cRLSign\n"
                                   "subjectKeyIdentifier = hash\n");
    writeShareFile(dir / "server.ext",
                   std::string("basicConstraints = CA:FALSE\n"
                               "keyUsage = critical,digitalSignature,keyEncipherment\n"
                               "extendedKeyUsage = serverAuth\n"
                               "subjectKeyIdentifier = hash\n"
                               "authorityKeyIdentifier = keyid\n"
                               "subjectAltName = DNS:") +
                       FakeShareHost::shareHost + ",DNS:" + FakeShareHost::appHost + "\n");
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The CA comes first because the last step signs with its key. Two days of validity are
    // enough, as each host makes its own certificates.
    runShareOpenssl("req -x509 -config ca.cnf " + ec + " -keyout ca.key -out ca.pem -days 2", dir);
    runShareOpenssl("req -new " + ec + " -keyout server.key -out server.csr -subj /CN=" +
                        std::string(FakeShareHost::shareHost),
                    dir);
    // The extensions have to be passed here: the request carries only a common name, while the two
    // host names that clients verify come from subjectAltName in server.ext. The explicit serial
    // spares openssl a serial file.
    runShareOpenssl("x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2 "
                    "-extfile server.ext -out server.pem",
                    dir);
}

} // namespace

FakeShareHost::Answer FakeShareHost::pdf(std::uint64_t bytes, bool chunked) {
    Answer answer;
    // Setting the optional is what selects generated content, so even pdf(0) counts as a generated
    // body and not as an empty text one.
    answer.pdfBytes = bytes;
    answer.chunked = chunked;
    return answer;
}

FakeShareHost::Answer FakeShareHost::status(int code, std::string body) {
    Answer answer;
    answer.status = code;
    answer.contentType = "text/html";
    answer.body = std::move(body);
    return answer;
}

FakeShareHost::Answer FakeShareHost::redirect(std::string location, int code) {
    // Built on status(), so a redirect has an empty body; serve() then sends it without any
    // content type.
    Answer answer = status(code);
    answer.headers.emplace_back("Location", std::move(location));
    return answer;
}

std::string FakeShareHost::url(const std::string &id, const std::string &host) {
    return "https://" + host + "/f/" + id + "?dl=1";
}

// Shared by the test's thread and the server's handler threads. The mutex covers stopping, answers
// and seen; the port is settled before the listening thread starts, and trustInstalled is touched
// only by the constructor and destructor.
struct FakeShareHost::Impl {
    fs::path dir;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    bool trustInstalled = false;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, Answer> answers;
    std::vector<Seen> seen;

    void serve(const httplib::Request &in, httplib::Response &out);
};

namespace {

// One answer's body going out: its bytes, the stall and the drop.
struct ShareStream {
    // A copy, so scripting the same id again doesn't change a body already on its way. The
    // pointers below lead into Impl, which outlives the stream's use because the destructor stops
    // the server and joins its thread first.
    FakeShareHost::Answer answer;
    std::uint64_t size = 0;
    bool stalled = false;
    std::mutex *mutex = nullptr;
    std::condition_variable *changed = nullptr;
    const bool *stopping = nullptr;

    // Produces the bytes of one range from its offset alone, so the body comes out the same
    // however it is cut into pieces.
    void fill(std::uint64_t offset, size_t length, std::string &out) const {
        if (!answer.pdfBytes) {
            out.assign(answer.body, offset, length);
            return;
        }
        // Starting at the offset's column keeps the filler lines unbroken across pieces: a piece
        // at 65536 starts at column 16.
        out.assign(shareFiller(), offset % 80, length);
        std::uint64_t end = offset + length;
        // Lays the 9 header bytes over the filler where the range overlaps them. Stopping at `end`
        // keeps a tiny body in bounds: 4 bytes give just "%PDF".
        for (std::uint64_t at = offset; at < std::min<std::uint64_t>(end, kSharePdfHead.size());
             ++at)
            out[at - offset] = kSharePdfHead[at];
        // Header and trailer need 9 + 7 = 16 bytes; a smaller body goes without the trailer, and
        // the subtraction below can't wrap.
        if (size < kSharePdfHead.size() + kSharePdfTail.size())
            return;
        std::uint64_t tail = size - kSharePdfTail.size();
        // Taking the larger start handles a trailer split between pieces. With 65540 bytes it
        // begins at 65533: the first piece ends with 3 of its bytes and the second, at 65536,
        // writes the other 4.
        for (std::uint64_t at = std::max(offset, tail); at < end; ++at)
            out[at - offset] = kSharePdfTail[at - tail];
    }

    // Writes the next piece at `offset`; false drops the connection.
    bool next(std::uint64_t offset, httplib::DataSink &sink) {
        // A drop at 0 closes before any body byte, while one at or past the body's size never
        // takes effect.
        if (answer.dropAfter && offset >= *answer.dropAfter)
            return false;
        // Happens once per body, and only if the body is longer than 1024 bytes. Waiting on the
        // condition variable instead of sleeping lets the destructor end it early; the lock is
        // released again before anything is written.
        if (answer.stall.count() > 0 && !stalled && offset >= kShareStallAfter) {
            std::unique_lock lock(*mutex);
            changed->wait_for(lock, answer.stall, [&] { return *stopping; });
            stalled = true;
            if (*stopping)
                return false;
        }
        // The limits below cut the piece so that it ends exactly at the drop or stall point, which
        // the checks above then meet on the next call. With a drop at 70000 the pieces are 65536
        // and 4464 bytes.
        std::uint64_t limit = std::min<std::uint64_t>(kShareChunk, size - offset);
        if (answer.dropAfter)
            limit = std::min(limit, *answer.dropAfter - offset);
        // Not yet stalled here means the offset is still below 1024, so the subtraction can't
        // wrap.
        if (answer.stall.count() > 0 && !stalled)
            limit = std::min(limit, kShareStallAfter - offset);
        std::string piece;
        fill(offset, static_cast<size_t>(limit), piece);
        return sink.write(piece.data(), piece.size());
    }
};

} // namespace

// Runs on the server's threads, possibly several at once, so shared state is touched only under
// the mutex.
void FakeShareHost::Impl::serve(const httplib::Request &in, httplib::Response &out) {
    Seen request;
    request.host = in.get_header_value("Host");
    request.host = request.host.substr(0, request.host.find(':'));
    request.path = in.path;
    // Rebuilt from the parsed parameters: values are decoded, and the order is by name, not as
    // sent.
    for (const auto &[name, value] : in.params)
        request.query += (request.query.empty() ? "" : "&") + name + "=" + value;
    request.userAgent = in.get_header_value("User-Agent");

    std::optional<Answer> scripted;
    {
        std::lock_guard lock(mutex);
        // Recorded before the lookup, so requests that end in a 404 show up in requests() too.
        seen.push_back(request);
        if (request.path.rfind("/f/", 0) == 0) {
            // "/f/AbC12x" looks up "AbC12x". The host plays no part: both names give the same
            // answer for an id.
            auto it = answers.find(request.path.substr(3));
            if (it != answers.end())
                scripted = it->second;
        }
    }
    if (!scripted) {
        out.status = 404;
        out.set_content("no such share", "text/plain");
        return;
    }
    out.status = scripted->status;
    for (const auto &[name, value] : scripted->headers)
        out.set_header(name, value);

    // Shared ownership, because httplib calls the provider after this function has returned.
    auto stream = std::make_shared<ShareStream>();
    stream->answer = *scripted;
    stream->size = scripted->pdfBytes ? *scripted->pdfBytes : scripted->body.size();
    stream->mutex = &mutex;
    stream->changed = &changed;
    stream->stopping = &stopping;
    // Only an answer with nothing to generate, delay, cut or chunk can be handed to httplib whole.
    bool plain = !scripted->pdfBytes && !scripted->chunked && !scripted->dropAfter &&
                 scripted->stall.count() == 0;
    if (plain) {
        if (!scripted->body.empty())
            out.set_content(scripted->body, scripted->contentType);
        return;
    }
    if (scripted->chunked) {
        out.set_chunked_content_provider(scripted->contentType,
                                         [stream](size_t offset, httplib::DataSink &sink) {
                                             // No length was announced, so done() is what tells
                                             // the client that the body is complete.
                                             if (offset >= stream->size) {
                                                 sink.done();
                                                 return true;
                                             }
                                             return stream->next(offset, sink);
                                         });
        return;
    }
    // Announces the full size even when a drop is scripted, so the client can tell that the body
    // was cut short.
    out.set_content_provider(static_cast<size_t>(stream->size), scripted->contentType,
                             [stream](size_t offset, size_t, httplib::DataSink &sink) {
                                 return stream->next(offset, sink);
                             });
}

FakeShareHost::FakeShareHost(bool installTrust) : impl_(std::make_unique<Impl>()) {
    // mkdtemp fills in the X's in place, so the string holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "qm-share-host-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("FakeShareHost: no temporary folder");
    impl_->dir = pattern;
    makeShareCertificates(impl_->dir);
    impl_->server = std::make_unique<httplib::SSLServer>((impl_->dir / "server.pem").c_str(),
                                                         (impl_->dir / "server.key").c_str());
    if (!impl_->server->is_valid())
        throw std::runtime_error("FakeShareHost: the TLS server did not start");
    Impl *impl = impl_.get();
    impl->server->Get(
        ".*", [impl](const httplib::Request &in, httplib::Response &out) { impl->serve(in, out); });
    // Binding before the thread starts makes the port known here, in time for the trust entries
    // below.
    impl->port = impl->server->bind_to_any_port("127.0.0.1");
    if (impl->port <= 0)
        throw std::runtime_error("FakeShareHost: could not bind 127.0.0.1");
    impl->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    awaitServerRunning(*impl->server);
    if (installTrust) {
        // Comes last, so the names lead here only once the server is up.
        platform::http::setTestTrust(
            platform::http::TestTrust{caFile(), {{shareHost, impl->port}, {appHost, impl->port}}});
        impl->trustInstalled = true;
    }
}

// The order matters. The stop flag is set under the mutex and announced before the server stops;
// otherwise a stalled body would hold up the join for its whole stall. The folder goes last, and
// the error code keeps a failed removal from throwing out of the destructor.
FakeShareHost::~FakeShareHost() {
    if (impl_->trustInstalled)
        platform::http::setTestTrust(std::nullopt);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->server->stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
    std::error_code ec;
    fs::remove_all(impl_->dir, ec);
}

int FakeShareHost::port() const {
    return impl_->port;
}

fs::path FakeShareHost::caFile() const {
    return impl_->dir / "ca.pem";
}

// Replaces an earlier answer for the id. Requests already being answered keep the copy they took.
void FakeShareHost::script(const std::string &id, Answer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->answers[id] = std::move(answer);
}

std::vector<FakeShareHost::Seen> FakeShareHost::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

} // namespace qmtest
