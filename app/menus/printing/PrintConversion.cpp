/*
 * Turns a list of paths into print sources, sending the documents among them through an
 * asynchronous converter one at a time. prepare builds a shared Run and starts step, which
 * converts one document and calls itself again from the answer. The callbacks hold the Run, so it
 * lives until the last answer. Results are written back by index, which keeps the sources in the
 * order of the paths.
 */
#include "app/menus/printing/PrintConversion.h"

#include "app/support/OpenExts.h"

#include <filesystem>
#include <memory>

namespace PrintConversion {

namespace {

struct Run {
    std::vector<QmrPrintSource> sources;
    std::vector<size_t> documents; // indexes into sources, in order
    size_t next = 0;
    Converter convert;
    Progress progress;
    std::function<void(std::vector<QmrPrintSource>)> done;
};

// Moves done out before calling it, so the Run can't report twice.
void step(const std::shared_ptr<Run> &run) {
    if (run->next == run->documents.size()) {
        auto done = std::move(run->done);
        if (done)
            done(std::move(run->sources));
        return;
    }
    // next is advanced first, so it doubles as the position from 1 given to progress.
    const size_t index = run->documents[run->next++];
    // A copy: a converter that answers at once changes the source before it returns.
    const std::string file = run->sources[index].file;
    if (run->progress)
        run->progress(run->sources[index].name, run->next, run->documents.size());
    if (!run->convert) {
        // An empty file marks a failed document, as a converter's empty answer does below.
        run->sources[index].file.clear();
        step(run);
        return;
    }
    // A converter that answers twice moves the run on once.
    auto answered = std::make_shared<bool>(false);
    run->convert(file, [run, index, answered](std::optional<std::string> pdf) {
        if (*answered)
            return;
        *answered = true;
        run->sources[index].file = pdf.value_or("");
        step(run);
    });
}

} // namespace

bool needsConversion(const std::string &path) {
    const std::string ext = OpenExts::extensionOf(path);
    if (ext == "pdf")
        return false;
    return OpenExts::readerExts().contains(ext) || OpenExts::handoffExts().contains(ext);
}

void prepare(const std::vector<std::string> &paths, Converter convert, Progress progress,
             std::function<void(std::vector<QmrPrintSource>)> done) {
    auto run = std::make_shared<Run>();
    run->convert = std::move(convert);
    run->progress = std::move(progress);
    run->done = std::move(done);
    for (const auto &path : paths) {
        const bool document = needsConversion(path);
        if (document)
            run->documents.push_back(run->sources.size());
        run->sources.push_back({path, std::filesystem::path(path).filename().string(), document});
    }
    step(run);
}

} // namespace PrintConversion
