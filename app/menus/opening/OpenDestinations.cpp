/*
 * Supplies the fallback behaviour for destinations that no subclass has taken over. Most methods
 * ignore the details of the request and end in tellNotSupportedYet(), whose key groups notices by
 * kind of item. The methods that return a Bool for an opening answer false after the notice, so
 * the caller knows nothing was opened. No state is kept between calls, so an override can replace
 * one method without regard to the others, except that convertToPDF() reports through
 * conversionUnavailable().
 */
#include "app/menus/opening/OpenDestinations.h"

#include "app/accounts/QmrSignIn.h"
#include "app/notices/QuillmarNotice.h"
#include "app/support/OpenExts.h"

#include <filesystem>

namespace {

// “name”, the file's own name as the person knows it.
std::string quotedName(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    // Keeps the quotes from being empty for a path that ends in a slash.
    if (name.empty()) name = path;
    return "\u201C" + name + "\u201D";
}

// Begins with a space because it is appended straight after the closing quote of a name.
constexpr const char* kUnchanged = " was not opened. Nothing was changed.";

} // namespace

void OpenDestinations::tellNotSupportedYet(const std::string& title, const std::string& body,
                                           const std::string& key) {
    QuillmarNotice::show(title, body, VKNoticeTone::caution, "open-unsupported-" + key);
}

bool OpenDestinations::handleFinderExtensionURL(const std::string& url) {
    (void)url;
    tellNotSupportedYet("Requests from the file manager are not supported yet",
                        "Nothing was opened or shared. Open the files from the application "
                        "instead.",
                        "finder");
    return false;
}

// The link itself is not examined, so a malformed share link is accepted here and goes on to get
// the notice from openShare().
bool OpenDestinations::isShareLink(const std::string& url, const std::string& host) {
    (void)url;
    return host == "share";
}

bool OpenDestinations::openShare(const std::string& url) {
    (void)url;
    tellNotSupportedYet("Share links are not supported yet",
                        "Open the link in your browser instead. Nothing was downloaded.", "share");
    return false;
}

// Unlike its neighbours this default does real work: a link that the sign-in accepts is finished
// there, and only a refused one leads to the notice.
void OpenDestinations::accountCallback(const std::string& url) {
    // The browser's return from signing in; other account links are not used yet.
    if (QmrSignIn::handleCallback(url)) return;
    tellNotSupportedYet("Account links are not supported yet",
                        "The link was not used. Nothing was changed.", "account");
}

void OpenDestinations::openWebTab(const std::string& path) {
    tellNotSupportedYet("Web pages are not supported yet", quotedName(path) + kUnchanged, "html");
}

// Does nothing and shows nothing; for a document that is also being converted, the notice comes
// from convertToPDF().
void OpenDestinations::editProbe(std::weak_ptr<OpenTab> tab, const std::string& path) {
    (void)tab, (void)path;
}

void OpenDestinations::convertToPDF(std::weak_ptr<OpenTab> tab, const std::string& path,
                                    std::optional<int64_t> page,
                                    const std::optional<std::string>& verb) {
    (void)tab, (void)page, (void)verb;
    // The tab is left as it is, neither loaded nor closed. The call is virtual, so a subclass that
    // overrides conversionUnavailable() alone also changes what happens here.
    conversionUnavailable(path);
}

void OpenDestinations::conversionUnavailable(const std::string& path) {
    tellNotSupportedYet("Office and text documents are not supported yet",
                        quotedName(path) + kUnchanged, "convert");
}

void OpenDestinations::openGrid(const std::string& path) {
    tellNotSupportedYet("Tables are not supported yet", quotedName(path) + kUnchanged, "grid");
}

// This default neither tries openOfficeView() nor records a recent item; it only gives the notice.
void OpenDestinations::openInDefaultApp(const std::string& path) {
    tellNotSupportedYet("Spreadsheets are not supported yet", quotedName(path) + kUnchanged,
                        "spreadsheet");
}

void OpenDestinations::openDocumentSet(const std::vector<std::string>& paths) {
    // Gives the count instead of names, so three paths read "The 3 documents were not opened."
    tellNotSupportedYet("Opening several documents at once is not supported yet",
                        "The " + std::to_string(paths.size()) +
                            " documents were not opened. Open them one at a time instead.",
                        "set");
}

void OpenDestinations::openReviewDirect(const std::vector<std::string>& paths,
                                        const std::optional<std::string>& mode) {
    (void)mode;
    bool anyFolder = false;
    // Once a folder has been found, the remaining paths are no longer looked up on disk.
    for (const auto& p : paths) anyFolder = anyFolder || OpenExts::isDirectory(p);
    // Folders are tested first, so a list mixing a folder with files gets the folder message. The
    // name is shown only when that folder is the single path.
    if (anyFolder) {
        tellNotSupportedYet("Folder reviews are not supported yet",
                            paths.size() == 1 ? quotedName(paths[0]) + kUnchanged
                                              : std::string("Nothing was opened or changed."),
                            "review");
    } else if (paths.size() == 1) {
        tellNotSupportedYet("This file type is not supported yet", quotedName(paths[0]) + kUnchanged,
                            "review");
    } else {
        // Reached with two or more paths and no folder; an empty list would also end here, which
        // is why paths[0] is not used.
        tellNotSupportedYet("Reviews of several files are not supported yet",
                            "Nothing was opened or changed.", "review");
    }
}
