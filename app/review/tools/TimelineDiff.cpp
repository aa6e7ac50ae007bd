/*
 * Asks the engine's script for the draft differences and hands the answer to `done`. The request
 * travels in one temporary file and the result comes back in another, while the text the engine
 * answers with serves only to tell success from failure. The result file is read first, then both
 * files are deleted, and only then is its text parsed. A failure at one of these stages leaves the
 * drafts unset and the differences empty.
 */
#include "app/review/tools/TimelineDiff.h"

#include "app/review/tools/EngineRunner.h"
#include "app/support/EngineLocators.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/crypto/Digest.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

// With `pairs` unset the request has no "pairs" key at all; pairs (1,2) and (2,3) are sent as
// [[1,2],[2,3]].
void TimelineDiff::compute(const std::vector<std::string> &paths,
                           const std::optional<std::vector<std::pair<long long, long long>>> &pairs,
                           bool meta, ReviewRunsHost::TimelineDone done) {
    json request = {{"paths", paths}, {"meta", meta}};
    if (pairs) {
        json list = json::array();
        for (const auto &[a, b] : *pairs)
            list.push_back({a, b});
        request["pairs"] = std::move(list);
    }
    auto input = EngineRunner::writeRequestFile(request.dump());
    if (!input) {
        // Posted, not called directly, so the caller hears of the failure only after `compute` has
        // returned.
        platform::Dispatch::main()->async([done] { done(std::nullopt, {}); });
        return;
    }
    const fs::path output =
        platform::Paths::tempDir() / ("qmr-" + platform::crypto::randomUUID() + ".out.json");
    EngineRun run;
    run.script = quillmarDiffPy();
    run.args = {"--multi-diff", input->string(), output.string()};
    run.timeLimit = std::chrono::minutes(3);
    EngineRunner::start(std::move(run), [input = *input, output, done](const std::string &answer) {
        std::optional<std::string> drafts;
        std::map<std::string, std::string> diffs;
        // Parsing without exceptions: malformed text gives a value that is not an object, which
        // counts as a failure below.
        auto reply = json::parse(answer, nullptr, false);
        const bool failed = !reply.is_object() || reply.contains("error");
        auto text = platform::FileIO::read(output);
        std::error_code ec;
        fs::remove(input, ec);
        fs::remove(output, ec);
        auto result = failed || !text ? json() : json::parse(*text, nullptr, false);
        if (result.is_object()) {
            if (auto d = result.find("drafts"); d != result.end() && !d->is_null())
                drafts = d->dump();
            if (auto d = result.find("diffs"); d != result.end() && d->is_object())
                for (const auto &[key, value] : d->items())
                    diffs[key] = value.dump();
        }
        done(std::move(drafts), std::move(diffs));
    });
}
