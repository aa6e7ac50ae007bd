#pragma once
// Finds, for every image XObject, the largest width and height at which any
// page draws it (in default user-space units), by following just enough of
// the page content, forms and annotation appearances. It also judges whether
// that measurement can be trusted (`incomplete`). Never changes the document
// and never throws.
#include "app/pdf/PDFRaw.h"

#include <array>
#include <map>
#include <set>

struct Placement {
    double maxW = 0;
    double maxH = 0;
    // Seen while scanning an annotation appearance.
    bool unsafe = false;
};

class PlacementScanner {
public:
    using Matrix = std::array<double, 6>;

    explicit PlacementScanner(PDFRaw& doc) : doc(doc) {}

    PDFRaw& doc;
    std::map<int64_t, Placement> placements;
    int64_t pagesSeen = 0;
    bool incomplete = false;
    bool unsafeMode = false;

    void run();
    // Interprets one decoded content stream.
    void scan(std::string_view data, const PDict& resources, const Matrix& ctm, int depth);
    // m × n in the PDF convention.
    static Matrix mul(const Matrix& m, const Matrix& n);

private:
    void walk(const PObj* node, std::shared_ptr<const PDict> inherited, std::set<int64_t>& seen,
              int depth);
    void checkResources(const PDict& resources);
    // Appends a referenced stream's decoded bytes; false when it is not one
    // or does not decode.
    bool decodeRef(const PObj& ref, std::string& into, const PDict** dict = nullptr);

    std::map<int64_t, int> formVisits;
};
