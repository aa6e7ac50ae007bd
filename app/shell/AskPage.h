#pragma once
// The ask page: questions about one document or a whole folder, answered by
// the local model through "qeliz://ai". A process-wide text carried by the
// application, filled in by its opener, written as a hidden page of the
// working folder and loaded like every generated page (no file access, a
// Content-Security-Policy that allows only its own inline script and styles).
//
// The page calls qmReply(id, record) and qmStatus(record) are answered by
// the native side; the page follows the desktop's light or dark preference.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// The template, with the placeholders __DOC__, __NAME__, __ISFOLDER__,
// __FILES__, __COUNT__ and __AUTOQ__ where script values go, and the brand's
// name and domain already in it.
std::string askHTMLTemplate();

struct AskPageFill {
    std::string doc;  // the document or folder asked
    std::string name; // its display name
    bool isFolder = false;
    struct File {
        std::string name; // inside the folder
        std::string type; // a short type label ("PDF", "DOCX", …)
    };
    std::vector<File> files;
    long long count = 0; // readable documents in the folder
    std::optional<std::string> autoQuestion;
};

// The fill for a document or folder: for a folder, its files (not folders)
// not starting with "." whose extension is one the Ask page reads (pdf, doc, docx, txt, md,
// rtf, pages, key, ppt, pptx, xls, xlsx, csv, html, htm; any letter case),
// sorted without regard to letter case (equal names keep their listing order),
// all counted and the first 300 listed. An unreadable folder lists nothing.
// An empty question asks nothing at once.
AskPageFill askFill(const std::string& path, const std::string& question);

// The template with every placeholder replaced by its value written by the
// one script-value encoder, so no name or question can end the page's script.
std::string askPage(const AskPageFill& fill);
