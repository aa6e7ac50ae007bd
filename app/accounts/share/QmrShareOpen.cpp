#include "app/accounts/share/QmrShareOpen.h"

#include "app/accounts/QmrOnline.h"
#include "platform/AsciiCase.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/crypto/Digest.h"
#include "platform/http/Download.h"
#include "platform/url/UrlComponents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <system_error>

namespace fs = std::filesystem;

namespace QmrShareOpen {
namespace {

constexpr const char *kFolderName = "Shared with me";
constexpr const char *kSaveQueueLabel = "quillmar.share-open.save";
// The leading dot hides unfinished files from ordinary listings. fetch() gives this prefix to the
// download and shareOpenCopyIntoFolder to its own copies, whose ".part" ending keeps them clear of
// shareOpenSweep.
constexpr const char *kStagedPrefix = ".quillmar-share-";
constexpr const char *kUserAgent = "Quillmar-Linux";
constexpr const char *kSaveFailed = "Quillmar could not save the document: ";
constexpr const char *kAnswered = "The share server answered ";
constexpr const char *kUntitled = "Shared document";
// Applied once fileName has dropped everything outside ASCII, so bytes and characters count the
// same. With a 10-character id the longest name is 80 + 2 + 10 + 5 = 97 bytes.
constexpr std::size_t kTitleLimit = 80;

// The self-test's stand-in hosts, used only while it runs on a computer whose
// share host is not set. The person's settings are never written.
struct ShareOpenHostSeam {
    // Guards the three fields below, since hosts are also read on the download's background queue.
    std::mutex mutex;
    bool active = false;
    std::string share;
    std::string app;
};

ShareOpenHostSeam &shareOpenHostSeam() {
    static ShareOpenHostSeam seam;
    return seam;
}

class ShareOpenSeamScope {
public:
    ShareOpenSeamScope(std::string share, std::string app) {
        auto &seam = shareOpenHostSeam();
        std::lock_guard lock(seam.mutex);
        seam.active = true;
        seam.share = std::move(share);
        seam.app = std::move(app);
    }
    ~ShareOpenSeamScope() {
        auto &seam = shareOpenHostSeam();
        std::lock_guard lock(seam.mutex);
        seam.active = false;
        seam.share.clear();
        seam.app.clear();
    }
    ShareOpenSeamScope(const ShareOpenSeamScope &) = delete;
    ShareOpenSeamScope &operator=(const ShareOpenSeamScope &) = delete;
};

// A host as the share code compares it: lower case, an explicit default
// HTTPS port dropped ("Share.Example:443" and "share.example" are one host).
std::string shareOpenNormalHost(std::string host) {
    host = platform::asciiLower(std::move(host));
    const std::string defaultPort = ":443";
    // The strict size test leaves a bare ":443" as it is instead of emptying it. Any other port
    // stays part of the host, so "share.example:8443" and "share.example" are different hosts.
    if (host.size() > defaultPort.size() &&
        host.compare(host.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0)
        host.resize(host.size() - defaultPort.size());
    return host;
}

// The authority ("host[:port]") of an absolute "scheme://authority/..."
// link; nothing when it has none or carries user information.
std::optional<std::string> shareOpenAuthority(const std::string &url) {
    auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return std::nullopt;
    std::string authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string::npos)
        return std::nullopt;
    return authority;
}

// The share host now: the self-test's stand-in while it runs, else the
// setting ("" when unset).
std::string shareOpenShareHost() {
    {
        auto &seam = shareOpenHostSeam();
        std::lock_guard lock(seam.mutex);
        if (seam.active)
            return shareOpenNormalHost(seam.share);
    }
    const std::string host = QmrOnline::shareHost();
    return host.empty() ? std::string() : shareOpenNormalHost(host);
}

std::string shareOpenAppHost() {
    {
        auto &seam = shareOpenHostSeam();
        std::lock_guard lock(seam.mutex);
        if (seam.active)
            return shareOpenNormalHost(seam.app);
    }
    const std::string origin = QmrOnline::endpoint();
    if (origin.empty())
        return {};
    auto authority = shareOpenAuthority(origin);
    return authority ? shareOpenNormalHost(*authority) : std::string();
}

std::string shareOpenErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Makes `folder` and the missing folders above it with mode 0700; the reason
// when it is not a folder afterwards.
std::optional<std::string> shareOpenMakeFolder(const fs::path &folder) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as one. Nullopt means success throughout
    // this function.
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? std::nullopt
                                   : std::optional<std::string>(shareOpenErrnoText(ENOTDIR));
    // Only a missing entry is worth creating; other errors, such as no permission to look, are
    // reported as they are.
    if (errno != ENOENT)
        return shareOpenErrnoText(errno);
    const fs::path parent = folder.parent_path();
    // Parents are made first, from the top down. The two tests end the recursion: a relative
    // single name has an empty parent, and the root is its own parent.
    if (!parent.empty() && parent != folder) {
        if (auto error = shareOpenMakeFolder(parent))
            return error;
    }
    // EEXIST is passed over because something else may have made the entry since the first stat.
    // The second stat then decides whether it really is a folder.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return shareOpenErrnoText(errno);
    if (::stat(folder.c_str(), &st) != 0)
        return shareOpenErrnoText(errno);
    if (!S_ISDIR(st.st_mode))
        return shareOpenErrnoText(ENOTDIR);
    return std::nullopt;
}

bool shareOpenEndsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Trims both ends and leaves the inside alone: "..a b. " becomes "a b", and a text of only blanks
// and dots becomes empty. Without the leading trim a title could produce a hidden file.
std::string shareOpenTrimBlanksAndDots(const std::string &text) {
    const auto first = text.find_first_not_of(" .");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" .");
    return text.substr(first, last - first + 1);
}

