/*
 * Runs a GET as a loop of single hops, writing each body to one newly created file and handing
 * that file over only after a 2xx answer has been synced to disk. The curl callbacks and the loop
 * share one DownloadHop: the callbacks store data, count it and note why they stopped a transfer,
 * and the loop turns those notes into the result. Redirects are not left to curl, so the caller's
 * check runs before a new address is contacted. A guard object removes the file unless the success
 * path releases it.
 */
#include "platform/http/Download.h"

#include "platform/crypto/Digest.h"
#include "platform/http/CurlOptions.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::http {
namespace {

std::string downloadLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string downloadTrim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string downloadScheme(const std::string &url) {
    auto at = url.find("://");
    return at == std::string::npos ? std::string() : downloadLower(url.substr(0, at));
}

// One hop's state, shared with curl's callbacks.
struct DownloadHop {
    int fd = -1;
    std::uint64_t maxBytes = 0;
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> announced;
    std::map<std::string, std::string> headers;
    bool tooLarge = false;
    // Set when the disk refuses data. curl reports the same error for whatever reason a write
    // callback stops, so the cause is kept here.
    bool writeFailed = false;
    // Nothing arrived for `idle`: checked on every progress call.
    Duration idle{};
    // Moved forward by headers as well as body bytes and reset at the start of each hop, so time
    // spent connecting counts as idle too.
    std::chrono::steady_clock::time_point lastData;
    bool idleOut = false;
};

size_t onDownloadHeader(char *data, size_t size, size_t count, void *user) {
    auto *hop = static_cast<DownloadHop *>(user);
    size_t n = size * count;
    hop->lastData = std::chrono::steady_clock::now();
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) { // a new answer (after 100-continue)
        hop->headers.clear();
        hop->announced.reset();
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos)
        return n;
    std::string name = downloadLower(downloadTrim(line.substr(0, colon)));
    std::string value = downloadTrim(line.substr(colon + 1));
    // A repeated name keeps its last value.
    hop->headers[name] = value;
    if (name == "content-length") {
        std::uint64_t length = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // The whole value must be digits: "12" is taken, while "12a" leaves announced empty and
        // the limit to the later checks. A number too big for 64 bits is treated as over the
        // limit, not as unreadable.
        if (ec == std::errc() && end == value.data() + value.size()) {
            hop->announced = length;
            if (length > hop->maxBytes) {
                hop->tooLarge = true;
                return 0; // ends the transfer before any of the body
            }
        } else if (ec == std::errc::result_out_of_range) {
            hop->tooLarge = true;
            return 0;
        }
    }
    return n;
}

size_t onDownloadBody(char *data, size_t size, size_t count, void *user) {
    auto *hop = static_cast<DownloadHop *>(user);
    size_t n = size * count;
    // Checked before writing, so the file never grows past maxBytes: with a limit of 100 and 90
    // bytes stored, a chunk of 11 is refused whole.
    if (hop->bytes + n > hop->maxBytes) {
        hop->tooLarge = true;
        return 0;
    }
    size_t done = 0;
    while (done < n) {
        ssize_t wrote = ::write(hop->fd, data + done, n - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            hop->writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(wrote);
    }
    hop->bytes += n;
    hop->lastData = std::chrono::steady_clock::now();
    return n;
}

// curl calls this regularly even while no data flows, which is what lets a silent connection be
// noticed. total is 0 while the length is unknown, hence the > 0 tests before the casts to
// unsigned.
int onDownloadProgress(void *user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto *hop = static_cast<DownloadHop *>(user);
    if ((total > 0 && static_cast<std::uint64_t>(total) > hop->maxBytes) ||
        (now > 0 && static_cast<std::uint64_t>(now) > hop->maxBytes)) {
        hop->tooLarge = true;
        return 1; // aborts
    }
    if (std::chrono::steady_clock::now() - hop->lastData > hop->idle) {
        hop->idleOut = true;
        return 1;
    }
    return 0;
}

// Cuts to whole milliseconds but never below 1, because a zero CURLOPT_TIMEOUT_MS means no time
// limit: 400 microseconds left becomes 1, not an endless transfer.
long downloadMillis(Duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return static_cast<long>(std::max<decltype(ms)>(ms, 1));
}

// Removes the staged file unless released; closes it either way.
struct StagedFile {
    std::filesystem::path path;
    int fd = -1;
    bool keep = false;

    ~StagedFile() {
        if (fd >= 0)
            ::close(fd);
        if (!keep && !path.empty())
            ::unlink(path.c_str());
    }
};

} // namespace

