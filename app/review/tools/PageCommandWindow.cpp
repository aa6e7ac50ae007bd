// "pagecmd": a request typed into the reader's Ask panel. The parser reads it
// against the open document; a page command becomes a plan to confirm (a
// preview), a question goes to the page's assistant or the question window,
// and a text the parser cannot read gets one more try through the language
// model ("quillmar_llm.py --page-command"). A confirmed plan writes new files
// beside the document, never the document itself. Every answer is one reply
// to the page that asked, carrying its "seq".
#include "app/pagecommands/PageCommandParser.h"
#include "app/pagecommands/PageCommandRunner.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/EngineRunner.h"
#include "app/review/tools/PageCommandVerbs.h"
#include "app/review/tools/ReviewOcr.h"
#include "app/support/GeneratedPages.h"
#include "app/support/ReaderLog.h"
#include "platform/Dispatch.h"
#include "platform/web/WebView.h"

#include <climits>
#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const kNotAFile = "This document isn\u2019t a file Quillmar can change.";
const char* const kGenericQuestion = "I couldn't tell exactly what to do. Try, for example, "
                                     "\u201cdelete pages 3 to 5\u201d or \u201csplit after page 10\u201d.";
const char* const kNothingToMerge = "No other PDFs were chosen, so there is nothing to merge.";
const char* const kIncompleteConfirm = "That confirm was incomplete, so nothing was done.";

// One request as the page sent it, with the page to answer.
struct PageRequest {
    // Sent back unchanged in each reply, so the page can match the answer to its request.
    std::string seq;
    std::string path;
    std::string text;
    int pageCount = 0;
    int current = 1;
    // Page numbers the page sent as selected; empty when it sent none.
    std::vector<int> selection;
    // Weak, like the window below: a request waiting on a model or a file job does not keep a
    // closed view alive.
    std::weak_ptr<platform::WebView> page;
    std::weak_ptr<ReviewWC> window;
};
using Request = std::shared_ptr<const PageRequest>;

// Clamps instead of wrapping: 3000000000 becomes 2147483647, not a negative number.
int asInt(long long value) { return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX)); }

// Sends the reply to the page on the main queue; nothing when it cannot be
// encoded or the page is gone.
void reply(const Request& request, json answer) {
    // Set here for all answers, so the callers build just the kind and its fields.
    answer["seq"] = request->seq;
    if (auto text = ReviewOcr::scriptJSON(answer))
        ReviewOcr::callPage(request->page, "if(window.qmrPageCmdReply){try{qmrPageCmdReply(" + *text + ")}catch(e){}}");
}

// The page is given bare file names, without the folders they are in.
json fileNames(const std::vector<std::string>& paths) {
    json names = json::array();
    for (const auto& p : paths) names.push_back(fs::path(p).filename().string());
    return names;
}

// The shared fallback when neither the parser nor the model gives a usable reading. It offers no
// choices, just an example of wording.
void clarifyGeneric(const Request& request) {
    reply(request, {{"kind", "clarify"}, {"question", kGenericQuestion}, {"options", json::array()}});
}

// How the tier of a rewrite is named to the person.
std::string tierLabel(const std::string& tier) {
    // A tier without a label here is shown under its own name.
    if (tier == "foundation") return "the on-device model";
    if (tier == "apikey") return "your AI key";
    if (tier == "ollama") return "Ollama";
    return tier;
}

// Plans the command off the calling thread and shows the plan without running it. The plan's id
// goes to the page, which sends it back with "run" to confirm. via and readAs are set when the
// model reworded the text, so the person can see what was understood and by whom.
void preview(const Request& request, const PageCommand& command, const std::optional<std::string>& via,
             const std::optional<std::string>& readAs) {
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([request, command, via, readAs] {
        auto planned = PageCommandRunner::plan(command, request->path);
        // plan gives either a failure or a plan; the failure must be handled first, because
        // std::get below throws on the wrong alternative.
        if (auto* failure = std::get_if<PageCommandRunner::Failure>(&planned)) {
            reply(request, {{"kind", "refuse"}, {"message", failure->message}});
            return;
        }
        const auto& plan = std::get<PagePlan>(planned);
        json answer = {{"kind", "preview"},           {"summary", plan.summary},
                       {"detail", plan.detail},       {"id", plan.id},
                       {"outputs", fileNames(plan.outputs)}, {"parts", plan.parts}};
        // The two keys are left out, not sent as null, when the parser read the typed text
        // directly.
        if (via) answer["via"] = *via;
        if (readAs) answer["readAs"] = *readAs;
        reply(request, std::move(answer));
    });
}