// Uses the network kind because that is the one whose text message() passes on, so the system's
// reason reaches the person.
Failure shareOpenSaveFailure(const std::string &reason) {
    return Failure{FailureKind::network, kSaveFailed + reason};
}

// A rename is recorded in the folder, so the folder needs its own flush for the new name to
// survive a crash. This is best effort: the document is already in place, and a failure here does
// not undo the save.
void shareOpenSyncFolder(const fs::path &folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Copies the open staged file into a new hidden file in `folder` (made
// exclusively, 0600, flushed to disk); its path, or the errno.
std::variant<fs::path, int> shareOpenCopyIntoFolder(int from, const fs::path &folder) {
    const fs::path copy = folder / (kStagedPrefix + platform::crypto::randomUUID() + ".part");
    // O_EXCL together with O_NOFOLLOW means the copy is a file made by this call, never an
    // existing file or the target of a link.
    int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0)
        return errno;
    int error = 0;
    char buffer[1 << 16];
    off_t offset = 0;
    for (;;) {
        // pread with its own offset leaves the descriptor's position out of it. With full reads,
        // 150000 bytes arrive as 65536, 65536 and 18928, and then 0 ends the loop.
        ssize_t got = ::pread(from, buffer, sizeof buffer, offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (got == 0)
            break;
        offset += got;
        // write may take fewer bytes than it was offered, so the rest of the buffer is offered
        // again until all of it is out.
        for (ssize_t put = 0; put < got;) {
            ssize_t wrote = ::write(to, buffer + put, static_cast<size_t>(got - put));
            if (wrote < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                break;
            }
            put += wrote;
        }
        if (error)
            break;
    }
    if (!error && ::fsync(to) != 0)
        error = errno;
    // A file system may report a failed write only at close, so that error counts too, unless an
    // earlier one is already held. The descriptor is closed on both paths before the copy is
    // removed.
    if (::close(to) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(copy.c_str());
        return error;
    }
    return copy;
}

// Puts the open staged file at `destination` by renaming it onto the name:
// whatever was there (a file, or a link as a name) is replaced in one step,
// and on failure it stays as it was. A staged file on another file system is
// first copied into the folder and the copy renamed. 0 or the errno.
int shareOpenPlace(int fd, const fs::path &staged, const fs::path &destination) {
    // The contents are flushed before the rename so the final name does not point at data that is
    // not yet on disk. EINVAL and EROFS are let through, since they mean the file cannot be synced
    // there, not that writing it failed.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return errno;
    if (::rename(staged.c_str(), destination.c_str()) == 0)
        return 0;
    // EXDEV is the one rename error with a remedy: rename cannot cross file systems, so the bytes
    // are copied beside the destination first. The staged original is then left for store() to
    // remove.
    if (errno != EXDEV)
        return errno;
    auto copied = shareOpenCopyIntoFolder(fd, destination.parent_path());
    if (auto *error = std::get_if<int>(&copied))
        return *error;
    const fs::path &copy = std::get<fs::path>(copied);
    if (::rename(copy.c_str(), destination.c_str()) != 0) {
        int error = errno;
        ::unlink(copy.c_str());
        return error;
    }
    return 0;
}

// Removes every other copy of the share `id` from `folder`; failures are
// passed over.
void shareOpenSweep(const fs::path &folder, const std::string &id, const std::string &kept) {
    // The parentheses make the match exact: the tail for "bC12x" does not match "Lease
    // (AbC12x).pdf". A file the person renamed so that it no longer ends this way is kept.
    const std::string tail = "(" + id + ").pdf";
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec)
        return;
    for (; it != end; it.increment(ec)) {
        if (ec)
            return;
        const std::string name = it->path().filename().string();
        if (name != kept && shareOpenEndsWith(name, tail))
            ::unlink(it->path().c_str());
    }
}

// Checks and saves a staged file through the descriptor store() opened. All checks on the contents
// come before the folder is touched, and the sweep comes last, so a refused or failed save leaves
// the earlier copy where it was.
Outcome shareOpenStoreOpen(int fd, const fs::path &staged, const std::string &id,
                           const std::optional<std::string> &title, const fs::path &folder) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Failure{FailureKind::notPDF, {}};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > maxBytes)
        return Failure{FailureKind::tooLarge, {}};
    // "%PDF-" is 5 bytes, so a file needs at least one more to count as a document. This also
    // guarantees the 5 bytes read below are within the size just measured.
    if (size < 6)
        return Failure{FailureKind::notPDF, {}};
    char head[5];
    std::size_t have = 0;
    while (have < sizeof head) {
        ssize_t got = ::pread(fd, head + have, sizeof head - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero here means the file ended sooner than its size promised; it is treated like a read
        // error.
        if (got <= 0)
            return Failure{FailureKind::notPDF, {}};
        have += static_cast<std::size_t>(got);
    }
    if (std::memcmp(head, "%PDF-", 5) != 0)
        return Failure{FailureKind::notPDF, {}};

    if (auto error = shareOpenMakeFolder(folder))
        return shareOpenSaveFailure(*error);
    const std::string name = fileName(title, id);
    const fs::path destination = folder / name;
    if (int error = shareOpenPlace(fd, staged, destination))
        return shareOpenSaveFailure(shareOpenErrnoText(error));
    // Flushing the folder before the sweep makes it likely that the new name is on disk before the
    // old copy is unlinked.
    shareOpenSyncFolder(folder);
    shareOpenSweep(folder, id, name);
    return destination.string();
}

