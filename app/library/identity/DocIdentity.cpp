/*
 * Compares what a tab was asked to show with what its window, label and page report, and turns the
 * differences into one of four verdicts. verdict() stops early when there is no document or
 * binding to compare with; otherwise it collects every disagreement as a phrase and ranks a
 * mismatch above a page that is still loading. Paths go through norm() first, so two spellings of
 * one file do not count as a difference. holds() and ask() apply a verdict to an action name, and
 * only a mismatch blocks. Apart from constant tables, nothing is kept between calls.
 */
#include "app/library/identity/DocIdentity.h"

#include "platform/Paths.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

std::string IdentityVerdict::summary() const {
    switch (kind) {
    case Kind::ready:
        return "ready";
    case Kind::loading:
        return "loading (" + why + ")";
    case Kind::unknown:
        return "unknown (" + why + ")";
    case Kind::mismatch: {
        std::string out = "MISMATCH: ";
        for (size_t i = 0; i < reasons.size(); ++i)
            out += (i ? "; " : "") + reasons[i];
        return out;
    }
    }
    // Reached only if kind holds a value outside the enum, since every enumerator returns above.
    return {};
}

// bucket() appends these words to build counter names, so changing one here also changes a counter
// that qmrIdentitySelftestCLI() looks up in Stats.
const char* IdentityVerdict::kindName() const {
    switch (kind) {
    case Kind::ready:
        return "ready";
    case Kind::loading:
        return "loading";
    case Kind::unknown:
        return "unknown";
    case Kind::mismatch:
        return "mismatch";
    }
    return "";
}

