// Deleting cross-document links, their notes, and the links of one document
// as a Markdown section. links.json is read afresh and written whole each
// time, through updateLinks.
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/LinksStore.h"
#include "platform/text/Utf8.h"

#include <filesystem>

namespace {

// A link whose "id" is missing or is not a text matches nothing, so deleting and annotating pass
// over it instead of throwing.
bool hasId(const nlohmann::json &link, const std::string &id) {
    auto it = link.find("id");
    return it != link.end() && it->is_string() && it->get<std::string>() == id;
}

// Rewrites the links with `change` and tells the readers, unless the store
// refused the write: then they keep showing what the file still holds.
platform::FileIO::WriteResult rewrite(const std::function<void(nlohmann::json &)> &change) {
    auto saved = updateLinks([&](nlohmann::json &links) {
        change(links);
        return true;
    });
    if (saved.ok)
        ReviewWC::reloadAllLinks();
    return saved;
}

std::string endLine(const nlohmann::json &link, const char *side) {
    // A side that is missing or is no object is read as an empty object, so the lookups below need
    // no tests of their own; its page then prints as "?".
    nlohmann::json end =
        link.contains(side) && link[side].is_object() ? link[side] : nlohmann::json::object();
    std::string name;
    if (auto path = linkEndPath(end))
        name = std::filesystem::path(*path).filename().string();
    auto page = end.find("page");
    // Only an integer is printed: 3 gives "p.3", while 3.0 or "3" gives "p.?".
    std::string pageText = page != end.end() && page->is_number_integer()
                               ? std::to_string(page->get<long long>())
                               : "?";
    auto text = end.find("text");
    std::string passage = text != end.end() && text->is_string()
                              ? platform::text::trimAsciiWhitespace(text->get<std::string>())
                              : "";
    return "**" + name + ", p." + pageText + "** \u201C" + passage + "\u201D\n";
}

} // namespace

platform::FileIO::WriteResult ReviewWC::deleteLink(const std::string &id) {
    return rewrite([&](nlohmann::json &links) {
        nlohmann::json kept = nlohmann::json::array();
        // Links are moved out one by one, which leaves emptied values behind in `links`, so the
        // whole array has to be replaced by `kept` afterwards. If several links share the id, all
        // of them go; the order of the rest stays.
        for (auto &link : links)
            if (!hasId(link, id))
                kept.push_back(std::move(link));
        links = std::move(kept);
    });
}

platform::FileIO::WriteResult ReviewWC::setLinkNote(const std::string &id,
                                                    const std::string &note) {
    return rewrite([&](nlohmann::json &links) {
        // An empty note is stored as an empty text and the member is not removed; the export below
        // treats both alike.
        for (auto &link : links)
            if (hasId(link, id))
                link["note"] = note;
    });
}

std::string ReviewWC::linksExportMarkdown(const std::string &path) {
    nlohmann::json links = linksInvolving(path);
    // Without links the answer is an empty text, not a heading over nothing.
    if (links.empty())
        return {};
    size_t n = links.size();
    std::string md = "\n## Cross-document links\n\n_" + std::to_string(n) + " connection" +
                     (n == 1 ? "" : "s") + " · exported by Quillmar_\n\n";
    // Each link becomes one list item: the two spaces before the arrow and the note keep those
    // lines inside it. End "a" comes first, whichever end `path` is.
    for (const auto &link : links) {
        md += "- " + endLine(link, "a");
        md += "  \u27F6 " + endLine(link, "b");
        auto note = link.find("note");
        if (note != link.end() && note->is_string() && !note->get<std::string>().empty())
            md += "  _" + note->get<std::string>() + "_\n";
        md += "\n";
    }
    return md;
}

void ReviewWC::reloadAllLinks() {
    const auto &windows = reviewLifecycleHost().windows;
    if (!windows)
        return;
    // The script tests for the function first, so a page that has not defined it ignores the call.
    // LinkPageCalls::reloadLinks holds the same script text; a renamed page function must change
    // in both.
    for (const auto &wc : windows())
        if (wc && wc->isReader && wc->window() && wc->web)
            wc->web->evaluateJavaScript("if(window.qmrReloadLinks){qmrReloadLinks()}");
}