platform::QueueRef shareOpenSaveQueue() {
    // One queue per dispatcher, made on first use: tests install dispatchers
    // of their own, told apart by their main queues.
    static std::mutex mutex;
    // Held weakly so this cache does not keep an old dispatcher's main queue alive. Once that
    // queue is gone lock() gives null, so a new queue at the same address is not mistaken for it.
    static std::weak_ptr<platform::Queue> ownerMain;
    static platform::QueueRef queue;
    std::lock_guard lock(mutex);
    const platform::QueueRef main = platform::Dispatch::main();
    if (!queue || ownerMain.lock() != main) {
        queue = platform::Dispatch::serial(kSaveQueueLabel);
        ownerMain = main;
    }
    return queue;
}

// The outcome of a finished download, its staged file stored or removed.
Outcome shareOpenFinish(const Request &request, platform::http::DownloadResult &result,
                        const fs::path &folder) {
    // Each return before the file is handed to store() must call this, or the staged file would
    // stay behind in the folder.
    auto drop = [&result] {
        if (result.staged) {
            ::unlink(result.staged->c_str());
            result.staged.reset();
        }
    };
    // Tested before ok so that a download which is both over the limit and unfinished is reported
    // as too large, not as a network failure.
    if (result.tooLarge) {
        drop();
        return Failure{FailureKind::tooLarge, {}};
    }
    if (!result.ok) {
        drop();
        return Failure{FailureKind::network, result.error.empty()
                                                 ? std::string("The download did not finish.")
                                                 : result.error};
    }
    if (auto failure = classify(result.status)) {
        drop();
        return *failure;
    }
    // A size announced by the server is enough to refuse the file, even if the bytes received are
    // fewer.
    if (result.announced && *result.announced > maxBytes) {
        drop();
        return Failure{FailureKind::tooLarge, {}};
    }
    if (!result.staged)
        return Failure{FailureKind::notPDF, {}};
    const std::optional<std::string> title =
        savedTitle(result.header("content-disposition"), request.title);
    Outcome outcome = Failure{};
    const fs::path staged = *result.staged;
    // From here store() removes the staged file, so the result gives up its claim to the path.
    result.staged.reset();
    // The serial queue keeps saves apart, so the sweep of one cannot run between another's rename
    // and its sweep. sync waits for the save, which is why outcome can be captured by reference.
    shareOpenSaveQueue()->sync([&] { outcome = store(staged, request.id, title, folder); });
    return outcome;
}

} // namespace