// The text is not a page command: the page's assistant takes it, or the
// question window opens for the document.
void askAssistant(const Request& request) {
    // The use is counted before the page is looked up, so a question counts even when its page has
    // gone.
    auto& host = PageCommandVerbs::host();
    if (host.record) host.record("doc.ask");
    auto page = request->page.lock();
    if (!page) return;
    // The script gives false when the page has no assistant. The typed text is quoted as a script
    // string, since it may itself hold quotes or line breaks.
    const std::string body =
        "return await ((window.QuillmarMacAI&&window.QuillmarMacAI.askQuestion)?window.QuillmarMacAI.askQuestion(" +
        BridgeValues::quote(request->text) + "):false);";
    page->callAsyncJavaScript(body, json::object(), [request](const platform::ScriptResult& result) {
        // Only a plain true means the assistant took the question. A script error, false or
        // another type falls through to the question window.
        if (result.ok && result.value.is_boolean() && result.value.get<bool>()) {
            reply(request, {{"kind", "asked"}, {"where", "panel"}});
            return;
        }
        auto& host = PageCommandVerbs::host();
        if (!host.openAsk) {
            // No question window in this build: say so rather than claim one opened.
            reply(request, {{"kind", "refuse"}, {"message", ReviewVerbs::kNotAvailableYet}});
            return;
        }
        // This reply has no "where", which tells it apart from an answer given in the panel.
        host.openAsk(request->path, request->text);
        reply(request, {{"kind", "asked"}});
    });
}

void route(const Request& request, const PageCommandParse& parse, const std::optional<std::string>& via,
           const std::optional<std::string>& readAs);

// "merge" without the other documents: the person picks them.
void pickAndMerge(const Request& request, PageCommand command, const std::optional<std::string>& via,
                  const std::optional<std::string>& readAs) {
    // The picker belongs to the window, so without the window there is nobody to ask and no reply
    // is sent.
    auto window = request->window.lock();
    if (!window) return;
    window->pickPDFs("Merge", [request, command, via, readAs](std::vector<std::string> chosen) mutable {
        // The open document is already part of the merge. Picking it alone leaves an empty list,
        // which is refused below.
        std::erase(chosen, request->path);
        if (chosen.empty()) {
            reply(request, {{"kind", "refuse"}, {"message", kNothingToMerge}});
            return;
        }
        // With the others filled in, the merge goes through the same preview as any other command
        // and still needs its confirm.
        command.others = std::move(chosen);
        preview(request, command, via, readAs);
    });
}

// Turns a parse result into its one answer. Both the parser's own result and the model's accepted
// rewrite come through here, and neither leads back to the model, so a text is rewritten at most
// once.
void route(const Request& request, const PageCommandParse& parse, const std::optional<std::string>& via,
           const std::optional<std::string>& readAs) {
    // The visitor is compiled once for each alternative, and if constexpr keeps just the matching
    // branch. The last else takes what is left, which must have a command member; a new
    // alternative without one would not compile.
    std::visit(
        [&](const auto& answer) {
            using T = std::decay_t<decltype(answer)>;
            if constexpr (std::is_same_v<T, PageCommandParse::Refuse>) {
                reply(request, {{"kind", "refuse"}, {"message", answer.message}});
            } else if constexpr (std::is_same_v<T, PageCommandParse::Clarify>) {
                reply(request, {{"kind", "clarify"}, {"question", answer.question}, {"options", answer.choices}});
            } else if constexpr (std::is_same_v<T, PageCommandParse::NotACommand>) {
                askAssistant(request);
            } else if constexpr (std::is_same_v<T, PageCommandParse::Unreadable>) {
                clarifyGeneric(request);
            } else {
                // A merge that names no other document cannot be planned yet, so the files are
                // picked first.
                if (answer.command.op == PageCommand::Op::merge && answer.command.others.empty())
                    pickAndMerge(request, answer.command, via, readAs);
                else
                    preview(request, answer.command, via, readAs);
            }
        },
        parse.value);
}

// The parser could not read the text: the language model restates it as one
// command phrase, which the parser then checks against the typed words.
void rewrite(const Request& request) {
    // Stays empty when the request cannot be encoded or the file cannot be written; both end in
    // the generic question.
    std::optional<fs::path> file;
    try {
        // The strict handler throws on text that is not valid UTF-8, and the catch turns that into
        // the fallback instead of letting it escape.
        const json ask = {{"text", request->text}, {"pageCount", request->pageCount}, {"current", request->current}};
        file = EngineRunner::writeRequestFile(ask.dump(-1, ' ', false, json::error_handler_t::strict), ".json",
                                              "pagecmd");
    } catch (const json::exception&) {
        file.reset();
    }
    if (!file) {
        clarifyGeneric(request);
        return;
    }
    // The text travels in a file and the script gets just its path. The callback owns a copy of
    // that path, since the local one is gone by the time the answer comes.
    ReviewWC::runOrganize({"--page-command", file->string()}, "quillmar_llm.py", nullptr, {},
                          [request, file = *file](const std::string& text) {
                              std::error_code ec;
                              // Removed before the answer is looked at, so each of the returns
                              // below leaves no request file behind. A failed removal is ignored.
                              fs::remove(file, ec);
                              // Parsing without exceptions gives a discarded value on bad output.
                              // That, like an array or a bare string, becomes an empty object, so
                              // the lookups below find nothing and the generic question follows.
                              json answer = json::parse(text, nullptr, false);
                              if (!answer.is_object()) answer = json::object();
                              // A key that is missing or not a string counts as absent, so a
                              // number in "phrase" is not taken as an answer.
                              const auto str = [&](const char* key) -> std::optional<std::string> {
                                  auto at = answer.find(key);
                                  if (at == answer.end() || !at->is_string()) return std::nullopt;
                                  return at->get<std::string>();
                              };
                              const std::string tier = str("tier").value_or("none");
                              const auto phrase = str("phrase");
                              // The log gets the tier and the reason, but neither the typed text
                              // nor the phrase.
                              qmrReaderLog("ask-quillmar: model rewrite tier " + tier + ", " +
                                           (phrase ? std::string("answered")
                                                   : "no phrase (" + str("reason").value_or("no reason") + ")"));
                              if (!phrase) {
                                  clarifyGeneric(request);
                                  return;
                              }
                              // acceptRewrite gets the typed text beside the phrase, so the
                              // model's wording is not taken on its own. The result is routed like
                              // a direct parse, now with the label and the phrase for the preview.
                              route(request,
                                    PageCommandParser::acceptRewrite(request->text, *phrase, request->pageCount,
                                                                     request->current, request->selection),
                                    tierLabel(tier), *phrase);
                          });
}

