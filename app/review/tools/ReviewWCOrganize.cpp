// The folder organizer from a review window: what the organize page is told
// about its folder ("organizeready"), the plan run with its progress
// ("organizeplan"), the confirmed apply run of an approved plan
// ("organizeapply") and the undo run of an applied one ("organizeundo").
// quillmar_organize.py does the work and keeps the undo log; this file never
// moves a file of the folder.
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/EngineRunner.h"
#include "app/support/GeneratedPages.h"
#include "platform/AsciiCase.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/ScriptValue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each command ends in a call of a page function. Init answers from the folder listing alone; plan
// and undo hand their arguments straight to the script through runOrganize. Apply takes more
// steps: it fetches the approved plan text from the page, checks that it is for this folder, asks,
// stages the text as a file, runs the script on it and deletes the file. Values built here pass
// through orgInject for encoding, while script answers are inserted as received. The callbacks
// keep weak references and lock them again before touching the page.
const char *const kScript = "quillmar_organize.py";
const char *const kNothingChanged = "Nothing was changed.";

// "n" of the apply command: an optional sign, then digits; anything else,
// or a number out of range, is 0.
long long fileCount(const std::string &url) {
    std::string text = urlQuery(url, "n").value_or("");
    // std::from_chars accepts a leading minus but no plus, so "+12" is cut to "12" first.
    if (!text.empty() && text.front() == '+')
        text.erase(0, 1);
    const bool negative = !text.empty() && text.front() == '-';
    // The digit check starts after the minus, but the conversion below reads from the sign: "-3"
    // gives -3, while a lone "-" has no digits and gives 0.
    const char *first = text.data() + (negative ? 1 : 0);
    const char *last = text.data() + text.size();
    if (first == last || !std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    long long n = 0;
    auto [end, ec] = std::from_chars(text.data(), last, n);
    return ec == std::errc() && end == last ? n : 0;
}

// The page's answer call: the engine answer is JSON already (the runner only
// answers encoded JSON), so it goes in as it is.
std::string answerCall(const std::string &function, const std::string &answer) {
    // The function name is spliced in as code, so callers pass fixed names. A page without that
    // function ignores the call, and an exception inside it is swallowed.
    return "if(window." + function + ")try{" + function + "(" + answer + ")}catch(e){}";
}

// The line is free text and may hold quotes or backslashes, so it is encoded as a script value;
// the two numbers need no quoting.
std::string progressCall(const ReviewWC::OrgProgress &p) {
    return "if(window.qmrOrgProgress)try{qmrOrgProgress(" + platform::scriptValue(p.line) + "," +
           std::to_string(p.done) + "," + std::to_string(p.total) + ")}catch(e){}";
}

// Lets two spellings of one folder compare equal, for example through a symbolic link. A path that
// cannot be resolved comes back unchanged, so the comparison falls back to the plain text.
std::string canonicalOr(const std::string &path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    return ec ? path : canonical.string();
}

// Progress lines go to the page while the window and its page are there.
std::function<void(const std::string &)> progressTo(std::weak_ptr<ReviewWC> weak,
                                                    std::weak_ptr<platform::WebView> weakPage,
                                                    std::optional<long long> defaultTotal) {
    // A plan run passes its document count as defaultTotal; an apply run passes none, and that
    // absence is what selects lines without numbers.
    return [weak, weakPage, defaultTotal](const std::string &line) {
        auto page = weakPage.lock();
        if (!weak.lock() || !page)
            return;
        ReviewWC::OrgProgress p = ReviewWC::organizeProgress(line, defaultTotal.value_or(0));
        if (!defaultTotal)
            p.done = p.total = 0; // apply runs report lines only
        page->evaluateJavaScript(progressCall(p));
    };
}

} // namespace

const std::set<std::string> &ReviewWC::orgDocExts() {
    static const std::set<std::string> exts = {"pdf", "doc", "docx",     "rtf",  "txt",
                                               "md",  "markdown", "odt", "html", "htm"};
    return exts;
}

// Returns bare names, not paths, in the order sortedEntries gives. The page's file list and the
// plan's total both come from here, so they follow the same filter.
std::vector<std::string> ReviewWC::organizeDocList(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : platform::FileIO::sortedEntries(folder)) {
        std::string name = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
        // The test for an empty extension must stay ahead of substr(1), which throws on an empty
        // string.
        if (!name.empty() && name.front() != '.' && !ext.empty() && orgDocExts().count(platform::asciiLower(ext.substr(1))))
            names.push_back(std::move(name));
    }
    return names;
}

void ReviewWC::orgInject(platform::WebView &page, const std::string &function, const json &value) {
    // The encoder answers "null" for text that is not UTF-8: nothing is sent then.
    const std::string encoded = platform::scriptValue(value);
    // A value that really is null also encodes as "null" and is still sent; only a failed encoding
    // is dropped.
    if (encoded == "null" && !value.is_null())
        return;
    page.evaluateJavaScript("if(window." + function + ")try{" + function + "(" + encoded + ")}catch(e){}");
}

// Drops a leading "· " and looks for the first "done/total" pair. With a default of 20, "· 3/12
// lease.pdf" gives the line "3/12 lease.pdf", done 3 and total 12; a line without a pair keeps 20
// as its total.
ReviewWC::OrgProgress ReviewWC::organizeProgress(const std::string &line, long long defaultTotal) {
    OrgProgress out;
    const std::string dot = "\u00B7 ";
    out.line = line.rfind(dot, 0) == 0 ? line.substr(dot.size()) : line;
    out.total = defaultTotal;
    static const std::regex pair("([0-9]+)/([0-9]+)");
    std::smatch m;
    if (std::regex_search(out.line, m, pair)) {
        // Digits too long for a long long give no value: done then falls back to 0 and total to
        // the default, so an odd line cannot throw.
        auto number = [](const std::string &text) -> std::optional<long long> {
            long long n = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            return ec == std::errc() && end == text.data() + text.size() ? std::optional(n) : std::nullopt;
        };
        out.done = number(m[1].str()).value_or(0);
        out.total = number(m[2].str()).value_or(defaultTotal);
    }
    return out;
}

