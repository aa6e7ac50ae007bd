#pragma once
// The destinations of documents the reader cannot show as they are: Office
// and text documents converted to PDF (with the edit probe beside the
// conversion), delimited tables in the grid view, and Word documents and
// Excel workbooks in the built-in office view. The conversion's completion
// loads the reader; without a PDF it falls back to the office view when no
// converter is installed and the document is one the view shows, else to an
// engine review run of the document.
//
// Main thread only. Completions hold tabs weakly and do nothing once the tab
// is gone; the host and destinations outlive this object.
#include "app/menus/opening/EngineOpenRuns.h"
#include "app/menus/opening/OpenDestinations.h"
#include "app/menus/opening/OpenRoutesHost.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class ConvertedOpening {
public:
    struct Services {
        EngineOpenRuns::Services runs;
        // "light" or "dark" for the pages; default: the reader environment's answer.
        std::function<std::string()> scheme;
        // The office page file; default: the bundle's engine folder.
        std::function<std::string()> officePage;
        // The grid page file; default: gridHTMLPath().
        std::function<std::string()> gridPage;
        // A usage count; default: Stats::record.
        std::function<void(const std::string&)> record;
        // An environment variable; default: the process's.
        std::function<std::optional<std::string>(const std::string&)> env;
        // The editor of a tab and its save, for test launches that ask for
        // them ("QMR_TEST_AUTOEDIT"); without them nothing is done.
        std::function<void(const std::shared_ptr<OpenTab>&)> enterEditor;
        std::function<void(const std::shared_ptr<OpenTab>&)> saveEditor;
    };

    // The reason the office view shows a document after a conversion found
    // no converter.
    static constexpr const char* kNoConverter = "no LibreOffice on this computer";
    // What the grid page is given when the grid run has no answer.
    static constexpr const char* kGridError = "{\"error\":\"This file could not be read.\"}";

    ConvertedOpening(OpenRoutesHost& host, OpenDestinations& destinations, Services services = {});

    // The runs for a committed reader tab (OpenDestinations::editProbe and
    // convertToPDF). The document joins the recent items only when the
    // conversion gives the reader a PDF or the office view shows it.
    void editProbe(std::weak_ptr<OpenTab> tab, const std::string& path);
    void convertToPDF(std::weak_ptr<OpenTab> tab, const std::string& path, std::optional<int64_t> page,
                      const std::optional<std::string>& verb);

    // A delimited table in the grid view of the target tab.
    void openGrid(const std::string& path);

    // The document in the office view of the target tab; false (and no tab
    // taken) when the view does not show its kind or its page is missing.
    bool openOfficeView(const std::string& path, const std::string& why);
    // The office view in `tab`; false when it cannot be shown there.
    bool showOfficeView(OpenTab& tab, const std::string& path, const std::string& why);
    // The office page's address for a document: the page file's link with
    // "file", "name" and "theme"; none for a kind it does not show or a
    // missing page.
    std::optional<std::string> officeViewAddress(const std::string& path) const;

    EngineOpenRuns& runs() { return runs_; }

private:
    void autoEdit(std::weak_ptr<OpenTab> tab, bool hasReasons);

    OpenRoutesHost& host_;
    OpenDestinations& destinations_;
    Services services_;
    EngineOpenRuns runs_;
};
