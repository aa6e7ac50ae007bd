#pragma once
// The look of a dialog button: plain (panel fill and a border), primary
// (accent fill) or danger (danger fill); 0.06 darker while pressed; an accent
// ring 3 points outside the button while it holds the focus. No hover and no
// disabled look: a disabled button only stops responding.
#include "menukit/VKDialogCardModel.h"
#include "menukit/VKMenuStyle.h"
#include "menukit/VKGeometry.h"

#include <cairo.h>

#include <string>

struct VKDialogButtonStyle {
    using Kind = VKDialogCardModel::Kind;

    VKResolved r;
    Kind kind = Kind::plain;
    bool focused = false;
    double size = 15;      // title text, points
    double minHeight = 40; // points

    static constexpr double kPadH = 16;
    static constexpr double kPadV = 9;
    static constexpr double kRingGap = 3;
    static constexpr double kRingWidth = 2;

    VKColor titleColor() const;
    VKColor fillColor(bool pressed) const;
    // The button's natural size for a title: the title plus padding, at least minHeight high.
    VKSize measure(const std::string& title) const;
    void paint(cairo_t* cr, const VKRect& frame, const std::string& title, bool pressed) const;
};