namespace DocIdentity {

namespace {

// "." and ".." removed without touching the disk, as a file URL's standardised
// path has them: no trailing slash except for the root.
std::string standardized(const std::string& path) {
    fs::path p(path);
    if (p.is_relative()) {
        std::error_code ec;
        p = fs::absolute(p, ec);
    }
    std::string out = p.lexically_normal().string();
    // lexically_normal() keeps a trailing slash, so "/a/b/." comes out as "/a/b/" and would differ
    // from "/a/b". The size check keeps the root "/" from becoming empty.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

} // namespace

std::string norm(const std::string& path) {
    if (path.empty())
        return {};
    std::string p = standardized(platform::Paths::expandTilde(path));
    char resolved[PATH_MAX];
    // realpath() fails for a path that does not exist; p then keeps its standardised form, so
    // missing files can still be compared by spelling.
    if (::realpath(p.c_str(), resolved))
        p = resolved;
    // Must follow realpath(), which on macOS turns "/tmp/a.pdf" into "/private/tmp/a.pdf"; folding
    // brings both back to "/tmp/a.pdf". The closing slash in each prefix keeps a folder such as
    // "/private/tmpfiles" untouched.
    for (const char* prefix : {"/private/tmp/", "/private/var/", "/private/etc/"}) {
        std::string_view pre(prefix);
        if (p.compare(0, pre.size(), pre) == 0) {
            p.erase(0, std::string_view("/private").size());
            break;
        }
    }
    return p;
}

IdentityVerdict verdict(const std::optional<std::string>& selected,
                        const std::optional<DocBinding>& binding,
                        const std::optional<DocDisplayed>& displayed,
                        const std::optional<std::string>& title,
                        const std::optional<std::string>& drawnLabel,
                        const std::optional<std::string>& represented) {
    if (!selected || selected->empty())
        return IdentityVerdict::unknown("no document");
    if (!binding)
        return IdentityVerdict::unknown("no binding: this reader was loaded outside loadReader");
    const DocBinding& b = *binding;
    std::vector<std::string> reasons;
    // Reasons name files by their last path component.
    using platform::Paths::lastPathComponent;

    // Catches a tab whose document changed without a new load: the binding still names the old
    // file.
    if (norm(*selected) != norm(b.selected))
        reasons.push_back("the window now holds " + lastPathComponent(*selected) +
                          " but its page was loaded for " + lastPathComponent(b.selected));
    // A title decorated after " · " (a signing-run counter, an editing mark) passes.
    auto titleDisagrees = [&](const std::string& shown) {
        // rfind with position 0 is a prefix test. For "A.pdf", the title "A.pdf · signing 2 of 5"
        // passes, while "A.pdf.bak" and "B.pdf · Editing" do not.
        return shown != b.expectedTitle && shown.rfind(b.expectedTitle + " · ", 0) != 0;
    };
    if (title && titleDisagrees(*title))
        reasons.push_back("the window is titled " + *title + " but holds " + b.expectedTitle);
    if (drawnLabel && titleDisagrees(*drawnLabel))
        reasons.push_back("the tab is labeled " + *drawnLabel + " but holds " + b.expectedTitle);
    if (represented && !represented->empty() && norm(*represented) != norm(*selected))
        reasons.push_back("the titlebar file is " + lastPathComponent(*represented) +
                          " but the window holds " + lastPathComponent(*selected));

    if (displayed) {
        const DocDisplayed& d = *displayed;
        // A page that sent no generation carries -1, which is below any binding numbered from 0,
        // so it falls to the loading branch and its paths are not compared.
        if (d.gen >= b.gen) {
            if (d.gen > b.gen)
                reasons.push_back("the page reports load " + std::to_string(d.gen) +
                                  ", newer than the window's " + std::to_string(b.gen));
            // Compared with expectedPdf, not the selected document, because an Office file is
            // shown through a converted PDF at another path.
            if (norm(d.pdf) != norm(b.expectedPdf))
                reasons.push_back("the page shows " + lastPathComponent(d.pdf) +
                                  " but was told to show " + lastPathComponent(b.expectedPdf));
            if (!d.orig.empty() && norm(d.orig) != norm(b.selected))
                reasons.push_back("the page stands for " + lastPathComponent(d.orig) +
                                  " but the window holds " + lastPathComponent(b.selected));
            if (reasons.empty())
                return IdentityVerdict::ready();
        } else if (reasons.empty()) {
            // The page still shows an older load; its paths say nothing about this one.
            return IdentityVerdict::loading("the page is still on load " + std::to_string(d.gen) +
                                            ", the window is on load " + std::to_string(b.gen));
        }
    } else if (reasons.empty()) {
        return IdentityVerdict::loading("the page has not confirmed what it shows yet");
    }
    // Reasons cannot be empty here: each branch above returns ready or loading when none were
    // found.
    return IdentityVerdict::mismatch(std::move(reasons));
}

const std::set<std::string>& consequential() {
    static const std::set<std::string> set = {
        "signsave",      "saveannot",    "autosaveannot", "redact",        "redactsave",
        "redactcurrent", "fillform",     "editimage",     "compress",      "pageop",
        "pagecmd",       "organizeapply", "batesapply",   "exportannots",  "printdoc",
        "printsaved",    "copyfile",     "duplicatefile", "compressfile",  "trashfile",
        "rename",        "readerrename", "move",          "dropboxlink",   "restoreversion",
        "openinword",    "shareonline",  "sharesync",
    };
    // The self-test expects exactly 28 names and requires every background() name among them, so a
    // change to either list must keep both true.
    return set;
}

const std::set<std::string>& background() {
    static const std::set<std::string> set = {"autosaveannot", "sharesync"};
    return set;
}

bool holds(const std::string& action, const IdentityVerdict& verdict,
           const std::set<std::string>& consequentialSet) {
    // Loading and unknown verdicts let the action run, even a consequential one.
    return verdict.isMismatch() && consequentialSet.count(action) > 0;
}

AskDecision ask(bool quiet, bool again, const IdentityVerdict& verdict) {
    AskDecision d;
    d.action = quiet ? "sharesync" : "shareonline";
    d.held = consequential().count(d.action) > 0 && verdict.isMismatch();
    // Needs held from the line above. A second look (again) at a confirmed tab is not counted
    // twice, but one that is now held is counted; "sharesync" is a background action and is not
    // counted even when held.
    d.counted = background().count(d.action) == 0 && (!again || d.held);
    return d;
}

std::string bucket(const IdentityVerdict& verdict) {
    return std::string("identity.action.") + verdict.kindName();
}

std::string heldVerb(const std::string& action) {
    static const std::pair<const char*, const char*> table[] = {
        {"signsave", "signed"},
        {"saveannot", "saved"},
        {"autosaveannot", "saved"},
        {"fillform", "saved"},
        {"editimage", "saved"},
        {"redactsave", "saved"},
        {"printdoc", "printed"},
        {"printsaved", "printed"},
        {"redact", "redacted"},
        {"redactcurrent", "redacted"},
        {"trashfile", "moved to the Trash"},
        {"rename", "renamed"},
        {"readerrename", "renamed"},
        {"move", "moved"},
        {"copyfile", "copied"},
        {"duplicatefile", "copied"},
        {"exportannots", "exported"},
        {"openinword", "exported"},
        {"shareonline", "shared"},
        {"sharesync", "shared"},
    };
    for (const auto& [name, phrase] : table)
        if (action == name)
            return phrase;
    // Consequential actions without a row, such as "compress" or "pageop", get this general word.
    return "changed";
}

} // namespace DocIdentity
