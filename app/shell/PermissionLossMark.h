#pragma once
// The status item's permission-loss mark: a small red dot on its picture and
// a tooltip that names what was lost, while the permission kit reports any
// permission lost; the plain picture and the brand name when nothing is.
//
// The look is worked out here, free of the toolkit; the status item draws it
// (through PermissionLossSurface). There is no dock on this desktop, so no
// badge. Main thread only.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Where the mark shows: the status item, while there is one.
class PermissionLossSurface {
public:
    // The dot, in the picture's pixels from its top-left corner.
    struct Dot {
        int x = 0;
        int y = 0;
        int side = 0;             // a round dot of this diameter
        std::uint32_t rgb = 0;    // 0xRRGGBB
        friend bool operator==(const Dot&, const Dot&) = default;
    };
    virtual ~PermissionLossSurface() = default;
    // The side of the picture, in pixels, that the dot is placed on.
    virtual int iconSide() const = 0;
    // Draws the dot over the picture (replacing one drawn before), or with
    // none restores the plain picture.
    virtual void setDot(const std::optional<Dot>& dot) = 0;
    virtual void setToolTip(const std::string& text) = 0;
    virtual void setAccessibleLabel(const std::string& text) = 0;
};

class PermissionLossMark {
public:
    // Everything the surface shows for one set of lost permissions.
    struct Look {
        std::optional<PermissionLossSurface::Dot> dot;
        std::string toolTip;
        std::string accessibleLabel;
        friend bool operator==(const Look&, const Look&) = default;
    };

    // The dot near the top-right corner of a picture `side` pixels across:
    // 5 across, one pixel in from the right edge and two down from the top.
    static PermissionLossSurface::Dot dotFor(int side);
    // "A", "A and B", "A and B and C".
    static std::string joinTitles(const std::vector<std::string>& titles);
    // The look for `titles` (the lost permissions' titles, empty when nothing
    // is lost) under the product name `brand`.
    static Look look(const std::vector<std::string>& titles, const std::string& brand, int iconSide);

    // Shows the mark for `lost` (the ids the kit reports lost, possibly
    // empty) on `surface`: first the dot goes, then the brand name shows,
    // then with a loss the dot and the loss texts. Titles come from the kit's
    // catalogue; ids it does not configure name nothing but still mark. With
    // no surface (no status item yet) nothing is drawn and nothing fails.
    void show(const std::set<std::string>& lost, PermissionLossSurface* surface,
              const std::string& brand);
    // Whether the last show() drew a dot.
    bool dotShown() const { return dotShown_; }

private:
    bool dotShown_ = false;
};
