// The page routes: /pagecmd turns a request (plain words or an exact command)
// into a previewed plan and later executes that plan by its id; /combineimages
// makes one new PDF from images. Inputs are checked on the main queue; the
// document work and the answer happen on the global user-initiated queue.
// Results are always new files beside the source; the source is never changed.
#include "app/agent/AgentBridge.h"

#include "app/pagecommands/PageCommand.h"
#include "app/pagecommands/PageCommandParser.h"
#include "app/pagecommands/PageCommandRunner.h"
#include "app/pagecommands/PageTools.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/tools/BatchTools.h"
#include "app/support/OpenExts.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/pdfdoc/PdfDocument.h"

#include <algorithm>
#include <climits>
#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const kPathMustBePdf = "path must be an existing .pdf";
const char* const kInvalidCommand = "cmd is not a valid page command";
const char* const kUnreadablePdf = "Quillmar couldn\u2019t read this PDF";
const char* const kNotACommandQuestion = "Not a page command. Send one of the canonical phrases.";
const char* const kPathsMustBeImages = "paths must be existing images, separated by |";
const char* const kUnreadableImage = "Quillmar couldn\u2019t read one of those images";

json pageRouteError(const std::string& text) { return {{"ok", false}, {"error", text}}; }

// A missing item and an empty one both give "", so the routes treat "id=" as if no id had been
// sent.
std::string pageRouteItem(const AgentQuery& query, const std::string& name) {
    auto at = query.find(name);
    return at == query.end() ? std::string() : at->second;
}

bool pageRouteExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Clamps rather than letting the number wrap: 3000000000 becomes 2147483647, which stays a large
// page number instead of turning negative.
int pageRouteInt(long long value) { return int(std::clamp<long long>(value, INT_MIN, INT_MAX)); }

// The preview of a plan, or the runner's refusal of it.
json planAnswer(const PageCommand& command, const std::string& path) {
    auto planned = PageCommandRunner::plan(command, path);
    // A refusal is a normal outcome of planning, so it goes out with ok true and kind "refuse". A
    // failed execution in pageCommandAnswer() answers ok false instead; clients need to look at
    // both fields.
    if (auto* failure = std::get_if<PageCommandRunner::Failure>(&planned))
        return {{"ok", true}, {"kind", "refuse"}, {"message", failure->message}};
    const auto& plan = std::get<PagePlan>(planned);
    return {{"ok", true},          {"kind", "preview"},     {"id", plan.id},
            {"summary", plan.summary}, {"detail", plan.detail}, {"outputs", plan.outputs}};
}

// Everything after the path check, off the main queue.
json pageCommandAnswer(const AgentQuery& query, const std::string& path) {
    // The items are tried in a fixed order: id, then cmd, then text. A request with an id executes
    // that plan and ignores the other two, while cmd and text at most produce a preview.
    if (const std::string id = pageRouteItem(query, "id"); !id.empty()) {
        auto done = PageCommandRunner::execute(id, path);
        if (auto* failure = std::get_if<PageCommandRunner::Failure>(&done))
            return {{"ok", false}, {"kind", "error"}, {"error", failure->message}};
        return {{"ok", true}, {"kind", "done"}, {"outputs", std::get<std::vector<std::string>>(done)}};
    }

    if (const std::string cmd = pageRouteItem(query, "cmd"); !cmd.empty()) {
        // Parsing does not throw. Broken JSON and valid JSON that is no page command end in the
        // same error.
        const json parsed = json::parse(cmd, nullptr, false);
        auto command = parsed.is_discarded() ? std::nullopt : PageCommand::fromJson(parsed);
        if (!command) return pageRouteError(kInvalidCommand);
        return planAnswer(*command, path);
    }

    auto opened = platform::pdf::PdfDocument::open(path);
    if (opened.status != platform::pdf::OpenStatus::Ok || !opened.document) return pageRouteError(kUnreadablePdf);
    const int pageCount = opened.document->pageCount();
    // The document was needed only for its page count. It is released before planning, which is
    // given the path and not this object.
    opened.document.reset();

    std::vector<int> selection;
    for (long long page : BridgeValues::wholeNumberList(pageRouteItem(query, "selection")))
        selection.push_back(pageRouteInt(page));
    // Without a usable "current" the words are read as if page 1 were showing. This number and the
    // selection are not checked against the page count here; the parser receives all three.
    const int current = pageRouteInt(BridgeValues::wholeNumber(pageRouteItem(query, "current")).value_or(1));

    const auto parse = PageCommandParser::parse(pageRouteItem(query, "text"), pageCount, current, selection);
    // Turns whichever result the parser gave into one JSON answer. Only a recognised command goes
    // on to planning; the others answer directly and make no plan.
    return std::visit(
        [&](const auto& answer) -> json {
            using T = std::decay_t<decltype(answer)>;
            if constexpr (std::is_same_v<T, PageCommandParse::Command>) {
                return planAnswer(answer.command, path);
            } else if constexpr (std::is_same_v<T, PageCommandParse::Clarify>) {
                return {{"ok", true}, {"kind", "clarify"}, {"question", answer.question}, {"options", answer.choices}};
            } else if constexpr (std::is_same_v<T, PageCommandParse::Refuse>) {
                return {{"ok", true}, {"kind", "refuse"}, {"message", answer.message}};
            } else {
                // Catches whatever is none of the three types above, so a new result type added to
                // the variant would land here without a compile error. The accepted phrases go
                // along as options, which lets the client offer them.
                return {{"ok", true},
                        {"kind", "clarify"},
                        {"question", kNotACommandQuestion},
                        {"options", PageCommandParser::canonicalForms()}};
            }
        },
        parse.value);
}