std::string Request::fileURL() const {
    return "https://" + host + "/f/" + id + "?dl=1";
}

// The hosts a link or redirect may name. Empty ones are left out so an unset host can never match,
// and the set is built afresh on each call, so a changed setting takes effect at once.
std::set<std::string> hosts() {
    std::set<std::string> out;
    for (std::string host : {shareOpenShareHost(), shareOpenAppHost()})
        if (!host.empty())
            out.insert(std::move(host));
    return out;
}

std::optional<Request> request(const std::string &url) {
    auto parts = platform::UrlComponents::split(url);
    if (!parts || platform::asciiLower(parts->scheme) != "quillmar")
        return std::nullopt;
    if (!parts->host || platform::asciiLower(*parts->host) != "share")
        return std::nullopt;

    std::string id;
    // Takes the first non-empty path segment: "/AbC12x/more" and "//AbC12x" both give "AbC12x".
    // The shape is checked after percent-decoding, so an encoded slash or dot is refused too. In
    // "/../../etc" the first segment is "..", which fails.
    for (std::size_t at = 0; at <= parts->path.size();) {
        std::size_t slash = parts->path.find('/', at);
        if (slash == std::string::npos)
            slash = parts->path.size();
        if (slash > at) {
            id = platform::percentDecode(parts->path.substr(at, slash - at)).value_or("");
            break;
        }
        at = slash + 1;
    }
    static const std::regex idShape("^[A-Za-z0-9]{5,10}$");
    if (!std::regex_match(id, idShape))
        return std::nullopt;

    const auto items = parts->queryItems().value_or(std::vector<platform::QueryItem>{});
    auto named = [&items](const char *name) -> const platform::QueryItem * {
        for (const auto &item : items)
            if (item.name == name)
                return &item;
        return nullptr;
    };
    std::string host;
    const platform::QueryItem *h = named("h");
    // An "h" without a value counts as absent and falls back to the share host. An "h=" with an
    // empty value does not: it is refused below.
    if (!h || !h->value) {
        host = shareOpenShareHost();
        if (host.empty())
            return std::nullopt;
    } else {
        host = shareOpenNormalHost(*h->value);
        if (host.empty() || !hosts().count(host))
            return std::nullopt;
    }
    std::optional<std::string> title;
    if (const platform::QueryItem *t = named("t"))
        title = t->value;
    return Request{id, host, title};
}

// Words why request() turned a link down, or gives nothing when it was accepted. It repeats the id
// check first, so a link with no usable code is told that whatever its host; keep the shape here
// the same as in request().
std::optional<std::string> refusalReason(const std::string &url) {
    if (request(url))
        return std::nullopt;
    // Each fits a card's body (200 characters).
    auto parts = platform::UrlComponents::split(url);
    std::string id;
    if (parts) {
        std::string path = parts->path;
        path.erase(0, path.find_first_not_of('/'));
        id = platform::percentDecode(path.substr(0, path.find('/'))).value_or("");
    }
    static const std::regex idShape("^[A-Za-z0-9]{5,10}$");
    if (!parts || !std::regex_match(id, idShape))
        return std::string("The link has no share code after \u201cquillmar://share/\u201d (5 to 10 "
                           "letters and digits): check that all of it was copied, or open the "
                           "share\u2019s web address in your browser.");
    constexpr const char *kInstead =
        " Ask the sender for the share\u2019s web address and open it in your browser.";
    // Mirrors request(): only an "h" with a value names a host. Without one, the remaining cause
    // is an unset share host; otherwise the named host was not a known one.
    bool named = false;
    for (const auto &item : parts->queryItems().value_or(std::vector<platform::QueryItem>{}))
        named = named || (item.name == "h" && item.value);
    if (!named && shareOpenShareHost().empty())
        return std::string("Sharing online is not set up on this computer, so the shared document "
                           "cannot be downloaded here.") +
               kInstead;
    return std::string("The link names a service other than this computer\u2019s share service, so "
                       "nothing was downloaded.") +
           kInstead;
}

