#include "app/review/core/VerbPathScopes.h"

namespace VerbPathScopes {

namespace {

using F = Form;
using S = Scope;

std::vector<Row> build() {
    // Verbs without arguments here take no path from the page: they act on
    // the window's own sources, open a chooser, or carry only names of
    // settings, ids, page numbers and texts.
    return {
        // Review runs and the welcome page.
        {"review", {}}, // "folders" and "types" are choices of the engine's survey, not paths
        {"cancel", {}},
        {"retry", {}},
        {"adjust", {}},
        {"open", {}},
        {"addfolder", {}},
        {"rank", {}},
        {"compare", {}},
        {"drafttimeline", {}},
        {"timelinego", {{"paths", F::list, S::document}}},
        {"signrun", {{"paths", F::list, S::document}}},
        {"signrunnext", {}},
        {"signrunprev", {}},
        {"comparethis", {}},
        {"comparepick", {}},
        {"comparego", {{"a", F::value, S::chosen}, {"b", F::value, S::chosen}}},
        {"browse", {}},
        {"versions", {}},
        {"sort", {}},
        {"cull", {}},
        {"read", {}},
        {"ask", {{"path", F::path, S::besideDocument}}},
        {"home", {}},
        {"ai", {{"doc", F::value, S::besideDocument}}},
        {"share", {{"path", F::path, S::document}}},

        // History, library and welcome pages.
        {"openrecent", {{"path", F::path, S::history}}},
        {"histopen", {{"path", F::path, S::history}}},
        {"histreveal", {{"path", F::path, S::history}}},
        {"reveal", {{"path", F::path, S::shown}}},
        {"histforget", {{"path", F::path, S::history}}},
        {"histfav", {{"path", F::path, S::history}}},
        {"histpin", {{"path", F::path, S::history}}},
        {"histclose", {}},
        {"histbrowse", {}},
        {"histcovers", {{"p", F::lines, S::history}}},
        {"histpinclear", {}},
        {"histlib", {{"p", F::lines, S::history}}},
        {"openroot", {{"path", F::path, S::history}}},
        {"pin", {{"path", F::path, S::history}}},
        {"unpin", {{"path", F::path, S::history}}},
        {"prefs", {}},
        {"appearance", {}},
        {"keepwindows", {}},
        {"recache", {}},
        {"reader", {{"path", F::path, S::shown}}},

        // Search, reading and the assistant.
        {"search", {{"open", F::value, S::documentFolder}}},
        {"xcompare", {{"a", F::value, S::documentFolder}, {"b", F::value, S::documentFolder}}},
        {"xexplain", {}},
        {"ocr", {{"paths", F::list, S::documentFolder}, {"path", F::path, S::documentFolder}}},
        {"toolop", {{"paths", F::list, S::document}, {"path", F::path, S::document}}},
        {"readersearch", {{"path", F::path, S::document}}},
        {"readerocr", {{"path", F::path, S::document}}},
        {"readerocrlayer", {{"path", F::path, S::document}}},
        {"verifytext", {}},
        {"outline", {}},
        {"aitoc", {}},
        {"signstops", {}},
        {"scaninfo", {}},
        {"saocr", {}},
        {"openurl", {{"url", F::value, S::webAddress}}},
        {"formlink", {{"url", F::value, S::webAddress}}},
        {"printsaved", {}},
        {"speak", {}},
        {"speakpause", {}},
        {"speakresume", {}},
        {"speakstop", {}},
        {"keepawake", {}},
        {"rmdiag", {}},

        // Page tools, organize, Bates, redaction, print, forms.
        {"pagecmd", {{"path", F::path, S::document}}},
        {"pageop", {{"path", F::path, S::document}}},
        // The reader's "Organize this folder" names its document's folder; a "dir"
        // that names nothing makes the chooser ask.
        {"organize", {{"dir", F::value, S::documentFolder, false, true}}},
        {"organizeready", {{"folder", F::value, S::shown}}},
        {"organizeplan", {{"folder", F::value, S::shown}}},
        {"organizeapply", {{"folder", F::value, S::shownOrIgnored}}},
        {"organizeundo", {{"manifest", F::value, S::organizerRecord}}},
        {"bates", {{"path", F::path, S::shown}}},
        {"batesready", {{"folder", F::value, S::shown}}},
        {"batesapply", {}}, // the window's own folder is stamped, whatever the page names
        {"redact", {}},
        {"redactsave", {}}, // "name" is the save chooser's suggestion
        {"pickvisualcompare", {}},
        {"visualdiff", {{"a", F::value, S::shown}, {"b", F::value, S::shown}}},
        {"printpaths", {{"paths", F::list, S::document}}},
        {"printdoc", {}},
        {"exportannots", {}},
        {"forminfo", {}},
        {"fillform", {{"path", F::path, S::document}}},

        // Editing, document sets, versions, views.
        {"editmode", {}},
        {"multidoc", {}},
        {"openseparately", {{"paths", F::list, S::document}}},
        {"editstate", {}},
        {"signreplayready", {}},
        {"viewready", {}},
        {"restoreversion", {{"snap", F::value, S::documentVersion}}},
        {"openinword", {}},
        {"gridready", {}},
        {"officeready", {}},
        {"timelineready", {}},
        {"timelinereorder", {}},
        {"fda", {}},
        {"finderext", {}},

        // File actions and photo sort.
        {"opendefault", {{"path", F::path, S::shown}}},
        {"openmenu", {{"path", F::path, S::shown}}},
        {"openanother", {}},
        {"copyfile", {{"path", F::path, S::readerDocument}}},
        {"culvaneapply", {{"dir", F::value, S::shown, true}}},
        {"culvanecollect",
         {{"dir", F::value, S::shown, true},
          {"dest", F::value, S::shown},
          {"album", F::value, S::plainName}}},
        {"culvanebake", {}},
        {"culvanemode", {}},
        {"pages", {{"path", F::path, S::document}}},
        {"move", {{"dest", F::value, S::shown}, {"paths", F::list, S::item}}},
        {"movepick", {{"paths", F::list, S::item}}}, // the destination is the person's chooser
        {"newfolder",
         {{"parent", F::value, S::shown, true},
          {"name", F::value, S::plainName},
          {"paths", F::list, S::item}}},
        {"trash", {{"paths", F::list, S::item}}},
        {"rename", {{"path", F::path, S::item}, {"name", F::value, S::plainName}}},
        {"readerrename", {{"path", F::path, S::readerDocument}, {"name", F::value, S::plainName}}},
        {"duplicatefile", {{"path", F::path, S::readerDocument}}},
        {"getinfo", {{"path", F::path, S::readerDocument}}},
        {"compressfile", {{"path", F::path, S::readerDocument}}},
        {"trashfile", {{"path", F::path, S::readerDocument}}},
        {"dropboxlink", {{"path", F::path, S::document}}},
        {"dropboxhistory", {{"path", F::path, S::document}}},
        {"resettoolbar", {}},
        {"saveannot", {}}, // "name" and "saved" are the save chooser's suggestion and wording

        // Signatures, saved copies, links and services not built yet.
        {"sigvaultload", {}},
        {"sigvaultsave", {}},
        {"sigsignersload", {}},
        {"sigsignerssave", {}},
        {"signsave", {}}, // "name" and "suggest" are the save chooser's suggestion
        {"signimport", {}},
        {"editimage", {}},
        {"redactcurrent", {}},
        {"compress", {}},
        {"defaultpdf", {}},
        {"setdefaultpdf", {}},
        {"setdefaultall", {}},
        {"setdefaultgroup", {}},
        {"defaultpdfdismiss", {}},
        {"defaultsnooze", {}},
        {"defaultnever", {}},
        {"defaultneverundo", {}},
        {"autosaveannot", {}},
        {"closenow", {}},
        {"linkstart", {}},
        {"linkfinish", {}},
        {"linkcancel", {}},
        {"links", {}},
        {"linkjump", {}},
        {"linkopenpair", {}}, // "id" names a stored link; its ends come from the store
        {"linkdelete", {}},
        {"linknote", {}},
        {"setview", {}},
        {"pairsheet", {}},
        {"paircode", {}},
    };
}

} // namespace

const std::vector<Row> &table() {
    static const std::vector<Row> rows = build();
    return rows;
}

const Row *find(std::string_view verb) {
    for (const Row &row : table())
        if (row.verb == verb)
            return &row;
    return nullptr;
}

} // namespace VerbPathScopes