void ReviewWC::organizeInit(const std::string &url, platform::WebView &page) {
    const std::string folder = commandFolder(url, sourcePaths);
    json payload = {{"folder", folder}, {"ver", platform::Bundle::shortVersion()}};
    std::error_code ec;
    if (!folder.empty() && fs::is_directory(folder, ec)) {
        payload["name"] = fs::path(folder).filename().string();
        payload["files"] = organizeDocList(folder);
    } else {
        payload["err"] = "That folder could not be opened.";
    }
    orgInject(page, "qmrOrgInit", payload);
}

void ReviewWC::organizePlan(const std::string &url, platform::WebView &page) {
    const std::string folder = commandFolder(url, sourcePaths);
    if (folder.empty() || !web || web.get() != &page)
        return;
    // Counted before the run starts, so progress lines that carry no pair of their own still show
    // a total.
    const auto total = static_cast<long long>(organizeDocList(folder).size());
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = web;
    runOrganize({"plan", "--folder", folder}, kScript, progressTo(weak, weakPage, total), {},
                [weak, weakPage](const std::string &answer) {
                    auto p = weakPage.lock();
                    if (weak.lock() && p)
                        p->evaluateJavaScript(answerCall("qmrOrgPlan", answer));
                });
}

void ReviewWC::organizeApply(const std::string &url, platform::WebView &page) {
    // The folder changed is always the tab's own; a page cannot aim the
    // question, or the run, at another one.
    if (!web || web.get() != &page)
        return;
    // The reverse of commandFolder's order: the window's source comes first, and the URL is
    // consulted only when the window has none.
    const std::string folder = sourcePaths.empty() ? commandFolder(url, {}) : sourcePaths.front();
    if (folder.empty())
        return;
    // Used only in the wording of the question; what is moved depends on the plan.
    const long long n = fileCount(url);
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = web;
    page.evaluateJavaScript("window.__qmrOrgApprove || ''", [weak, weakPage, folder,
                                                              n](const platform::ScriptResult &answer) {
        auto wc = weak.lock();
        auto pageNow = weakPage.lock();
        if (!wc || !pageNow || !answer.ok || !answer.value.is_string())
            return;
        // Kept as text and staged later exactly as read, so a change the page makes while the
        // question is open does not reach the run.
        const std::string plan = answer.value.get<std::string>();
        if (plan.empty())
            return;
        auto fail = [weak, weakPage](const std::string &sentence) {
            auto p = weakPage.lock();
            if (weak.lock() && p)
                orgInject(*p, "qmrOrgApplied", {{"error", sentence}});
        };
        // The question names this folder: a plan for any other is refused
        // before anyone is asked.
        json parsed = json::parse(plan, nullptr, false);
        // The plan may come bare or wrapped in an outer "plan" object; only the check looks
        // inside, and the staged text keeps its wrapper. Text that does not parse is not an object
        // and is refused below.
        if (parsed.is_object() && parsed.contains("plan") && parsed["plan"].is_object())
            parsed = parsed["plan"];
        if (!parsed.is_object() || !parsed.contains("folder") || !parsed["folder"].is_string() ||
            canonicalOr(parsed["folder"].get<std::string>()) != canonicalOr(folder))
            return fail(std::string("The plan is for another folder. ") + kNothingChanged);

        const std::string name = fs::path(folder).filename().string();
        wc->confirmFileOp(
            "organize", "Organize", "Organize \u201C" + name + "\u201D?",
            "Quillmar will create folders and move or rename " + std::to_string(n) + " file" +
                (n == 1 ? "" : "s") + " in \u201C" + name +
                "\u201D. Every change is logged and can be undone in one click.",
            [fail] { fail(kNothingChanged); },
            [weak, weakPage, plan, fail] {
                // Staged only after the user agrees, so a declined question leaves no file behind.
                auto staged = EngineRunner::writeRequestFile(plan, ".json", "organize-plan");
                if (!staged)
                    return fail("Could not stage the plan.");
                const fs::path file = *staged;
                runOrganize({"apply", "--plan", file.string()}, kScript, progressTo(weak, weakPage, std::nullopt),
                            {}, [weak, weakPage, file](const std::string &result) {
                                std::error_code ec;
                                // The script reads the plan from this file, so it is removed only
                                // once the run has answered, and before the window check so that a
                                // closed window does not leave it on disk.
                                fs::remove(file, ec);
                                auto p = weakPage.lock();
                                if (weak.lock() && p)
                                    p->evaluateJavaScript(answerCall("qmrOrgApplied", result));
                            });
            });
    });
}

// Needs no folder: the manifest named in the URL is all the script is given, and without one the
// command does nothing.
void ReviewWC::organizeUndo(const std::string &url, platform::WebView &page) {
    const std::string manifest = urlQuery(url, "manifest").value_or("");
    if (manifest.empty() || !web || web.get() != &page)
        return;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = web;
    // The null callback means no progress is relayed; the page hears only the final answer.
    runOrganize({"undo", "--manifest", manifest}, kScript, nullptr, {},
                [weak, weakPage](const std::string &answer) {
                    auto p = weakPage.lock();
                    if (weak.lock() && p)
                        p->evaluateJavaScript(answerCall("qmrOrgUndone", answer));
                });
}
