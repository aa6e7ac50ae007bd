#pragma once
// Incoming share links: "quillmar://share/<id>?h=<host>&t=<title>" checked,
// the shared document downloaded over HTTPS from one of exactly two hosts (the
// share host and the app service's host), refused unless it is a PDF of at
// most 50 MiB, and saved into "Shared with me" as "<title> (<id>).pdf"; a new
// revision of a share replaces the earlier copy only once it is saved.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

namespace QmrShareOpen {

inline constexpr std::uint64_t maxBytes = 52428800;

struct Request {
    std::string id;                   // 5 to 10 ASCII letters and digits
    std::string host;                 // lower case, one of hosts()
    std::optional<std::string> title; // the link's "t"
    std::string fileURL() const;      // "https://" + host + "/f/" + id + "?dl=1"
    bool operator==(const Request &) const = default;
};

enum class FailureKind { network, notFound, locked, downloadOff, notPDF, tooLarge };
struct Failure {
    FailureKind kind = FailureKind::network;
    std::string text; // for `network`
    bool operator==(const Failure &) const = default;
};

// The saved file's path, or why there is none.
using Outcome = std::variant<std::string, Failure>;

// The share host ("shareHost") and the host of the app service
// ("appServiceOrigin"), lower case and with a port when one is given (":443"
// dropped); unset ones are left out, so with neither set no link parses.
// Read from the settings on each call.
std::set<std::string> hosts();

std::optional<Request> request(const std::string &url);
// Why `request` refuses a "quillmar://share" link, in words for the person:
// what is wrong with it, or that sharing is not set up on this computer, and
// what to do instead. Nothing when the link is accepted.
std::optional<std::string> refusalReason(const std::string &url);
bool allowed(const std::optional<std::string> &url);
std::optional<Failure> classify(long status);
std::optional<std::string> titleFromDisposition(const std::optional<std::string> &header);
// The title a download is saved under: the quoted file name of its
// Content-Disposition, else the link's "t" (nothing when neither gives one).
std::optional<std::string> savedTitle(const std::optional<std::string> &disposition,
                                      const std::optional<std::string> &linkTitle);
std::string fileName(const std::optional<std::string> &title, const std::string &id);

// "Shared with me" in the support folder.
std::filesystem::path folder();

// Checks and saves a downloaded copy into `folder` as fileName(title, id):
// `tooLarge` above maxBytes, `notPDF` under 6 bytes or without "%PDF-" at the
// start (the folder is then not touched, so an earlier copy survives). The
// folder is made 0700 when missing; the staged file is renamed onto the name,
// so whatever was there (a link included, as a name) is replaced in one step
// and stays as it was on failure; a staged file on another file system is
// copied into the folder first. Only after the save are the other copies of
// the same share ("(<id>).pdf") removed. The staged file is gone afterwards
// whatever the outcome. Runs on the calling thread.
Outcome store(const std::filesystem::path &staged, const std::string &id,
              const std::optional<std::string> &title, const std::filesystem::path &folder);

// Downloads and stores the request's document; `done` runs on the main queue
// with the saved path or the failure. The download runs on a global queue
// into a hidden staged file in folder() (only HTTPS to hosts() is followed,
// at most 10 redirects, 50 MiB announced or received), and the store on the
// serial queue "quillmar.share-open.save". No staged file is left behind.
void fetch(const Request &request, std::function<void(Outcome)> done);

// The notice's title and body for a failure.
std::pair<std::string, std::string> message(const Failure &failure);

// Share ids whose download is running. Main thread only.
std::set<std::string> &inFlight();

// True when `path` (absolute) names a file directly inside the real "Shared
// with me" folder: the folder's canonical path, then the name. A path with a
// ".." anywhere, a link leading out of the folder, a subfolder, the folder
// itself, a missing file and anything outside give false.
bool isSharedCopy(const std::string &path);

// "--selftest-share-open": the 18 checks, one line each ("ok   " or "FAIL "
// and the label) on standard output; 0 when all pass, else 1. The store checks
// work in a private temporary folder. When the share host is not set, the
// checks run against stand-in hosts ("share.quillmar.test" and
// "app.quillmar.test") for their length only; the settings are not written.
int selftest();

} // namespace QmrShareOpen
