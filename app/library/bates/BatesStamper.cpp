#include "app/library/bates/BatesStamper.h"

#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/pdfdoc/PdfStamp.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BatesStamper {

namespace {

namespace fs = std::filesystem;
namespace pdf = platform::pdf;

const std::string kNoInputs = "No PDFs or images to stamp.";
const std::string kNoFolder = "Could not create the output folder.";
const std::string kDocFailed = "Could not read or stamp this document.";
const std::string kAllSkipped = "Every document was already stamped in this folder.";
const std::string kNothing = "Nothing could be stamped.";
const std::string kBusy = "Another Bates run is writing into this folder. Wait until it has finished, then try "
                          "again. Nothing was stamped.";
const std::string kTooLarge = "The numbers of this run would pass the largest Bates number. Nothing was stamped.";
const std::string kWroteManifest = "Wrote audit manifest.";

std::string extensionOf(const std::string& path) {
    std::string name = platform::Paths::lastPathComponent(path);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

std::string stemOf(const std::string& path) {
    std::string name = platform::Paths::lastPathComponent(path);
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

pdf::StampStyle styleOf(const BatesConfig& c) {
    pdf::StampStyle s;
    switch (c.position) {
    case BatesPosition::bottomRight:
    case BatesPosition::topRight: s.horizontal = pdf::StampStyle::Horizontal::Right; break;
    case BatesPosition::bottomCenter:
    case BatesPosition::topCenter: s.horizontal = pdf::StampStyle::Horizontal::Center; break;
    case BatesPosition::bottomLeft:
    case BatesPosition::topLeft: s.horizontal = pdf::StampStyle::Horizontal::Left; break;
    }
    bool top = c.position == BatesPosition::topRight || c.position == BatesPosition::topCenter ||
               c.position == BatesPosition::topLeft;
    s.vertical = top ? pdf::StampStyle::Vertical::Top : pdf::StampStyle::Vertical::Bottom;
    s.fontSize = c.fontSize;
    s.margin = c.margin;
    s.halo = c.halo;
    return s;
}

// The output folder's lock, held for the life of the run.
// Held with flock on the output folder itself while a run works in it, so no
// lock file is left among the person's stamped copies.
class FolderLock {
public:
    explicit FolderLock(const std::string& dir) {
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_); // closing releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// `name` with "-2", "-3", ... before its extension.
std::string numberedName(const std::string& name, int n) {
    if (n < 2) return name;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + "-" + std::to_string(n);
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

// Moves the finished temporary file to `dir/name`, or the first free of
// name-2, name-3, ...; never replaces a file. The final path, or nothing.
std::optional<std::string> publish(const std::string& temp, const std::string& dir, const std::string& name) {
    for (int n = 1; n < 100000; ++n) {
        std::string target = dir + "/" + numberedName(name, n);
        int err = platform::FileIO::renameNoReplace(temp, target);
        if (err == 0) return target;
        if (err != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

struct Written {
    std::string output;
    int pages = 0;
};

// Stamps one source into a hidden temporary file of the output folder and
// publishes it under `name`. Nothing is left behind when it fails.
Written stampFile(const std::string& source, const std::string& dir, const std::string& name,
                  const BatesConfig& config, std::int64_t startNumber) {
    std::string temp = dir + "/.quillmar-bates-XXXXXX";
    std::vector<char> pattern(temp.begin(), temp.end());
    pattern.push_back('\0');
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return {};
    temp = pattern.data();
    ::fchmod(fd, 0644);

    auto style = styleOf(config);
    pdf::StampOutcome outcome;
    if (extensionOf(source) == "pdf") {
        outcome = pdf::stampPdf(source, fd, [&](int i) { return config.label(startNumber + i); }, style);
    } else {
        outcome = pdf::stampImage(source, fd, config.label(startNumber), style);
    }
    bool ok = outcome.ok() && outcome.pages > 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    std::optional<std::string> output = ok ? publish(temp, dir, name) : std::nullopt;
    if (!output) {
        ::unlink(temp.c_str());
        return {};
    }
    return {*output, outcome.pages};
}

// The copy's file name: a label's "/" would lead out of the output folder
// (a prefix such as "../x"), so it becomes "-".
std::string copyName(std::string stem) {
    std::replace(stem.begin(), stem.end(), '/', '-');
    return stem + ".pdf";
}

BatesDocResult failedDoc(const std::string& source, const BatesConfig& config, std::int64_t n) {
    BatesDocResult d;
    d.source = source;
    d.begin = d.end = n;
    d.beginLabel = d.endLabel = config.label(n);
    d.error = kDocFailed;
    return d;
}

} // namespace

bool accepts(const std::string& path) {
    std::string ext = extensionOf(path);
    return ext == "pdf" || std::find(imageExts.begin(), imageExts.end(), ext) != imageExts.end();
}

std::int64_t stampablePages(const std::string& path) {
    if (!accepts(path)) return 0;
    if (extensionOf(path) != "pdf") return 1;
    return pdf::stampablePageCount(path).value_or(0);
}

BatesRunResult stamp(const std::vector<std::string>& files, const std::string& outputDir, const BatesConfig& config,
                     std::optional<std::int64_t> startOverride, const Progress& progress) {
    BatesRunResult result;
    result.outputDir = outputDir;
    auto report = [&](const std::string& message, std::int64_t done, std::int64_t total) {
        if (progress) progress(message, done, total);
    };

    std::vector<std::string> inputs;
    std::copy_if(files.begin(), files.end(), std::back_inserter(inputs), accepts);
    if (inputs.empty()) {
        result.error = kNoInputs;
        return result;
    }
    if (auto problem = batesPrefixProblem(config.prefix)) {
        result.error = *problem;
        return result;
    }
    std::error_code ec;
    fs::create_directories(outputDir, ec);
    if (!fs::is_directory(outputDir, ec)) {
        result.error = kNoFolder;
        return result;
    }
    FolderLock lock(outputDir);
    if (!lock.held()) {
        result.error = kBusy;
        return result;
    }

    auto read = readManifest(outputDir);
    result.manifestPath = outputDir + "/" + manifestName;
    result.csvPath = outputDir + "/" + csvName;
    if (read.error) {
        result.error = *read.error;
        return result;
    }
    Manifest manifest = std::move(read.manifest);
    auto maxEnd = manifest.maxEnd();
    std::int64_t first = startOverride ? *startOverride
                         : maxEnd && *maxEnd < INT64_MAX ? std::max(config.start, *maxEnd + 1)
                                                       : config.start;

    // Every number the run may use, counted before anything is written, so a
    // start just below an earlier range cannot run into it.
    std::int64_t pagesAhead = 0;
    for (const auto& input : inputs) {
        if (!manifest.sources.count(input)) pagesAhead += stampablePages(input);
    }
    // The number after the run's last one must exist too: it becomes the
    // manifest's next number.
    std::int64_t last = first;
    if ((pagesAhead > 0 && __builtin_add_overflow(first, pagesAhead - 1, &last)) || last == INT64_MAX) {
        result.error = kTooLarge;
        return result;
    }
    for (const auto& range : manifest.assigned) {
        if (range.begin <= last && first <= range.end) {
            std::int64_t taken = std::max(first, range.begin);
            std::string message = "Bates " + config.label(taken) + " is already assigned (" +
                                  config.label(range.begin) + "\u2013" + config.label(range.end) + "). Start at " +
                                  config.label(*maxEnd == INT64_MAX ? *maxEnd : *maxEnd + 1) + " or later.";
            result.error = message;
            result.collision = message;
            return result;
        }
    }

    std::int64_t n = first;
    std::vector<ManifestDoc> runDocs;
    const auto total = static_cast<std::int64_t>(inputs.size());
    for (std::int64_t i = 0; i < total; ++i) {
        const std::string& input = inputs[static_cast<size_t>(i)];
        report("Stamping " + platform::Paths::lastPathComponent(input) + "\u2026", i + 1, total);
        if (auto it = manifest.sources.find(input); it != manifest.sources.end()) {
            BatesDocResult skipped;
            skipped.source = input;
            skipped.beginLabel = skipped.endLabel = it->second;
            skipped.skipped = true;
            result.documents.push_back(std::move(skipped));
            continue;
        }
        std::string name = copyName(config.nameByBates ? config.label(n) : stemOf(input));
        Written written = stampFile(input, outputDir, name, config, n);
        if (written.pages <= 0) {
            result.documents.push_back(failedDoc(input, config, n));
            continue;
        }
        BatesDocResult doc;
        doc.source = input;
        doc.output = written.output;
        doc.pages = written.pages;
        doc.begin = n;
        doc.end = n + written.pages - 1;
        doc.beginLabel = config.label(doc.begin);
        doc.endLabel = config.label(doc.end);
        runDocs.push_back({doc.source, doc.output, doc.pages, doc.begin, doc.end, doc.beginLabel, doc.endLabel});
        manifest.sources[input] = doc.beginLabel;
        result.stampedCount += 1;
        result.pageCount += doc.pages;
        n = doc.end + 1;
        result.documents.push_back(std::move(doc));
    }

    if (result.stampedCount == 0) {
        bool allSkipped = std::all_of(result.documents.begin(), result.documents.end(),
                                      [](const BatesDocResult& d) { return d.skipped; });
        result.error = allSkipped ? kAllSkipped : kNothing;
        return result;
    }

    result.beginLabel = config.label(first);
    result.endLabel = config.label(n - 1);
    std::string timestamp = platform::isoStampUTC(std::chrono::system_clock::now());
    manifest.runs.emplace_back(timestamp, config, config.settingsHash(), std::move(runDocs), first, n - 1,
                               result.beginLabel, result.endLabel);
    manifest.assigned.push_back({first, n - 1, timestamp});
    manifest.nextNumber = n;

    auto manifestFailed = writeManifest(manifest, outputDir);
    auto csvFailed = writeCSV(manifest, outputDir);
    if (manifestFailed) {
        result.recordError = "The stamped copies were written, but the audit manifest could not be saved (" +
                             *manifestFailed + "), so this run's numbers are not recorded.";
    } else {
        report(kWroteManifest, total, total);
    }
    if (csvFailed) {
        std::string sentence = "The load file could not be saved (" + *csvFailed + ").";
        result.recordError = result.recordError ? *result.recordError + " " + sentence : sentence;
    }
    return result;
}

} // namespace BatesStamper
