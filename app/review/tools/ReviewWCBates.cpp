// Bates numbering from a review window: the survey of a folder for the Bates
// page ("batesready") and a stamping run of the window's folder
// ("batesapply"), with its progress and report. The stamping itself is
// BatesStamper's; this file chooses the inputs, reads the page's settings,
// asks, and relays what the run says back to the page.
#include "app/library/bates/BatesStamper.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/BatesPageCalls.h"
#include "app/support/GeneratedPages.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The survey and the run share the listing rules of batesInputList and the output folder name
// below, so the count shown and the earlier numbers found belong to the same files and manifest
// that a run uses. The survey does its work in one go and answers with a single page call. The run
// is a chain: read the settings from the page, check them, list the inputs, ask, stamp on a global
// queue, report on the main queue. Its callbacks hold only weak references to window and page, so
// closing the window silences the reports but does not stop a stamping run under way.
const char *const kOutputFolder = "Bates-Stamped";

// Gives the extension without its dot, in lower case, to match the entries of batesInputExts:
// "Scan.PDF" gives "pdf", "README" gives an empty string.
std::string loweredExtension(const fs::path &name) {
    std::string ext = name.extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can have in a non-ASCII name.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// The run's settings from the page's JSON object; each key of another type
// keeps its default.
BatesConfig configFromPage(const json &page) {
    BatesConfig config;
    if (auto it = page.find("prefix"); it != page.end() && it->is_string()) {
        std::string prefix = it->get<std::string>();
        // Trims both ends: for "  ABC " first is 2 and the last non-blank is 4, so three
        // characters are kept. A prefix of blanks alone becomes empty, which batesApply refuses.
        const char *blank = " \t\n\r\v\f";
        size_t first = prefix.find_first_not_of(blank);
        config.prefix = first == std::string::npos
                            ? std::string()
                            : prefix.substr(first, prefix.find_last_not_of(blank) - first + 1);
    }
    // Fractions are cut toward zero, so 12.7 becomes 12. The range test must come before the cast,
    // since casting a double that does not fit is undefined.
    auto wholeNumber = [&](const char *key, std::int64_t &field) {
        auto it = page.find(key);
        if (it == page.end() || !it->is_number())
            return;
        double value = it->get<double>();
        // Beyond what a 64-bit number holds is no setting anyone made.
        if (value > -9.2e18 && value < 9.2e18)
            field = static_cast<std::int64_t>(value);
    };
    wholeNumber("start", config.start);
    wholeNumber("pad", config.pad);
    // A string that names no known position selects bottomRight; only a missing key or another
    // type leaves the default alone.
    if (auto it = page.find("position"); it != page.end() && it->is_string())
        config.position =
            BatesPositions::fromRawValue(it->get<std::string>()).value_or(BatesPosition::bottomRight);
    if (auto it = page.find("fontSize"); it != page.end() && it->is_number()) {
        double size = it->get<double>();
        if (size > 0 && size < 1000)
            config.fontSize = size;
    }
    // The page may send this flag as a boolean or as a number, where 0 is false and anything else
    // true.
    if (auto it = page.find("nameByBates"); it != page.end()) {
        if (it->is_boolean())
            config.nameByBates = it->get<bool>();
        else if (it->is_number())
            config.nameByBates = it->get<double>() != 0;
    }
    return config;
}

std::string countOfDocuments(size_t n) {
    return std::to_string(n) + " document" + (n == 1 ? "" : "s");
}

} // namespace

// A folder named in the URL wins over the window's own first source; with neither, the answer is
// empty and callers treat that as no folder.
std::string ReviewWC::commandFolder(const std::string &url,
                                    const std::vector<std::string> &sources) {
    if (auto folder = urlQuery(url, "folder"))
        return *folder;
    return sources.empty() ? std::string() : sources.front();
}

const std::vector<std::string> &ReviewWC::batesInputExts() {
    static const std::vector<std::string> exts = {"pdf", "jpg",  "jpeg", "png", "tif",
                                                  "tiff", "heic", "gif",  "bmp"};
    return exts;
}

// Lists one level only, so the copies in the output subfolder never become inputs of a later run.
// A folder that cannot be opened gives an empty list, the same as one with nothing to stamp.
std::vector<std::string> ReviewWC::batesInputList(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return {};
    const auto &exts = batesInputExts();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return {};
        std::string name = it->path().filename().string();
        // Dot files are dropped before the extension test, which a name like "._scan.pdf" would
        // pass.
        if (name.empty() || name.front() == '.')
            continue;
        if (std::find(exts.begin(), exts.end(), loweredExtension(name)) != exts.end())
            names.push_back(std::move(name));
    }
    // Directory order is unspecified, so sorting makes the order handed to the stamper repeatable.
    // The comparison is by bytes: "10.pdf" comes before "2.pdf", and "B.pdf" before "a.pdf".
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const auto &name : names)
        paths.push_back(folder + "/" + name);
    return paths;
}

