#pragma once
// The feedback kit's static settings, hooks and services: what the failure
// records read to decide whether to record, what to send and how to send it.
// The application's feedback set-up sets them once at launch (tests set them
// too); every member is callable from any thread. The records facade that the
// application calls is in app/feedback/Feedback.h.
#include "app/support/SharedSetting.h"
#include "platform/http/Http.h"

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace Feedback {

using LogHandler = std::function<void(const std::string &line)>;
using TokenReply = std::function<void(std::optional<std::string> token)>;
// Asynchronous: calls the reply once, on any thread, with the token or nothing.
using AccountTokenProvider = std::function<void(TokenReply reply)>;
using DiagnosticsCompletion = std::function<void(std::optional<std::string> code)>;
using DiagnosticsUploader =
    std::function<void(const std::string &reason, DiagnosticsCompletion done)>;
// Sends one request and hands the response to the callback, off the caller's
// thread. The initial session is platform::http::send answering on a global queue.
using Session =
    std::function<void(platform::http::Request, std::function<void(platform::http::Response)>)>;
using Counts = std::map<std::string, long long>;

// The kit's product key: the records folder's name when the bundle has no
// identifier, the bundle's "app" field and "X-App" header. Initially empty.
extern SharedSetting<std::string> appKey;
// The short version and build number: the bundle's (read once) until a host
// program names its own (empty keeps the current value).
std::string version();
std::string build();
void setVersion(std::string version);
void setBuild(std::string build);

extern SharedSetting<Session> session;
// Receives every log line of the kit when set; lines are dropped otherwise.
// Lines never carry the account token.
extern SharedSetting<LogHandler> logHandler;
// Runs on the main queue when the account service refuses the token (401).
extern SharedSetting<std::function<void()>> accountTokenRefused;
// When set, diagnostics go to it instead of the built-in upload.
extern SharedSetting<DiagnosticsUploader> diagnosticsUploader;
// The signed-in account's token provider; unset until the application's
// feedback set-up installs it.
extern SharedSetting<AccountTokenProvider> accountToken;

// Calls reply once with the provider's token trimmed of white space and
// newlines, or nothing when no provider is set, it gives nothing, or the
// trimmed text is empty. Never fails.
void currentAccountToken(TokenReply reply);

// Sends through session; with no session set, the answer is a transport failure.
void send(platform::http::Request request, std::function<void(platform::http::Response)> done);

// Hands a line to logHandler when set.
void log(const std::string &line);

// Master switch of the failure records: when false nothing is recorded,
// started or uploaded.
extern std::atomic<bool> recordsEnabled;
// Sent with each batch as "tracks_success".
extern std::atomic<bool> tracksSuccess;
// Counters added to each batch and bundle; unset by default.
extern SharedSetting<std::function<Counts()>> recordCounts;

} // namespace Feedback
