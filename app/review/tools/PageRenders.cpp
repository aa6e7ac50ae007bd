/*
 * Renders a file's pages by running the review script, and passes the result to the web page as a
 * JavaScript call. The script answers through a temporary JSON file, which the completion callback
 * reads, deletes and encodes. That callback then starts the next file to prefetch, so the waiting
 * list lives only in the arguments passed from run to run.
 */
#include "app/review/tools/PageRenders.h"

#include "app/review/core/ReviewWC.h"
#include "app/review/tools/EngineRunner.h"
#include "app/support/ProcessValues.h"
#include "app/support/GeneratedPages.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/ScriptValue.h"
#include "platform/crypto/Digest.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace PageRenders {

namespace {
// Pictures of a few dozen pages come to a few megabytes; far more is not an
// answer a page should take.
constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t(64) << 20;
} // namespace

std::string outputPath(const std::string& workFolder) {
    return workFolder + "/.pages-" + platform::crypto::randomUUID() + ".json";
}

std::vector<std::string> prefetchList(std::string_view url) {
    auto text = urlQuery(url, "prefetch");
    if (!text) return {};
    // With exceptions off, bad JSON gives a discarded value, which fails the array test.
    auto list = nlohmann::json::parse(*text, nullptr, false);
    if (!list.is_array()) return {};
    std::vector<std::string> files;
    for (const auto& item : list) {
        // One wrong item drops the whole list, including the names already gathered: ["a.pdf", 3]
        // gives none.
        if (!item.is_string()) return {};
        files.push_back(item.get<std::string>());
    }
    return files;
}

std::string answerScript(const std::string& file, const std::optional<std::string>& output) {
    nlohmann::json answer;
    // Missing output leaves `answer` null and broken JSON leaves it discarded; neither is an
    // object, so both get the empty answer.
    if (output) answer = nlohmann::json::parse(*output, nullptr, false);
    if (!answer.is_object())
        answer = {{"path", file}, {"pages", nlohmann::json::array()}, {"needs_converter", false}};
    return "if(window.pagesReady){try{pagesReady(" + platform::scriptValue(answer) + ")}catch(e){}}";
}

} // namespace PageRenders

void ReviewWC::renderFilePages(const std::string& path, std::vector<std::string> prefetch) {
    // The script writes its output into this folder, so the folder is made before the run starts.
    platform::Paths::makePrivateFolder(kArchive);
    std::string out = PageRenders::outputPath(kArchive);
    EngineRun run;
    run.script = EngineRunner::scriptPath("ostrel_gen.py");
    run.args = {"--render-pages", path, out};
    run.timeLimit = PageRenders::kTimeLimit;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    // The callback ignores the text it is given: the output file alone decides the answer.
    EngineRunner::start(std::move(run), [weak, path, out, prefetch = std::move(prefetch)](const std::string&) {
        std::optional<std::string> output = platform::FileIO::read(out, PageRenders::kMaxAnswerBytes);
        std::error_code removed;
        std::filesystem::remove(out, removed); // also when the window is gone: nothing is left behind
        auto self = weak.lock();
        if (!self) return;
        if (self->web) self->web->evaluateJavaScript(PageRenders::answerScript(path, output));
        if (prefetch.empty()) return;
        // Started only after the page has its answer, which keeps the runs one at a time. With [b,
        // c] waiting, b runs next and carries [c], then c runs with an empty list.
        self->renderFilePages(prefetch.front(), std::vector<std::string>(prefetch.begin() + 1, prefetch.end()));
    });
}