// Chooses between the two ways to read a text: the command parser for a PDF with a known page
// count, the assistant for anything else.
void ask(const Request& request, bool pdf) {
    // A page count that was absent or unreadable arrives as 0, and page numbers could not be
    // checked against it.
    if (!pdf || request->pageCount < 1) {
        askAssistant(request);
        return;
    }
    auto parse = PageCommandParser::parse(request->text, request->pageCount, request->current, request->selection);
    // Unreadable is the one result that gets the second try; a refusal or a clarifying question
    // from the parser stands as it is.
    if (std::holds_alternative<PageCommandParse::Unreadable>(parse.value))
        rewrite(request);
    else
        route(request, parse, std::nullopt, std::nullopt);
}

// Carries out a plan shown earlier. The id names the plan and the path goes with it, so execute
// knows which document the confirm came from.
void run(const Request& request, const std::string& id) {
    if (id.empty()) {
        reply(request, {{"kind", "error"}, {"message", kIncompleteConfirm}});
        return;
    }
    // The files are written off the calling thread; the reply goes out when the work has ended,
    // either way.
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([request, id] {
        auto done = PageCommandRunner::execute(id, request->path);
        if (auto* failure = std::get_if<PageCommandRunner::Failure>(&done)) {
            qmrReaderLog("ask-quillmar: run refused");
            reply(request, {{"kind", "error"}, {"message", failure->message}});
            return;
        }
        const auto& created = std::get<std::vector<std::string>>(done);
        qmrReaderLog("ask-quillmar: run wrote " + std::to_string(created.size()) + " new file(s)");
        // Showing the new files is handed to the main queue, while the reply goes out without
        // waiting for it.
        platform::Dispatch::main()->async([created] { ReviewWC::reveal(created); });
        reply(request, {{"kind", "done"}, {"outputs", fileNames(created)}});
    });
}

} // namespace

// Reads the command into one request that the later steps share. The request is filled in before
// ask or run starts, and from then on it is const, so callbacks on other threads can read it
// without a lock.
void ReviewWC::handlePageCmd(const ReviewCommand& command) {
    const std::string& url = command.url;
    auto request = std::make_shared<PageRequest>();
    request->seq = urlQuery(url, "seq").value_or("");
    request->path = ReviewOcr::commandDocument(*this, url);
    // Answers go to the view that asked, which need not be the window's own.
    if (auto sender = command.pageRef.lock(); sender && sender.get() == command.page)
        request->page = sender;
    else if (web && web.get() == command.page)
        request->page = web;
    // Kept for the file picker, which a merge without named documents needs later.
    request->window = weak_from_this();
    const std::string op = urlQuery(url, "op").value_or("");

    std::error_code ec;
    // Checked before the operation is looked at, so an ask and a confirm are refused alike when
    // the document is not on disk.
    if (request->path.empty() || !fs::exists(request->path, ec)) {
        reply(request, {{"kind", "refuse"}, {"message", kNotAFile}});
        return;
    }
    if (op == "ask") {
        request->text = urlQuery(url, "text").value_or("");
        // A missing or unreadable count becomes 0, which sends the text to the assistant; a
        // missing current page becomes 1.
        request->pageCount = asInt(BridgeValues::wholeNumber(urlQuery(url, "n").value_or("")).value_or(0));
        request->current = asInt(BridgeValues::wholeNumber(urlQuery(url, "cur").value_or("")).value_or(1));
        for (long long p : BridgeValues::wholeNumberList(urlQuery(url, "sel").value_or("")))
            request->selection.push_back(asInt(p));
        // Anything but exactly "1" counts as not a PDF.
        ask(request, urlQuery(url, "pdf") == "1");
    } else if (op == "run") {
        run(request, urlQuery(url, "id").value_or(""));
    }
}