// Needs at least one image, because images.front() names the result; handleCombineImages() makes
// sure of that.
json combineAnswer(const std::vector<std::string>& images) {
    auto doc = PageTools::imagesToPDF(images);
    if (!doc) return pageRouteError(kUnreadableImage);
    const int pages = doc->pageCount();
    // The new file is named after the first image and placed beside it, marked "(PDF)" for a
    // single image and "(combined)" for several.
    const std::string target =
        PageTools::newFileBeside(images.front(), images.size() == 1 ? "(PDF)" : "(combined)", "pdf");
    auto published = PageTools::publishNew(PageTools::NewItem::file(target, PageTools::Payload::document(doc)));
    if (!published.ok) return pageRouteError(published.failure.message);
    // Reports the path that publishing returned, not the target that was asked for.
    return {{"ok", true}, {"kind", "done"}, {"outputs", json::array({published.path})}, {"pages", pages}};
}

} // namespace

void AgentBridge::handlePageCmd(const AgentQuery& query, AgentReply reply) {
    const std::string path = platform::Paths::expandTilde(pageRouteItem(query, "path"));
    if (path.empty() || OpenExts::extensionOf(path) != "pdf" || !pageRouteExists(path)) {
        reply(pageRouteError(kPathMustBePdf));
        return;
    }
    // query and path are captured by value because the caller's references may be gone by the time
    // the block runs. The reply moves along with them, and the answer is sent from that queue.
    platform::Dispatch::global(platform::QoS::UserInitiated)
        ->async([query, path, reply = std::move(reply)] { reply(pageCommandAnswer(query, path)); });
}

void AgentBridge::handleCombineImages(const AgentQuery& query, AgentReply reply) {
    std::vector<std::string> images;
    std::string rest = pageRouteItem(query, "paths");
    // Splits at each bar, keeps the order and skips empty pieces. For "a.png||b.png" the bar is
    // found at 5, then at 6 where nothing is added, and the last piece runs from 7 to the end at
    // 12; start then becomes 13 and the loop stops.
    for (size_t start = 0; start <= rest.size();) {
        const size_t bar = std::min(rest.find('|', start), rest.size());
        if (bar > start) images.push_back(platform::Paths::expandTilde(rest.substr(start, bar - start)));
        start = bar + 1;
    }
    const auto& accepted = BatchTools::imageExts();
    // The test for an empty list is needed on its own, because all_of() is true for no elements.
    // One unsuitable or missing image refuses the whole request, so no partial PDF is made.
    const bool usable = !images.empty() && std::all_of(images.begin(), images.end(), [&](const std::string& p) {
        return std::find(accepted.begin(), accepted.end(), OpenExts::extensionOf(p)) != accepted.end() &&
               pageRouteExists(p);
    });
    if (!usable) {
        reply(pageRouteError(kPathsMustBeImages));
        return;
    }
    platform::Dispatch::global(platform::QoS::UserInitiated)
        ->async([images = std::move(images), reply = std::move(reply)] { reply(combineAnswer(images)); });
}