bool allowed(const std::optional<std::string> &url) {
    if (!url || !platform::UrlComponents::split(*url))
        return false;
    auto schemeEnd = url->find("://");
    if (schemeEnd == std::string::npos ||
        platform::asciiLower(url->substr(0, schemeEnd)) != "https")
        return false;
    auto authority = shareOpenAuthority(*url);
    return authority && hosts().count(shareOpenNormalHost(*authority)) > 0;
}

// Only 200 counts as success and gives nullopt. Whatever has no case of its own, including 204,
// 206 or a redirect that was not followed, becomes a network failure: 503 reads "The share server
// answered 503."
std::optional<Failure> classify(long status) {
    switch (status) {
    case 200:
        return std::nullopt;
    case 401:
        return Failure{FailureKind::locked, {}};
    case 403:
        return Failure{FailureKind::downloadOff, {}};
    case 404:
    case 410:
        return Failure{FailureKind::notFound, {}};
    default:
        return Failure{FailureKind::network, kAnswered + std::to_string(status) + "."};
    }
}

// Reads only the quoted form, up to the next quote, with no unescaping. The marker includes the
// "=" and the opening quote, so an unquoted name or a "filename*=" parameter gives nothing.
std::optional<std::string> titleFromDisposition(const std::optional<std::string> &header) {
    if (!header)
        return std::nullopt;
    const std::string marker = "filename=\"";
    auto start = header->find(marker);
    if (start == std::string::npos)
        return std::nullopt;
    start += marker.size();
    auto end = header->find('"', start);
    if (end == std::string::npos)
        return std::nullopt;
    return header->substr(start, end - start);
}

// The server's name wins over the link's, so the link's title matters only when the header gives
// no quoted name. Neither is cleaned here; fileName does that.
std::optional<std::string> savedTitle(const std::optional<std::string> &disposition,
                                      const std::optional<std::string> &linkTitle) {
    if (auto title = titleFromDisposition(disposition))
        return title;
    return linkTitle;
}

// Builds "<title> (<id>).pdf". The title is filtered byte by byte, which drops slashes, control
// characters and whole non-ASCII letters. The id goes in unfiltered, so it must be one that
// request() accepted; shareOpenSweep relies on this ending to find other copies.
std::string fileName(const std::optional<std::string> &title, const std::string &id) {
    std::string text;
    for (char c : title.value_or(""))
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == ' ' || c == '.' || c == '_' || c == '-')
            text.push_back(c);
    // Repeats until nothing changes, since each trim can expose another ending. "Deck.pdf " first
    // loses its blank, then its ".pdf", and a third pass finds "Deck" unchanged and stops.
    for (std::string before; before != text;) {
        before = text;
        if (shareOpenEndsWith(platform::asciiLower(text), ".pdf"))
            text.resize(text.size() - 4);
        text = shareOpenTrimBlanksAndDots(text);
    }
    // Trimmed again because the cut at 80 can fall just after a blank or a dot.
    text = shareOpenTrimBlanksAndDots(text.substr(0, kTitleLimit));
    if (text.empty())
        text = kUntitled;
    return text + " (" + id + ").pdf";
}

fs::path folder() {
    return platform::Paths::supportDir() / kFolderName;
}

// Takes over the staged file: whatever the outcome, its path is unlinked before returning. The
// contents are checked through one descriptor, opened without following a link, and a file that
// cannot be opened is reported as not a PDF.
Outcome store(const fs::path &staged, const std::string &id,
              const std::optional<std::string> &title, const fs::path &folder) {
    Outcome outcome = Failure{FailureKind::notPDF, {}};
    int fd = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        outcome = shareOpenStoreOpen(fd, staged, id, title, folder);
        ::close(fd);
    }
    // Usually gone already: the save renamed it.
    ::unlink(staged.c_str());
    return outcome;
}

