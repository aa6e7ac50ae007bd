/*
 * Maps verb names to index entries, and each entry to at most one handler, kept under the entry's
 * first name. install(), isInstalled() and dispatch() all go through find(), which turns an alias
 * into its entry, so a handler installed for "reveal" also serves "openrecent"-style rows by their
 * shared key, here "histreveal". The index, handler map and observer are function-local statics
 * built on first use, without locking around changes. A verb dispatched before its handler is
 * installed goes to the caller's fallback. The query readers at the end keep no state.
 */
#include "app/review/core/ReviewVerbs.h"

#include "app/support/GeneratedPages.h"

#include <nlohmann/json.hpp>

#include <map>

namespace ReviewVerbs {

const char* const kNotAvailableYet = "This command is not available yet. Nothing was changed.";

const std::vector<LaterVerb>& notAvailableVerbs() {
    // Every verb has its handler; a verb whose owner is not built yet would
    // wait here with the owner's name.
    static const std::vector<LaterVerb> verbs;
    return verbs;
}

namespace {

// Row order matters because find() returns the first match: a name repeated in a later row would
// not be reached. The first name of a row is also the key its handler is stored under.
std::vector<Entry> buildIndex() {
    // Each group's verbs in chain order; entries of more than one name share
    // one handler.
    const std::pair<int, std::vector<std::vector<std::string>>> groups[] = {
        {202,
         {{"review"}, {"cancel"}, {"retry"}, {"adjust"}, {"open"}, {"addfolder"}, {"rank"},
          {"compare"}, {"drafttimeline"}, {"timelinego"}, {"signrun"}, {"signrunnext"},
          {"signrunprev"}, {"comparethis"}, {"comparepick"}, {"comparego"}, {"browse"},
          {"versions"}, {"sort", "cull"}, {"read"}, {"ask"}, {"home"}, {"ai"}, {"share"}}},
        {203,
         {{"openrecent", "histopen"}, {"histreveal", "reveal"}, {"histforget"}, {"histfav"},
          {"histpin"}, {"histclose"}, {"histbrowse"}, {"histcovers"}, {"histpinclear"},
          {"histlib"}, {"openroot"}, {"pin"}, {"unpin"}, {"prefs"}, {"appearance"}, {"keepwindows"},
          {"recache"}, {"reader"}}},
        {204,
         {{"search"}, {"xcompare"}, {"xexplain"}, {"ocr"}, {"toolop"}, {"readersearch"},
          {"readerocr"}, {"readerocrlayer"}, {"verifytext"}, {"outline"}, {"aitoc"},
          {"signstops"}, {"scaninfo"}, {"saocr"}, {"openurl"}, {"formlink"}, {"printsaved"},
          {"speak"}, {"speakpause"}, {"speakresume"}, {"speakstop"}, {"keepawake"}, {"rmdiag"}}},
        {205,
         {{"pagecmd"}, {"pageop"}, {"organize"}, {"organizeready"}, {"organizeplan"},
          {"organizeapply"}, {"organizeundo"}, {"bates"}, {"batesready"}, {"batesapply"},
          {"redact"}, {"redactsave"}, {"pickvisualcompare"}, {"visualdiff"}, {"printpaths"},
          {"printdoc"}, {"exportannots"}, {"forminfo"}, {"fillform"}}},
        {206,
         {{"editmode"}, {"multidoc"}, {"openseparately"}, {"editstate"}, {"signreplayready"},
          {"viewready"}, {"restoreversion"}, {"openinword"}, {"gridready"}, {"officeready"},
          {"timelineready"}, {"timelinereorder"}, {"fda"}, {"finderext"}}},
        {207,
         {{"opendefault"}, {"openmenu"}, {"openanother"}, {"copyfile"}, {"culvaneapply"},
          {"culvanecollect"}, {"culvanebake"}, {"culvanemode"}, {"pages"}, {"move"},
          {"movepick"}, {"newfolder"}, {"trash"}, {"rename"}, {"readerrename"},
          {"duplicatefile"}, {"getinfo"}, {"compressfile"}, {"trashfile"}, {"dropboxlink"},
          {"dropboxhistory"}, {"resettoolbar"}, {"saveannot"}}},
        {208,
         {{"sigvaultload"}, {"sigvaultsave"}, {"sigsignersload"}, {"sigsignerssave"},
          {"signsave"}, {"signimport"}, {"editimage"}, {"redactcurrent"}, {"compress"},
          {"defaultpdf"}, {"setdefaultpdf", "setdefaultall"}, {"setdefaultgroup"},
          {"defaultpdfdismiss", "defaultsnooze"}, {"defaultnever"}, {"defaultneverundo"},
          {"autosaveannot"}, {"closenow"}, {"linkstart"}, {"linkfinish"}, {"linkcancel"},
          {"links"}, {"linkjump"}, {"linkopenpair"}, {"linkdelete"}, {"linknote"}, {"setview"},
          {"pairsheet"}, {"paircode"}}},
    };
    std::vector<Entry> out;
    // Flattens the groups row by row: {"sort", "cull"} under 202 becomes one Entry with both names
    // and group 202.
    for (const auto& [group, entries] : groups)
        for (const auto& names : entries)
            out.push_back({names, group});
    return out;
}

// Empty until setDispatchObserver() fills it; dispatch() tests it first, since calling an empty
// std::function throws.
ReviewVerbHandler& observer() {
    static ReviewVerbHandler watch;
    return watch;
}

// Handlers by the entry's first name.
std::map<std::string, ReviewVerbHandler>& handlers() {
    static std::map<std::string, ReviewVerbHandler> map;
    return map;
}

} // namespace

const std::vector<Entry>& index() {
    static const std::vector<Entry> entries = buildIndex();
    return entries;
}

// The pointer leads into the static index, which does not change once built, so callers may keep
// it.
const Entry* find(std::string_view verb) {
    for (const Entry& e : index())
        for (const auto& name : e.names)
            if (name == verb)
                return &e;
    return nullptr;
}

bool install(const std::string& verb, ReviewVerbHandler handler) {
    const Entry* e = find(verb);
    if (!e)
        return false;
    // install("cull", h) writes the "sort" slot. An empty handler is stored too, but isInstalled()
    // and dispatch() treat it as absent.
    handlers()[e->names.front()] = std::move(handler);
    return true;
}

bool isInstalled(std::string_view verb) {
    const Entry* e = find(verb);
    if (!e)
        return false;
    auto it = handlers().find(e->names.front());
    return it != handlers().end() && it->second;
}

void resetForTests() {
    handlers().clear();
    observer() = nullptr;
}

bool dispatch(const ReviewCommand& command, const ReviewVerbHandler& notInstalled) {
    const Entry* e = find(command.verb);
    if (!e)
        return false;
    auto it = handlers().find(e->names.front());
    if (it != handlers().end() && it->second)
        it->second(command);
    else if (notInstalled)
        notInstalled(command);
    // Runs after the handler or fallback has returned, so an observer sees the command's
    // synchronous effects.
    if (observer())
        observer()(command);
    return true;
}

void setDispatchObserver(ReviewVerbHandler watch) { observer() = std::move(watch); }

} // namespace ReviewVerbs

// The test is for presence, not content: an empty "path" value is returned as it is and "p" is not
// read.
std::optional<std::string> qpath(std::string_view url) {
    if (auto path = urlQuery(url, "path"))
        return path;
    return urlQuery(url, "p");
}

std::vector<std::string> qpaths(std::string_view url) {
    auto text = urlQuery(url, "paths");
    if (!text)
        return {};
    // With exceptions turned off, malformed text gives a discarded value, which is not an array,
    // so the check below rejects it too.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_array())
        return {};
    std::vector<std::string> out;
    for (const auto& item : parsed) {
        // One wrong item drops the whole list: ["/a", 3] gives an empty list, not just "/a".
        if (!item.is_string())
            return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}
