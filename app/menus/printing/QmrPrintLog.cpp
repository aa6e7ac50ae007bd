/*
 * Turns a print operation's settings into single log lines. The layout text is the shared core:
 * the opened and closed lines put their own beginning in front of it, and two thin functions write
 * the results to the reader log. Page 1's position is computed afresh by the placement code from
 * the paper and printable area in the settings, not read back from the printer.
 */
#include "app/menus/printing/QmrPrintLog.h"

#include "app/support/ReaderLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace QmrPrintLog {
namespace {

// One decimal for every measure, so 595 reads "595.0".
std::string n(double v) {
    return fmt::format("{:.1f}", v);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Searches from the start again after each cut, so a match formed by joining the two ends goes as
// well. The text to remove must not be empty: it would be found at 0 forever without shortening
// the string.
void removeAll(std::string &s, const std::string &what) {
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what))
        s.erase(at, what.size());
}

// Matches a word anywhere in the key, ignoring case: "n-copies" qualifies through "copies",
// "number-up-layout" through "number-up". The words must stay in lower case because only the key
// is lowered.
bool qualifies(const std::string &key) {
    static const char *const words[] = {"scal",         "fit",         "border",
                                        "nup",          "number-up",   "layout",
                                        "papermapping", "pagetopaper", "copies"};
    const std::string k = lower(key);
    return std::any_of(std::begin(words), std::end(words),
                       [&](const char *w) { return k.find(w) != std::string::npos; });
}

} // namespace

std::string layout(const PrintInfo &info, const platform::pdf::PdfDocument *doc) {
    std::vector<std::string> parts;
    parts.push_back("printer " + info.printer);
    parts.push_back("paper " + info.paperName.value_or("?") + " " + n(info.paper.width) + "x" +
                    n(info.paper.height));
    const auto &b = info.imageable;
    parts.push_back("printable x" + n(b.minX()) + " y" + n(b.minY()) + " " + n(b.width) + "x" +
                    n(b.height));
    parts.push_back(std::string("orientation ") + (info.landscape ? "landscape" : "portrait"));
    if (doc && doc->pageCount() > 0) {
        // A first page without a crop box leaves out the page part, and the rest of the line is
        // still built.
        if (auto crop = doc->box(0)) {
            auto p =
                QmrPDFPrintView::placement(*crop, doc->rotation(0), info.paper, info.imageable);
            parts.push_back("page 1 at " + n(p.scale * 100) + "%" + (p.turn ? " turned" : "") +
                            ", x" + n(p.rect.minX()) + " y" + n(p.rect.minY()) + " " +
                            n(p.rect.width) + "x" + n(p.rect.height));
        }
    }
    std::vector<std::string> entries;
    for (const auto &[key, value] : info.settings) {
        if (!qualifies(key))
            continue;
        // The prefix is cut only from the name shown; the key was already tested in full.
        std::string shown = key;
        removeAll(shown, "com_apple_print_");
        removeAll(shown, "com.apple.print.");
        entries.push_back(shown + "=" + value);
    }
    if (!entries.empty()) {
        // Settings arrive in any order, so sorting makes equal settings give equal lines. Whole
        // "key=value" texts are compared by byte: capitals come before small letters, and
        // "number-up-layout=lrtb" before "number-up=2", as '-' precedes '='.
        std::sort(entries.begin(), entries.end());
        std::string panel = "panel ";
        for (size_t i = 0; i < entries.size(); ++i)
            panel += (i ? ", " : "") + entries[i];
        parts.push_back(panel);
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? "; " : "") + parts[i];
    return out;
}

std::string openedLine(const PrintInfo &info, const platform::pdf::PdfDocument &doc) {
    long long w = 0, h = 0;
    if (doc.pageCount() > 0) {
        if (auto crop = doc.box(0)) {
            // Fractions of a point are dropped, and the size is the crop box before rotation.
            // Without a page or a crop box it stays 0x0.
            w = static_cast<long long>(crop->width());
            h = static_cast<long long>(crop->height());
        }
    }
    return "print: panel opened for " + std::to_string(doc.pageCount()) + " page(s), first page " +
           std::to_string(w) + "x" + std::to_string(h) + "; " + layout(info, &doc);
}

std::string closedLine(const PrintInfo &info, const platform::pdf::PdfDocument *doc, bool success) {
    return std::string("print: panel closed, ") + (success ? "sent to print" : "canceled") + "; " +
           layout(info, doc);
}

void opened(const PrintInfo &info, const platform::pdf::PdfDocument &doc) {
    qmrReaderLog(openedLine(info, doc));
}

void printOperationDidRun(const PrintInfo &info, const platform::pdf::PdfDocument *doc,
                          bool success) {
    qmrReaderLog(closedLine(info, doc, success));
}

} // namespace QmrPrintLog
