/*
 * Runs the engine script once per request and turns the answer file it leaves into a result for
 * the caller. The three public calls choose a flag, a file prefix and a time limit, then share
 * run(), which names the answer file, starts the child and passes the file's text back through
 * takeAnswer(). Each caller's lambda narrows that text, so an unread file and an unusable answer
 * both reach the completion as an empty optional.
 */
#include "app/menus/opening/EngineOpenRuns.h"

#include "app/support/ProcessValues.h"
#include "app/support/EngineLocators.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/crypto/Digest.h"
#include "platform/text/Utf8.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Reads and removes the answer file; removal failures are ignored.
std::optional<std::string> takeAnswer(const std::string& answer) {
    auto bytes = platform::FileIO::read(answer);
    std::error_code ec;
    fs::remove(answer, ec);
    return bytes;
}

std::optional<nlohmann::json> objectOf(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // With exceptions turned off, malformed text gives a discarded value instead of throwing;
    // valid JSON that is not an object, such as [1] or null, is dropped by the next check.
    auto value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

} // namespace

EngineOpenRuns::EngineOpenRuns(Services services) : services_(std::move(services)) {
    if (!services_.start) services_.start = EngineRunner::start;
    if (!services_.script) services_.script = ostrelGenPy;
    if (!services_.folder) services_.folder = [] { return kArchive; };
}

void EngineOpenRuns::run(const char* flag, const char* prefix, platform::Duration limit,
                         const std::string& path, std::function<void(std::optional<std::string>)> done) {
    const std::string folder = services_.folder();
    platform::Paths::makePrivateFolder(folder);
    // A new name for each run keeps simultaneous runs on the same document from reading or
    // removing each other's answer.
    const std::string answer = folder + "/" + prefix + platform::crypto::randomUUID() + ".json";
    EngineRun run;
    run.script = services_.script();
    run.args = {flag, path, answer};
    run.timeLimit = limit;
    // The callback holds copies of the answer path and the completion, not this object, so it does
    // not depend on the object outliving the child.
    services_.start(std::move(run), [answer, done = std::move(done)](const std::string&) {
        // Whatever the script printed, the answer file is what counts, and
        // it goes in every case (also after a time-out or a crash).
        done(takeAnswer(answer));
    });
}

void EngineOpenRuns::convertToPDF(const std::string& path,
                                  std::function<void(std::optional<std::string>, bool)> done) {
    // The engine keeps converted copies of documents in ".pdfcache" beside its
    // answer; made here, before it runs, so they are never open to others.
    platform::Paths::makePrivateFolder(fs::path(services_.folder()) / ".pdfcache");
    run("--to-pdf", ".topdf-", kConversionLimit, path, [done = std::move(done)](std::optional<std::string> text) {
        auto answer = objectOf(text);
        if (!answer) return done(std::nullopt, false);
        std::optional<std::string> pdf;
        // The type is checked before get<std::string>(), which would throw on a number or null.
        if (auto it = answer->find("pdf"); it != answer->end() && it->is_string() && !it->get<std::string>().empty())
            pdf = it->get<std::string>();
        auto converter = answer->find("converter");
        const bool none = converter != answer->end() && converter->is_boolean() && !converter->get<bool>();
        // The two results are independent: {"converter": false} gives no PDF and true, {"pdf": ""}
        // gives no PDF and false.
        done(pdf, none);
    });
}

void EngineOpenRuns::editProbe(const std::string& path, std::function<void(std::optional<nlohmann::json>)> done) {
    run("--edit-probe", ".editprobe-", kProbeLimit, path,
        [done = std::move(done)](std::optional<std::string> text) { done(objectOf(text)); });
}

void EngineOpenRuns::parseGrid(const std::string& path, std::function<void(std::optional<std::string>)> done) {
    run("--grid-json", ".grid-", kProbeLimit, path, [done = std::move(done)](std::optional<std::string> text) {
        // The text is not parsed here, so malformed JSON in valid UTF-8 still reaches the caller.
        if (text && !platform::text::isValidUtf8(*text)) text.reset();
        done(std::move(text));
    });
}
