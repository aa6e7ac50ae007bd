#pragma once
// Writes small PDF documents for tests, so that tests generate their fixtures
// instead of carrying binary files: pages of given sizes and rotations, each
// with a marker text that can be read back, pictures, links, an outline,
// AcroForm text fields, password protection and chosen damage.
#include "platform/pdfdoc/PdfDocument.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qmtest {

// The marker text the builder writes on page `index` (0-based) unless told
// otherwise: "QMPAGE-<index>".
std::string pageMarker(int index);

struct FixturePage {
    double width = 612;
    double height = 792;
    int rotate = 0;
    // Drawn near the top left corner; empty for a page without text.
    std::string marker;
    bool useDefaultMarker = true; // "QMPAGE-<index>" when marker is empty
    // A filled picture (an image object) covering the middle of the page.
    bool picture = false;
    // A 512 x 512 picture of random pixels over the whole page (hard to compress).
    bool noise = false;
    // A black bar across the page (a drawn path, no text).
    bool bar = false;
    struct Box {
        double x0, y0, x1, y1;
    };
    std::optional<Box> cropBox;
    // More lines of text (Helvetica; UTF-8 within Latin-1, so "é" and "ß"
    // work), each with its baseline's start, its size in points and its
    // colour (red, green, blue from 0 to 1; black unless told).
    struct Text {
        double x, y, size;
        std::string text;
        std::array<double, 3> rgb{0, 0, 0};
    };
    std::vector<Text> texts;
};

// Where a link or an outline entry leads.
struct FixtureTarget {
    int page = -1;        // 0-based page of this document; -1 for none
    bool goToAction = false; // a /GoTo action instead of a /Dest
    std::string uri;      // a web link when set
    std::string named;    // a named destination (registered for `page`) when set
    bool orphanPage = false; // a page object that is not in the page tree
    double left = 0, top = 0; // XYZ view
};

// A target at a page of the document (or at nothing for -1), as a /Dest or,
// with goTo, as a go-to action.
FixtureTarget toPage(int page, bool goTo = false);
FixtureTarget toUri(std::string uri);

struct FixtureLink {
    int onPage = 0;
    double x0 = 72, y0 = 72, x1 = 200, y1 = 100;
    FixtureTarget target;
};

struct FixtureOutline {
    std::string title;
    FixtureTarget target;
    bool open = true;
    std::vector<FixtureOutline> children;
};

struct FixtureField {
    int onPage = 0;
    std::string name;
    std::string value;
    double x0 = 72, y0 = 600, x1 = 300, y1 = 624;
};

enum class FixtureDamage {
    None,
    BadXref,   // cross-reference offsets point nowhere; repairable
    Truncated, // the second half of the file is gone
    Garbage,   // no PDF at all behind a PDF header
};

class PdfFixture {
public:
    // `count` pages of the given size with default markers.
    static PdfFixture pages(int count, double width = 612, double height = 792);

    PdfFixture& add(FixturePage page);
    PdfFixture& link(FixtureLink link);
    PdfFixture& outline(FixtureOutline entry);
    PdfFixture& field(FixtureField field);
    PdfFixture& pageLabels(bool romanFirstTwo); // i, ii, then 1, 2, ...
    PdfFixture& userPassword(std::string password);
    PdfFixture& ownerPassword(std::string password);
    PdfFixture& damage(FixtureDamage damage);
    // Document information (/Info with this /Title) and an XMP metadata
    // stream on the catalog; a document has neither unless asked.
    PdfFixture& info(std::string title);
    PdfFixture& xmp(std::string packet);

    std::vector<FixturePage>& pageList() { return pages_; }

    // The document as bytes. Throws only on a bug in the builder.
    std::string bytes() const;
    // Writes the document to `path` and returns it.
    std::filesystem::path write(const std::filesystem::path& path) const;

private:
    std::vector<FixturePage> pages_;
    std::vector<FixtureLink> links_;
    std::vector<FixtureOutline> outline_;
    std::vector<FixtureField> fields_;
    bool romanLabels_ = false;
    std::string userPassword_;
    std::string ownerPassword_;
    FixtureDamage damage_ = FixtureDamage::None;
    std::optional<std::string> infoTitle_;
    std::optional<std::string> xmp_;
};

// Opens fixture bytes, failing the current test when they do not open.
platform::pdf::PdfDocumentRef openOk(const PdfFixture& fixture, const std::string& password = {});

// The page order of a document read back from its marker texts: the number of
// each page's "QMPAGE-<n>" marker, or -1 for a page without one.
std::vector<int> markerOrder(const platform::pdf::PdfDocument& doc);

} // namespace qmtest
