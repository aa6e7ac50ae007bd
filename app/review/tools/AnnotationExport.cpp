// The reading notes of a PDF as items and Markdown: marked text with its
// comment, sticky notes, free text and any other annotation that carries a
// comment, page by page, top of the page first.
#include "app/review/core/ReviewWC.h"
#include "platform/text/Utf8.h"

#include <algorithm>

namespace {

using platform::pdf::Annotation;
using platform::pdf::Rect;

// The rectangles of the quadrilaterals, eight numbers each; a group cut
// short at the end is left out.
std::vector<Rect> quadRects(const std::vector<double> &q) {
    std::vector<Rect> out;
    // With 20 numbers, i takes 0 and 8; at 16 the test 24 <= 20 fails and the last four are
    // dropped.
    for (size_t i = 0; i + 8 <= q.size(); i += 8) {
        // The smallest and largest coordinates give the box whatever order the corners are listed
        // in.
        const double xs[] = {q[i], q[i + 2], q[i + 4], q[i + 6]};
        const double ys[] = {q[i + 1], q[i + 3], q[i + 5], q[i + 7]};
        out.push_back(Rect{*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
                           *std::max_element(xs, xs + 4), *std::max_element(ys, ys + 4)});
    }
    return out;
}

std::string plural(size_t n, const char *word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

} // namespace

// Reads the text under each quadrilateral, so a mark over several lines takes only the words it
// covers. The annotation's own rectangle, which may take in more, serves only when no
// quadrilateral gives text.
std::string ReviewWC::annoMarkupText(const Annotation &annotation,
                                     const platform::pdf::PageText &page) {
    std::vector<std::string> pieces;
    for (const Rect &r : quadRects(annotation.quadPoints))
        if (std::string piece = page.inRect(r); !piece.empty())
            pieces.push_back(std::move(piece));
    if (pieces.empty())
        pieces.push_back(page.inRect(annotation.rect));

    std::string joined;
    for (const auto &piece : pieces) {
        if (!joined.empty())
            joined += ' ';
        joined += piece;
    }
    // Line breaks would end the Markdown quotation that the text goes into.
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    return platform::text::trimAsciiWhitespace(joined);
}

std::pair<std::vector<ReviewWC::QMRAnno>, std::string>
ReviewWC::runAnnotationExport(const platform::pdf::PdfDocument &doc, const std::string &title) {
    std::vector<QMRAnno> items;
    auto pages = platform::pdf::annotationsByPage(doc);
    for (size_t index = 0; index < pages.size(); ++index) {
        // A copy, so it can be sorted. PDF heights grow upwards, so the largest y1 is the top of
        // the page; the stable sort keeps annotations of equal height in document order.
        auto annots = pages[index];
        std::stable_sort(
            annots.begin(), annots.end(),
            [](const Annotation &a, const Annotation &b) { return a.rect.y1 > b.rect.y1; });
        std::optional<platform::pdf::PageText> text; // read once, when a markup needs it
        const int n = static_cast<int>(index) + 1;
        for (const Annotation &a : annots) {
            std::string kind = a.subtype.empty() ? "Annotation" : a.subtype;
            // A subtype may arrive as a PDF name with its slash, and the comparisons below expect
            // "Highlight", not "/Highlight".
            std::erase(kind, '/');
            // These are left out even when they carry contents.
            if (kind == "Popup" || kind == "Link" || kind == "Widget")
                continue;
            if (kind == "Highlight" || kind == "Underline" || kind == "StrikeOut") {
                if (!text)
                    text = platform::pdf::PageText::read(doc, static_cast<int>(index));
                std::string covered = annoMarkupText(a, *text);
                if (!covered.empty())
                    items.push_back({n, kind, covered, a.contents, a.author});
                continue;
            }
            // Trimmed before the test, so a comment of spaces alone counts as none.
            std::string note = platform::text::trimAsciiWhitespace(a.contents);
            if (note.empty())
                continue;
            bool sticky = kind == "FreeText" || kind == "Text" || kind == "Note";
            items.push_back({n, sticky ? "Note" : kind, "", note, a.author});
        }
    }

    std::string md = "# Annotations: " + title + "\n\n_" + plural(items.size(), "annotation") +
                     " · exported by Quillmar_\n";
    // Pages count from 1, so 0 makes the first item open a heading. Pages without items get none.
    int lastPage = 0;
    for (const QMRAnno &item : items) {
        if (item.page != lastPage)
            md += "\n## Page " + std::to_string(item.page) + "\n\n";
        lastPage = item.page;
        std::string by = item.author.empty() ? "" : " (" + item.author + ")";
        // Marked text decides the form: a quotation with its kind below, or a single note line.
        // The comment joins the quotation after an empty ">" line, which makes it a paragraph of
        // its own.
        if (!item.text.empty()) {
            md += "> " + item.text + "\n";
            if (!item.note.empty())
                md += ">\n> " + item.note + "\n";
            md += "\n_" + item.kind + by + "_\n\n";
        } else {
            md += "**Note" + by + ":** " + item.note + "\n\n";
        }
    }
    return {std::move(items), std::move(md)};
}
