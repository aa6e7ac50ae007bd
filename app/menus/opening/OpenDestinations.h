#pragma once
// The surfaces the opening routes hand a file or link to when it is not a
// PDF for the reader: one method per destination. Each is filled by the part
// of the application that owns the destination, by overriding the method in
// a subclass; until then the default tells the person, in a notice, that the
// kind of item is not supported yet, and opens nothing.
//
// | method                           | destination                                 |
// |----------------------------------|---------------------------------------------|
// | handleFinderExtensionURL         | the file-manager hand-off's request link     |
// | isShareLink, openShare           | incoming share links                         |
// | accountCallback                  | sign-in return and the other account links   |
// | openWebTab                       | HTML files in a web tab                      |
// | convertsToPDF, conversionUnavailable, editProbe, convertToPDF |             |
// |                                  | Office and text documents for the reader     |
// | openGrid                         | delimited tables in the grid view            |
// | openInDefaultApp                 | spreadsheets in their own application        |
// | openDocumentSet                  | several reader documents opened at once      |
// | openReviewDirect                 | engine review runs of folders and other files |
// | recordRecent                     | the recent items (the default records none)  |
//
// Main thread only. Methods that answer a Bool answer whether something
// handed in from outside was opened (the delegate's `didOpen`).
#include "app/menus/opening/OpenTab.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class OpenDestinations {
public:
    virtual ~OpenDestinations() = default;

    // A "qeliz://finder" request link.
    virtual bool handleFinderExtensionURL(const std::string& url);

    // Whether a "quillmar" link is a valid share link (`QmrShareOpen.request`);
    // one that is not, but has the host "share", is refused by the route. The
    // default takes every link with the host "share", so that its notice, not
    // a refusal, answers a share link while share links cannot be opened.
    virtual bool isShareLink(const std::string& url, const std::string& host);
    virtual bool openShare(const std::string& url);

    // A "quillmar" link that is not a share link (`QmrAccount.handleCallback`).
    virtual void accountCallback(const std::string& url);

    // An HTML file, in a web tab of its own.
    virtual void openWebTab(const std::string& path);

    // Whether reader documents other than PDF can be converted. When false the
    // route calls conversionUnavailable() instead and opens no tab for them.
    virtual bool convertsToPDF() const { return false; }
    virtual void conversionUnavailable(const std::string& path);
    // Started on a committed reader tab (which shows its loading page) for a
    // reader document other than PDF; both hold the tab weakly and load the
    // reader (or fall back) when done.
    virtual void editProbe(std::weak_ptr<OpenTab> tab, const std::string& path);
    virtual void convertToPDF(std::weak_ptr<OpenTab> tab, const std::string& path,
                              std::optional<int64_t> page, const std::optional<std::string>& verb);

    // A delimited table (csv, tsv, tab).
    virtual void openGrid(const std::string& path);
    // A spreadsheet of the hand-off set.
    virtual void openInDefaultApp(const std::string& path);
    // A workbook in the built-in office view, read-only, with the reason it
    // is shown there. False when it cannot be (not an office-view type, no
    // page); the default shows nothing.
    virtual bool openOfficeView(const std::string& path, const std::string& why) {
        (void)path;
        (void)why;
        return false;
    }
    // Two or more reader documents, none a folder: one set window or a reader
    // tab each, as the multi-document setting says.
    virtual void openDocumentSet(const std::vector<std::string>& paths);
    // An engine review run of the paths (folders, files of other types, mixed
    // lists) in the given mode.
    virtual void openReviewDirect(const std::vector<std::string>& paths,
                                  const std::optional<std::string>& mode);
    // Records opened paths as recent items; the default records nothing.
    virtual void recordRecent(const std::vector<std::string>& paths) { (void)paths; }

    // The notice of a default: the title and body given, tone caution, and the
    // id "open-unsupported-" + `key`, so a newer notice of the same kind
    // replaces the older one. Safe from any thread.
    static void tellNotSupportedYet(const std::string& title, const std::string& body,
                                    const std::string& key);
};
