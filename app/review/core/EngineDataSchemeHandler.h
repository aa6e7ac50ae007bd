#pragma once
// "xqengine": the engine's pages and the reader's data files, read from the
// folder that holds the reader page (the engine folder's pdf.js folder).
//
//   xqengine://pdfjs/<folder>/<file>   a data file; <folder> is one of
//                                      "cmaps", "standard_fonts", "iccs",
//                                      "wasm" (exactly two path pieces)
//   xqengine://pdfjs/page/<path>       a page of the reader folder and what
//                                      it loads beside it (scripts, styles,
//                                      the pdf.js worker)
//   xqengine://pdfjs/tool/<name>.html  a tool page of the engine folder (the
//                                      folder two levels above the reader
//                                      folder); its scripts and styles come
//                                      from "../page/"
//
// Pages are served here rather than from file addresses so that no web view
// needs read access to files: the reader page's origin is "xqengine://pdfjs",
// which is also the one origin the document schemes answer. Anything outside
// the reader folder (a "..", an escaped "/", a link leading out), a control
// character in the decoded path, another host, or an unreadable file gets the
// 404 "not found" reply.
#include "app/review/core/SchemeReplies.h"
#include "platform/Clock.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfig.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class EngineDataSchemeHandler : public platform::SchemeHandler {
public:
    static constexpr const char* scheme = "xqengine";
    static constexpr const char* base = "xqengine://pdfjs/";
    static constexpr const char* pageBase = "xqengine://pdfjs/page/";
    static constexpr const char* toolBase = "xqengine://pdfjs/tool/";
    // The four data folders.
    static const std::set<std::string>& folders();

    // Registers a new handler for "xqengine" on the configuration and adds the
    // main-frame, document-start script that tells pages the data address.
    static void install(platform::WebViewConfig& config);

    // The folder of the reader page (readerHTMLPath()), normalized.
    static std::filesystem::path readerFolder();

    // The reply to a request for `url` with the files of `folder`. Main
    // thread or any: it only reads files.
    static SchemeReplies::Answer answer(const std::string& url, const std::filesystem::path& folder);

    // The "xqengine" address of a page given as a file address or a path
    // inside `folder`, or of an HTML page directly in the engine folder two
    // levels above it (query and fragment kept); none for anything else.
    static std::optional<std::string> pageAddress(const std::string& fileAddress,
                                                  const std::filesystem::path& folder);
    static std::optional<std::string> pageAddress(const std::string& fileAddress) {
        return pageAddress(fileAddress, readerFolder());
    }

    // "--selftest-engine-scheme": a hidden page at the reader's own origin
    // fetches a character map through "xqengine", also from a worker, and
    // tries three reads that must be refused; prints one line per check.
    // True when all six passed; false also when it could not run.
    static bool selftest();
    // What the self-test needs from the toolkit: a web view that is never
    // shown (none without a display) and a turn of the main loop. Installed
    // at start-up.
    struct SelftestRig {
        std::function<std::shared_ptr<platform::WebView>(const platform::WebViewConfig&)> makeWebView;
        std::function<void(platform::Duration)> runLoopFor;
    };
    static void setSelftestRig(SelftestRig rig);

    // Answers within the call.
    void start(std::shared_ptr<platform::SchemeTask> task) override;
};
