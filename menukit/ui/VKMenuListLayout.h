#pragma once
// Where the pieces of a kit list go for a given width: the search field
// (when the list shows one), then, in the rows' own coordinates, each group
// header and row, or the "No matches" line. Text is measured on a private
// off-screen context, so the list on screen and still renders agree.
#include "menukit/VKGeometry.h"
#include "menukit/VKMenuListModel.h"
#include "menukit/VKMenuStyle.h"

#include <optional>
#include <vector>

struct VKMenuListLayout {
    static constexpr double kRowFont = 15, kSearchFont = 14, kGroupFont = 12, kEmptyFont = 14;
    // Search field: its box inside the list's top padding of 2/2/6/2.
    static constexpr double kSearchPadTop = 2, kSearchPadSide = 2, kSearchPadBottom = 6;
    static constexpr double kSearchInsetH = 10, kSearchInsetV = 8, kSearchRadius = 8;
    static constexpr double kRowPadH = 12, kRowRadius = 9, kCheck = 16, kCheckWeight = 2.4;
    static constexpr double kRowSpacing = 12, kDetailGap = 1;

    struct RowBox {
        std::optional<VKRect> header; // the header's text box
        VKRect row;
    };

    double width = 0;
    std::optional<VKRect> searchBox;  // list coordinates
    std::optional<VKRect> searchText; // the text inside the box
    double searchHeight = 0;          // the field with its padding (0 without)
    std::vector<RowBox> rows;         // rows coordinates (below the search)
    std::optional<VKRect> noMatches;
    double rowsHeight = 0;
    double naturalWidth = 0; // what the widest row and header ask for

    static VKMenuListLayout make(const VKMenuListCore& list, const std::vector<VKMenuListRow>& rows,
                                 double width);
    // The visible row under a point in rows coordinates.
    std::optional<size_t> rowAt(double x, double y) const;
    double height() const { return searchHeight + rowsHeight; }
};