// Expects paths from batesInputList, because whatever is not a PDF counts as one page. Two images
// and a PDF with 10 stampable pages give 12.
std::int64_t ReviewWC::batesPageCount(const std::vector<std::string> &paths) {
    std::int64_t pages = 0;
    // An image is one page without decoding it (the survey runs on the main
    // thread); a PDF counts the pages that will carry a number.
    for (const auto &path : paths)
        pages += loweredExtension(fs::path(path).filename()) == "pdf" ? BatesStamper::stampablePages(path) : 1;
    return pages;
}

// Answers the page in either case, with the figures or with "err". The folder may come from the
// URL here, since nothing is written.
void ReviewWC::batesInit(const std::string &url, platform::WebView &page) {
    const std::string folder = commandFolder(url, sourcePaths);
    json payload = {{"folder", folder}, {"ver", platform::Bundle::shortVersion()}};
    std::error_code ec;
    if (!folder.empty() && fs::is_directory(folder, ec)) {
        auto inputs = batesInputList(folder);
        payload["name"] = fs::path(folder).filename().string();
        payload["count"] = inputs.size();
        payload["pages"] = batesPageCount(inputs);
        auto read = BatesStamper::readManifest(folder + "/" + kOutputFolder);
        if (read.error) {
            // The run will be refused: say so now, and suggest no start.
            payload["manifestError"] = *read.error;
        } else if (auto maxEnd = read.manifest.maxEnd()) {
            // Numbering continues after the highest number already used: an end of 250 suggests
            // 251. Without earlier runs these keys are left out.
            payload["existingMax"] = *maxEnd;
            payload["suggestedStart"] = *maxEnd + 1;
            if (!read.manifest.runs.empty())
                payload["prefix"] = read.manifest.runs.back().settings.prefix;
        }
    } else {
        payload["err"] = "That folder could not be opened.";
    }
    page.evaluateJavaScript(BatesPageCalls::call("qmrBatesInit", payload));
}

void ReviewWC::batesApply(const std::string &url, platform::WebView &page) {
    (void)url; // the folder never comes from the page
    // Only the window's current page may start a run, and only when the window has a folder.
    if (sourcePaths.empty() || sourcePaths.front().empty() || !web || web.get() != &page)
        return;
    std::error_code ec;
    // Resolved once, so listing, question and output all use the same real folder even if a
    // symbolic link changes while the question is open.
    fs::path canonical = fs::canonical(sourcePaths.front(), ec);
    const std::string folder = ec ? sourcePaths.front() : canonical.string();
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = web;
    page.evaluateJavaScript("window.__qmrBatesConfig || ''", [weak, weakPage, folder](
                                                                 const platform::ScriptResult &answer) {
        auto wc = weak.lock();
        auto pageNow = weakPage.lock();
        if (!wc || !pageNow || !answer.ok || !answer.value.is_string())
            return;
        // With exceptions turned off, bad JSON yields a discarded value. That includes the empty
        // string sent when the page has set no settings, so the command then ends silently.
        json settings = json::parse(answer.value.get<std::string>(), nullptr, false);
        if (settings.is_discarded() || !settings.is_object())
            return;
        auto fail = [weak, weakPage](const std::string &sentence) {
            auto wcNow = weak.lock();
            auto pageLater = weakPage.lock();
            if (wcNow && pageLater)
                pageLater->evaluateJavaScript(BatesPageCalls::call("qmrBatesDone", {{"error", sentence}}));
        };
        BatesConfig config = configFromPage(settings);
        if (config.prefix.empty())
            return fail("Enter a prefix for the production.");
        if (auto problem = batesPrefixProblem(config.prefix))
            return fail(*problem);
        // Listed before the question and passed on unchanged: the count the user agrees to is the
        // count stamped, and files added meanwhile are left out.
        auto inputs = batesInputList(folder);
        if (inputs.empty())
            return fail("No PDFs or images to stamp in this folder.");

        const std::string name = fs::path(folder).filename().string();
        const std::string n = countOfDocuments(inputs.size());
        wc->confirmFileOp(
            "bates", "Stamp", "Stamp " + n + "?",
            "Quillmar will write Bates-stamped copies of " + n +
                " into a \u201CBates-Stamped\u201D folder inside \u201C" + name +
                "\u201D. Your originals are not modified, and every assigned range is recorded in an "
                "audit manifest.",
            [fail] { fail("Nothing was stamped."); },
            [weak, weakPage, folder, inputs, config] {
                platform::Dispatch::global(platform::QoS::UserInitiated)->async([=] {
                    auto progress = [weak, weakPage](const std::string &text, std::int64_t done,
                                                     std::int64_t total) {
                        // Progress arrives on the stamping queue, while the page is only touched
                        // from the main queue.
                        platform::Dispatch::main()->async([=] {
                            auto p = weakPage.lock();
                            if (weak.lock() && p)
                                p->evaluateJavaScript(BatesPageCalls::progress(text, done, total));
                        });
                    };
                    BatesRunResult result = BatesStamper::stamp(
                        inputs, folder + "/" + kOutputFolder, config, std::nullopt, progress);
                    platform::Dispatch::main()->async([weak, weakPage, result = std::move(result)] {
                        auto p = weakPage.lock();
                        if (weak.lock() && p)
                            p->evaluateJavaScript(
                                BatesPageCalls::call("qmrBatesDone", BatesPageCalls::report(result)));
                    });
                });
            });
    });
}
