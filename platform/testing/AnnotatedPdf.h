#pragma once
// Adds text lines and annotations to a fixture document, for the tests of
// the note export: markup over known words, sticky notes, free text, shapes,
// and the kinds the export skips (links, widgets, pop-ups).
#include <optional>
#include <string>
#include <vector>

namespace qmtest {

// A line of Helvetica text whose baseline starts at (x, y), user space.
struct FixtureText {
    int onPage = 0;
    double x = 72, y = 600;
    std::string text; // plain ASCII
    double size = 12;
};

struct FixtureAnnot {
    int onPage = 0;
    std::string subtype = "Highlight"; // without "/"
    bool subtypeAsString = false;      // stored as (text) instead of a name
    double x0 = 72, y0 = 590, x1 = 300, y1 = 616;
    std::optional<std::string> contents; // /Contents; UTF-8, stored as UTF-16 when not ASCII
    std::optional<std::string> author;   // /T
    std::vector<double> quadPoints;      // /QuadPoints, when not empty
};

// The span of `text` drawn at size 12 as FixtureText places it: a box from
// a little below the baseline to a little above the letters.
struct TextSpan {
    double x0, y0, x1, y1;
};
TextSpan spanOf(const FixtureText &line);
// The eight /QuadPoints numbers of a box (top edge first, as writers store them).
std::vector<double> quadOf(const TextSpan &span);

// `pdf` (bytes of a PdfFixture) with the lines drawn and the annotations
// appended to their pages' /Annots, in the order given. Throws only on a
// bug in the builder.
std::string withAnnotations(const std::string &pdf, const std::vector<FixtureText> &lines,
                            const std::vector<FixtureAnnot> &annots);

} // namespace qmtest