std::optional<std::string> DownloadResult::header(const std::string &name) const {
    auto it = headers.find(downloadLower(name));
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

DownloadResult download(const DownloadRequest &request) {
    DownloadResult result;
    std::string scheme = downloadScheme(request.url);
    if (scheme != "http" && scheme != "https") {
        result.error = "only http and https addresses are allowed";
        return result;
    }

    StagedFile staged;
    staged.path = request.folder / (request.stagedPrefix + crypto::randomUUID() + ".part");
    // O_EXCL makes the open fail if the name exists, so a file already there is not overwritten
    // and a link is not followed.
    staged.fd = ::open(staged.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (staged.fd < 0) {
        staged.path.clear(); // not ours to remove
        result.error = "the download folder could not take a new file";
        return result;
    }

    detail::curlGlobalInit();
    CURL *curl = curl_easy_init();
    if (!curl) {
        result.error = "the HTTP client could not start";
        return result;
    }
    curl_slist *headers = nullptr;
    for (const auto &[name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());

    DownloadHop hop;
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onDownloadBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onDownloadHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onDownloadProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    // No data for idleTimeout: the progress callback checks it to the
    // millisecond; curl's own low-speed check (whole seconds, averaged) backs it up.
    long idleSeconds =
        std::max<long>(1, static_cast<long>((downloadMillis(request.idleTimeout) + 999) / 1000));
    // idleSeconds is rounded up, so 1500 ms gives (1500 + 999) / 1000 = 2 rather than a span
    // shorter than the one asked for.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, downloadMillis(request.idleTimeout));
    curl_slist *connectTo = detail::applyTrustAndProxy(curl);

    // One deadline covers all hops: each pass gives curl just the time left, so a chain of
    // redirects cannot restart the clock.
    auto deadline = std::chrono::steady_clock::now() + request.totalTimeout;
    std::string url = request.url;
    for (;;) {
        hop.bytes = 0;
        hop.announced.reset();
        hop.headers.clear();
        // A followed redirect may have written a body of its own, so the file is emptied and the
        // offset set back. Truncating alone would leave the next write at the old offset, with a
        // gap of zeros before it.
        if (::ftruncate(staged.fd, 0) != 0 || ::lseek(staged.fd, 0, SEEK_SET) != 0) {
            result.error = "the download folder could not take the file";
            break;
        }
        hop.fd = staged.fd;
        hop.maxBytes = request.maxBytes;
        hop.idle = request.idleTimeout;
        hop.idleOut = false;
        hop.lastData = std::chrono::steady_clock::now();
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= Duration::zero()) {
            result.timedOut = true;
            result.error = "the download took too long";
            break;
        }
        errorText[0] = 0;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, downloadMillis(left));
        CURLcode code = curl_easy_perform(curl);

        result.finalUrl = url;
        result.headers = hop.headers;
        result.announced = hop.announced;
        result.bytes = hop.bytes;
        result.status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        // The hop's flags are read before code: a callback that stops a transfer shows up in curl
        // as a generic error, and the flags hold the real reason.
        if (hop.tooLarge) {
            result.tooLarge = true;
            result.error = "the answer was larger than allowed";
            break;
        }
        if (hop.idleOut) {
            result.timedOut = true;
            result.error = "nothing arrived for too long";
            break;
        }
        if (code != CURLE_OK) {
            result.timedOut = code == CURLE_OPERATION_TIMEDOUT;
            result.error = hop.writeFailed ? "the download folder could not take the file"
                           : errorText[0]  ? std::string(errorText)
                                           : std::string(curl_easy_strerror(code));
            break;
        }
        // With following switched off, curl offers here the absolute address it would have gone
        // to. The string belongs to the handle, so it is copied before the next transfer.
        char *next = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
        bool redirect = result.status >= 300 && result.status < 400 && next && *next;
        if (redirect) {
            std::string target = next;
            std::string targetScheme = downloadScheme(target);
            bool follow = result.redirects < request.maxRedirects &&
                          (targetScheme == "http" || targetScheme == "https") &&
                          request.allowRedirect && request.allowRedirect(target);
            if (follow) {
                ++result.redirects;
                url = std::move(target);
                continue;
            }
        }
        // Reached by a refused redirect and by statuses such as 404 too; the file is still kept
        // only for a 2xx, below.
        result.ok = true;
        break;
    }

    // The handle goes first because it still refers to both lists.
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);

    if (result.ok && result.status >= 200 && result.status < 300) {
        int fd = staged.fd;
        // The guard lets go of the descriptor before it is closed here; a second close could hit
        // an unrelated file that has since received the same number.
        staged.fd = -1;
        // Both results count, as a delayed write error may surface only now. On failure keep stays
        // false and the guard removes the file.
        bool synced = ::fsync(fd) == 0;
        bool closed = ::close(fd) == 0;
        if (!synced || !closed) {
            result.ok = false;
            result.error = "the download folder could not keep the file";
            return result;
        }
        staged.keep = true;
        result.staged = staged.path;
    }
    return result;
}

} // namespace platform::http