// Returns at once and does the work on a background queue. Each path there calls deliver exactly
// once, which matters because deliver moves `done` out of itself. An empty `done` is allowed; the
// document is still saved.
void fetch(const Request &request, std::function<void(Outcome)> done) {
    auto deliver = [done = std::move(done)](Outcome outcome) mutable {
        platform::Dispatch::main()->async([done = std::move(done), outcome = std::move(outcome)] {
            if (done)
                done(outcome);
        });
    };
    platform::Dispatch::global(platform::QoS::UserInitiated)
        ->async([request, deliver = std::move(deliver)]() mutable {
            const fs::path into = folder();
            // Made before the download, because the file is staged in this same folder. That keeps
            // the final rename within one file system in the ordinary case.
            if (auto error = shareOpenMakeFolder(into)) {
                deliver(shareOpenSaveFailure(*error));
                return;
            }
            platform::http::DownloadRequest download;
            download.url = request.fileURL();
            download.headers = {{"User-Agent", kUserAgent}};
            download.folder = into;
            download.stagedPrefix = kStagedPrefix;
            // Asked with the redirect's address, so a known host cannot pass the download on to an
            // unknown one or down to plain http.
            download.allowRedirect = [](const std::string &url) { return allowed(url); };
            download.maxRedirects = 10;
            download.maxBytes = maxBytes;
            download.idleTimeout = std::chrono::seconds(60);
            download.totalTimeout = std::chrono::seconds(300);
            platform::http::DownloadResult result = platform::http::download(download);
            deliver(shareOpenFinish(request, result, into));
        });
}

// The heading and the body shown for a failure. Only the network kind uses the failure's own text;
// the others have fixed wording, so text set on them would not be seen.
std::pair<std::string, std::string> message(const Failure &failure) {
    switch (failure.kind) {
    case FailureKind::network:
        return {"Quillmar could not reach the share", failure.text};
    case FailureKind::notFound:
        return {"That shared document is no longer available",
                "The sender may have removed it or the link expired."};
    case FailureKind::locked:
        return {"This share has a passcode", "Open the link in your browser, enter the passcode, "
                                             "and save the document from there."};
    case FailureKind::downloadOff:
        return {"The sender kept this one on the web",
                "This link is set to view-only, so it stays on the share page. You can read it "
                "there."};
    case FailureKind::notPDF:
        return {"That link did not bring back a document", "Try the link again in your browser."};
    case FailureKind::tooLarge:
        return {"That shared document is larger than a share can be",
                "Open the link in your browser and save it from there."};
    }
    return {};
}

// Returned by reference so that all callers read and change one set, which lasts as long as the
// program. It has no lock of its own, so callers must keep to one thread.
std::set<std::string> &inFlight() {
    static std::set<std::string> ids;
    return ids;
}

// True only for a file directly inside folder(), not in a folder below it. Both parents are
// resolved before they are compared, so a path that reaches the folder through a link still
// counts. A missing folder or entry gives false.
bool isSharedCopy(const std::string &path) {
    const fs::path given(path);
    if (!given.is_absolute() || !given.has_filename())
        return false;
    // Refused anywhere in the path, even where it would lead back into the folder.
    for (const auto &part : given)
        if (part == "..")
            return false;
    const std::string name = given.filename().string();
    if (name == "." || name == "..")
        return false;
    std::error_code ec;
    const fs::path real = fs::canonical(folder(), ec);
    if (ec)
        return false;
    const fs::path parent = fs::canonical(given.parent_path(), ec);
    if (ec || parent != real)
        return false;
    const fs::path entry = parent / name;
    // lstat looks at the entry itself, so a link is recognised as one and its target gets the
    // stricter test below.
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0)
        return false;
    if (S_ISREG(st.st_mode))
        return true;
    if (!S_ISLNK(st.st_mode))
        return false;
    // A link counts only while it leads to a file in the folder itself.
    const fs::path target = fs::canonical(entry, ec);
    return !ec && target.parent_path() == real && fs::is_regular_file(target, ec);
}

// Prints one line per check and returns 0 only when all pass, 1 otherwise. Files are written under
// the temporary directory, not in folder(), and nothing is downloaded.
int selftest() {
    std::optional<ShareOpenSeamScope> seam;
    if (QmrOnline::shareHost().empty())
        seam.emplace("share.quillmar.test", "app.quillmar.test");
    const std::string share = shareOpenShareHost();
    const std::string foreign = "files.elsewhere.example";

    bool all = true;
    auto check = [&all](bool passed, const std::string &label) {
        std::printf("%s%s\n", passed ? "ok   " : "FAIL ", label.c_str());
        all = all && passed;
    };

    auto link = request("quillmar://share/AbC12x?h=" + share);
    check(link && link->id == "AbC12x", "control: a share link is accepted");
    auto bare = request("quillmar://share/AbC12x");
    check(bare && bare->host == share, "control: a link with no host uses " + share);
    check(!request("quillmar://share/AbC12x?h=" + foreign), "decoy: a foreign host is refused");
    check(!request("quillmar://share/../../etc?h=" + share), "decoy: a path-shaped id is refused");
    check(!request("quillmar://auth?code=1"), "decoy: the sign-in callback is not a share");

    check(fileName("Q3 Board: deck/v2.pdf", "AbC12x") == "Q3 Board deckv2 (AbC12x).pdf",
          "file name keeps the title, drops path characters");
    check(fileName(".hidden", "AbC12x") == "hidden (AbC12x).pdf",
          "decoy: a title cannot make a hidden file");
    check(fileName(".pdf", "AbC12x") == "Shared document (AbC12x).pdf",
          "a title of only .pdf reads Shared document");
    check(fileName("Deck.pdf ", "AbC12x") == "Deck (AbC12x).pdf" &&
              fileName("Deck.pdf.pdf", "AbC12x") == "Deck (AbC12x).pdf",
          "a trailing space or a doubled .pdf never makes Deck.pdf.pdf");
    check(titleFromDisposition(std::string("attachment; filename=\"Lease.pdf\"")) ==
              std::optional<std::string>("Lease.pdf"),
          "title is read from Content-Disposition");

    check(allowed("https://" + share + "/f/AbC12x?dl=1"),
          "control: a hop to our share host is allowed");
    check(!allowed("https://" + foreign + "/f/AbC12x"),
          "decoy: a hop to a foreign host is refused");
    check(!allowed("http://" + share + "/f/AbC12x"), "decoy: a hop to plain http is refused");
    check(!classify(200) && classify(403) == Failure{FailureKind::downloadOff, {}} &&
              classify(302).has_value(),
          "status: 200 keeps, 403 is view-only, an unfollowed redirect is a failure");

    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    const fs::path dir = temp / ("qmr-share-open-selftest-" + platform::crypto::randomUUID());
    // Writes a staged file as a download would leave it. Each needs a fresh name because store()
    // consumes the one it is given.
    auto stage = [&temp](const std::string &bytes) {
        const fs::path staged = temp / ("qmr-st-" + platform::crypto::randomUUID());
        platform::FileIO::writeNew(staged, bytes, 0600);
        return staged;
    };
    auto savedPath = [](const Outcome &outcome) {
        const std::string *path = std::get_if<std::string>(&outcome);
        return path ? *path : std::string();
    };
    const bool made = !shareOpenMakeFolder(dir);
    const fs::path first = dir / "Lease (AbC12x).pdf";
    const fs::path second = dir / "Lease v2 (AbC12x).pdf";

    // The three saves below depend on their order: the first puts a copy in place, the second must
    // fail and leave it there, and the third must replace it under a new name.
    Outcome saved = store(stage("%PDF-1.7 first"), "AbC12x", std::string("Lease"), dir);
    check(made && shareOpenEndsWith(savedPath(saved), "/Lease (AbC12x).pdf"),
          "control: a PDF is saved under its title and id");
    Outcome refused =
        store(stage("<html>not a pdf</html>"), "AbC12x", std::string("Lease v2"), dir);
    check(std::holds_alternative<Failure>(refused),
          "decoy: an answer that is not a PDF is refused");
    check(fs::is_regular_file(first, ec), "a refused answer keeps the copy already there");
    Outcome revised = store(stage("%PDF-1.7 second"), "AbC12x", std::string("Lease v2"), dir);
    check(savedPath(revised) == second.string() && !fs::exists(first, ec) &&
              fs::is_regular_file(second, ec),
          "a new revision under a new title replaces the earlier copy only after it is saved");

    fs::remove_all(dir, ec);
    std::fflush(stdout);
    return all ? 0 : 1;
}

} // namespace QmrShareOpen
